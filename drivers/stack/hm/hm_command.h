#pragma once
// HCI manager command processor: runs one HmRecord command at a time on the stack thread as a
// short sequence of synchronous HCI commands. Commands whose result comes later as an HCI event
// set the HM busy state and stay stored (as the current command or in a link slot) for the event
// processor to finish.
//
// Completion values, in order (the user word follows unless the code says otherwise). An
// address takes two words as in a record (Hm_PutAddress); a name is a handle word, or 0: for 266
// of an owned zero-terminated text, for 259 of the remote name event's length-prefixed copy,
// valid during the call; features are two words (bytes 0-3, 4-7, little-endian).
//   1    class, status, address, features, HCI version, HCI revision, LMP version,
//        manufacturer, LMP subversion, serial text (16 bytes as four words)
//   2    address, handle, class, status, link status (6 words), name, user word of word 4
//   3    address, ACL handle or -1, link type, class, status
//   4    address, handle, class, status
//   6    class, status, ACL length, SCO length, ACL count, SCO count
//   7    link, handle, 0, class, status (user word of word 3)
//   8, 9, 10, 258, 267   class, status
//   128-130  class, status, handle, mode, interval
//   257  per device and at the end: address, class of device, clock offset,
//        page-scan repetition mode + 1, class, status
//   259  address, name, class, status
//   260  handle, features, class, status
//   261  handle, LMP version, manufacturer, LMP subversion, class, status
//   262  features, class, status
//   263  HCI version, HCI revision, LMP version, manufacturer, LMP subversion, class, status
//   264  handle, link information (8 words), class, status, seconds connected
//   265  address, class, status
//   266  name (the completion owns it), class, status
//   268  handle, eight values, class, status, seconds connected
//   269  address, class, status (no user word)
//   271  handle, class, status
// Commands 5, 11 and 256 have no completion values.
#include <cstdint>

#include "drivers/stack/hm/hm_base.h"
#include "drivers/stack/hm/maker_ids.h"
// The other manufacturer whose controllers answer vendor command 0xFFFF.
inline constexpr uint32_t HM_VENDOR_FFFF_MANUFACTURER = 11;

// Command codes.
enum HmCommandCode : uint32_t {
    HM_CMD_LINK_SETUP = 2,
    HM_CMD_CONNECT = 3,
    HM_CMD_RESET = 5,
    HM_CMD_READ_BUFFER_SIZE = 6,
    HM_CMD_ANSWER_SCO = 7,
    HM_CMD_RAW_HCI = 8,
    HM_CMD_CONTROLLER_RESET = 9,
    HM_CMD_HOST_BUFFER_SIZE = 10,
    HM_CMD_ADD_LINK_USER = 11,
    HM_CMD_HOLD = 128,
    HM_CMD_SNIFF = 129,
    HM_CMD_PARK = 130,
    HM_CMD_MODE_CHANGE = 131,  // the current command of 128 and 129 while their event is due
    HM_CMD_SCAN_SETTINGS = 256,
    HM_CMD_INQUIRY = 257,
    HM_CMD_INQUIRY_CANCEL = 258,
    HM_CMD_REMOTE_NAME = 259,
    HM_CMD_REMOTE_FEATURES = 260,
    HM_CMD_REMOTE_VERSION = 261,
    HM_CMD_LOCAL_FEATURES = 262,
    HM_CMD_LOCAL_VERSION = 263,
    HM_CMD_LINK_INFORMATION = 264,
    HM_CMD_READ_LOCAL_ADDRESS = 265,
    HM_CMD_CLASS_OF_DEVICE = 267,
    HM_CMD_LINK_STATISTICS = 268,
    HM_CMD_PIN_REPLY = 269,
    HM_CMD_CHANGE_LINK_KEY = 271,
};

// Busy states: the HCI event the HM waits for.
enum HmBusy : uint32_t {
    HM_BUSY_NONE = 0,
    HM_BUSY_INQUIRY = 1,
    HM_BUSY_REMOTE_NAME = 2,
    HM_BUSY_LINK_KEY = 3,
    HM_BUSY_REMOTE_FEATURES = 4,
    HM_BUSY_REMOTE_VERSION = 5,
    HM_BUSY_HOLD_SNIFF = 6,
    HM_BUSY_PARK = 7,
    HM_BUSY_CONNECT = 8,
    HM_BUSY_DISCONNECT = 9,
    HM_BUSY_LINK_SETUP = 10,
};

// Runs the gate, then the command. The record stays the caller's; an owned name it carries
// (commands 1 and 266) is freed or handed to the completion here.
void Hm_CommandProcessor(HmRecord* command);

// The controller was powered up again and remembers nothing of what it ran. The command that
// waited for its HCI event completes with class 2 and the busy state clears, so that the
// controller's re-initialisation (command 1) runs; commands stored for a Connection Complete
// (connect, SCO answer) complete with class 2; a record still connecting has no handle that a
// Disconnection Complete could name, so it is released here with its stored disconnect completed
// with class 2. The links that were up stay for their HM event 4, which the caller posts after
// this. Stack thread only.
void Hm_PowerUpReset();

// The bring-up sets this while the adapter runs its loader: every command but 8 and 270 is
// refused with class 13.
void Hm_SetLoaderMode(bool on);

// Calls the command's completion with values and, for the codes that have one, the user word.
void Hm_CompleteCommand(const HmRecord* command, const uint32_t* values, uint32_t count);
