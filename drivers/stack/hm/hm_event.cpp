/*
 * Turns HCI manager event records into updates of the connection records, the device database and
 * the layers above, and ends the commands that waited for those events. Hm_EventProcessor picks a
 * handler by event code. A waiting command is either the single current one, ended by
 * FinishCurrent, or a copy in a slot of its link, which the handler copies out and clears before
 * completing it. Link set-up is different: SetupEvent feeds events to Hm_LinkSetupStep and ends
 * the command through Hm_CompleteSetup. The busy state in Hm_Settings is shared with the command
 * processor, so a handler must clear it when its wait is over.
 */
#include "drivers/stack/hm/hm_event.h"

#include <cstring>

#include "drivers/stack/hm/devdb.h"
#include "drivers/stack/hci/hci_events.h"
#include "drivers/stack/hci/hci_sync.h"
#include "drivers/stack/hm/hm_command.h"
#include "drivers/stack/hm/hm_early_acl.h"
#include "drivers/stack/hm/hm_setup.h"
#include "drivers/stack/stack_variant.h"
#include "os/StackInterface.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

namespace {

const zeq::TraceTag kTag("hm");

constexpr uint32_t kKeyChangedCombination = 2;
constexpr uint32_t kModeActive = 0;

// The current command when it has this code, else null.
HmRecord* CurrentOf(uint32_t code) {
    HmRecord* current = Hm_CurrentCommand();
    return current->w[HM_W_CODE] == code ? current : nullptr;
}

// Ends the current command: busy 0, then its completion with the values.
void FinishCurrent(const uint32_t* values, uint32_t count) {
    // The command is copied out, its record zeroed and the busy state cleared before the
    // completion runs. A completion that starts another command therefore finds the manager idle,
    // and nothing here wipes the new command afterwards.
    const HmRecord finished = *Hm_CurrentCommand();
    std::memset(Hm_CurrentCommand(), 0, sizeof(HmRecord));
    Hm_Settings()->Busy = HM_BUSY_NONE;
    Hm_CompleteCommand(&finished, values, count);
}

void Inquiry(const HmRecord* event) {
    HmRecord* inquiry = CurrentOf(HM_CMD_INQUIRY);
    if (inquiry == nullptr) {
        return;
    }
    const uint32_t values[] = {event->w[4], event->w[5], event->w[6], event->w[7], event->w[8],
                               event->w[HM_W_CLASS], event->w[HM_W_STATUS]};
    // A 1 in w[3] marks the end of the inquiry and finishes the command. Any other value is one
    // device found, reported through the same completion while the command stays current for the
    // next one.
    if (event->w[3] == 1) {
        // The idle page scan window applies only while no link exists; with a connection present
        // the scan activity is left as it is.
        if (!Hm_AnyConnection()) {
            Hci_WritePageScanActivity(HM_SCAN_INTERVAL, Stack_Variant().IdlePageScanWindow);
        }
        FinishCurrent(values, 7);
        return;
    }
    // A device result that comes when the inquiry is no longer the awaited event is neither stored
    // nor reported.
    if (Hm_Settings()->Busy == HM_BUSY_INQUIRY) {
        DevDb_SetClassOfDevice(Hm_GetAddress(event, 4), event->w[6]);
        Hm_CompleteCommand(inquiry, values, 7);
    }
}

void SetupEvent(HmRecord* event);

// A successful name goes into the device database whoever asked for it. The event then ends a
// remote name command if that is the current one; otherwise it is taken as a step of a link
// set-up.
void RemoteName(HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    const auto* name = static_cast<const uint8_t*>(Hm_WordPointer(event->w[5]));
    if (event->w[HM_W_STATUS] == 0 && name != nullptr) {
        DevDb_SetName(address, name, DEVDB_NAME_PREFIXED);
    }
    if (CurrentOf(HM_CMD_REMOTE_NAME) != nullptr) {
        const uint32_t values[] = {event->w[3], event->w[4], event->w[5], event->w[HM_W_CLASS],
                                   event->w[HM_W_STATUS]};
        FinishCurrent(values, 5);
        return;
    }
    SetupEvent(event);
}

// The current command has first claim on the event, as in RemoteName; without a matching one it
// belongs to a link set-up.
void LinkKeyChanged(HmRecord* event) {
    if (CurrentOf(HM_CMD_CHANGE_LINK_KEY) != nullptr) {
        const uint32_t values[] = {event->w[3], event->w[HM_W_CLASS], event->w[HM_W_STATUS]};
        FinishCurrent(values, 3);
        return;
    }
    SetupEvent(event);
}

// The count is the number of event words from w[3] on that become values, with class and status
// added behind them. Remote features pass 3 (handle and two feature words) and so complete with 5
// values; remote version passes 4 and completes with 6. The array of 8 allows a count of at most
// 6.
void RemoteInformation(const HmRecord* event, uint32_t code, uint32_t count) {
    if (CurrentOf(code) == nullptr) {
        return;
    }
    uint32_t values[8];
    std::memcpy(values, &event->w[3], count * sizeof(uint32_t));
    values[count] = event->w[HM_W_CLASS];
    values[count + 1] = event->w[HM_W_STATUS];
    FinishCurrent(values, count + 2);
}

void ModeChange(const HmRecord* event) {
    const uint32_t handle = event->w[3];
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(handle));
    uint32_t cls = event->w[HM_W_CLASS];
    uint32_t status = event->w[HM_W_STATUS];
    if (link != nullptr) {
        link->Mode = event->w[4];
        link->Interval = event->w[5];
        // The link's own callback hears of mode changes even when no command of this host asked
        // for them.
        if (link->ModeChange != nullptr) {
            link->ModeChange(status, handle, link->Mode, link->Interval);
        }
    }
    const uint32_t busy = Hm_Settings()->Busy;
    HmRecord* current = Hm_CurrentCommand();
    // For a park command w[4] carries a supervision timeout, with 0xFFFFFFFF meaning none. It is
    // written once the link is back in active mode; if that write fails, its status replaces the
    // event's and the class becomes the HCI error class, so the command's user sees the failure.
    if (busy == HM_BUSY_PARK && current->w[HM_W_CODE] == HM_CMD_PARK && status == 0 &&
        event->w[4] == kModeActive && current->w[4] != 0xFFFFFFFFu) {
        uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
        status = Hci_WriteLinkSupervisionTimeout(result, static_cast<USHORT>(handle),
                                                 static_cast<USHORT>(current->w[4]));
        cls = status == 0 ? cls : HM_CLASS_HCI_ERROR;
    }
    // The busy state is tested here rather than the command code, because hold and sniff wait
    // under the code HM_CMD_MODE_CHANGE while park keeps its own.
    if (busy == HM_BUSY_HOLD_SNIFF || busy == HM_BUSY_PARK) {
        const uint32_t values[] = {cls, status, handle, event->w[4], event->w[5]};
        FinishCurrent(values, 5);
    }
}

uint32_t SecondsUp(const HmConnection* link) {
    // Whole seconds, rounded down: a link up for 2500 ms gives 2.
    return static_cast<uint32_t>((Bt_GetMilliseconds() - link->UpTime) / 1000);
}

void VendorStatistics(const HmRecord* event) {
    HmConnection* link = Hm_FindConnection(static_cast<int32_t>(event->w[3]));
    if (link == nullptr) {
        return;
    }
    // The words are kept in the record even when no statistics command is stored, in which case
    // nothing is completed.
    std::memcpy(link->VendorStatistics, &event->w[3], sizeof(link->VendorStatistics));
    HmRecord& stored = link->Slots[HM_SLOT_STATISTICS];
    if (stored.w[HM_W_CODE] == 0) {
        return;
    }
    // Layout: the ACL handle in 0, the eight statistics words in 1 to 8, then class, status and
    // seconds connected in 9 to 11.
    uint32_t values[12];
    values[0] = static_cast<uint32_t>(link->AclHandle);
    std::memcpy(values + 1, link->VendorStatistics, sizeof(link->VendorStatistics));
    values[9] = HM_CLASS_SUCCESS;
    values[10] = 0;
    values[11] = SecondsUp(link);
    const HmRecord request = stored;
    std::memset(&stored, 0, sizeof(stored));
    Hm_CompleteCommand(&request, values, 12);
}

// ---- Connections

constexpr uint32_t kLinkAcl = 1;
constexpr uint8_t kRejectLimitedResources = 0x0D;
constexpr uint32_t kHciAuthenticationFailure = 5;
constexpr uint32_t kRoleSlave = 1;

void AddressBytes(const BdAddr& address, UCHAR out[6]) {
    std::memcpy(out, address.b, 6);
}

void ClearSlot(HmConnection* link, HmSlot slot) {
    std::memset(&link->Slots[slot], 0, sizeof(HmRecord));
}

// A request is rejected; a record taken only for it is given back.
void Reject(HmConnection* link, bool fresh, uint8_t reason) {
    UCHAR bytes[6];
    AddressBytes(link->Address, bytes);
    Hci_RejectConnectionRequest(bytes, reason);
    if (fresh) {
        // The address is copied first because the record it stands in is the one being released.
        const BdAddr address = link->Address;
        Hm_ReleaseConnection(&address, HM_NO_HANDLE);
    }
}

// Finds or takes a record for the caller, lets the AclRequest callback decide, then splits by link
// type. Voice requests are handed to the link's ScoRequest, while an ACL request is accepted here
// and its record waits in the connecting state for ConnectionComplete.
void ConnectionRequest(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    const uint32_t classOfDevice = event->w[5];
    const uint32_t linkType = event->w[6];
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    const bool fresh = link == nullptr;
    if (fresh) {
        link = Hm_AllocConnection(0);
    }
    // Without a free record nothing could track the link, so the request is refused for limited
    // resources.
    if (link == nullptr) {
        UCHAR bytes[6];
        AddressBytes(address, bytes);
        Hci_RejectConnectionRequest(bytes, kRejectLimitedResources);
        return;
    }
    link->Address = address;
    DevDb_SetClassOfDevice(address, classOfDevice);
    const HmCallbacks& callbacks = Hm_GetCallbacks();
    // The callback returns 0 to let the request through; another value is the reason sent with the
    // rejection, cut to one byte. Without a callback the request goes through.
    const uint32_t reason =
        callbacks.AclRequest != nullptr ? callbacks.AclRequest(address, classOfDevice, linkType) : 0;
    if (reason != 0) {
        Reject(link, fresh, static_cast<uint8_t>(reason));
        return;
    }
    if (linkType != kLinkAcl) {
        if (link->ScoRequest == nullptr) {
            Reject(link, fresh, kRejectLimitedResources);  // nobody takes voice on this link
            return;
        }
        // No HCI answer is sent on this path; it is left to the ScoRequest user.
        link->ScoRequest(link, static_cast<uint32_t>(link->AclHandle));
        return;
    }
    HmSettings* settings = Hm_Settings();
    // The busy state is claimed only if nothing else holds it, since overwriting it would lose
    // another command's wait. For the same reason a failed accept clears only a claim made here.
    const bool wasIdle = settings->Busy == HM_BUSY_NONE;
    if (wasIdle) {
        settings->Busy = HM_BUSY_CONNECT;
    }
    // No handle together with the connecting state is what the early ACL code looks for, so
    // packets that outrun the Connection Complete can be held from here on.
    link->AclHandle = HM_NO_HANDLE;
    link->State = HM_LINK_CONNECTING;
    UCHAR bytes[6];
    AddressBytes(address, bytes);
    // Role 1 keeps the local device slave, matching the role stored in Status below.
    if (Hci_AcceptConnectionRequest(bytes, 1) != 0) {
        Hm_ReleaseConnection(&address, HM_NO_HANDLE);
        if (wasIdle) {
            settings->Busy = HM_BUSY_NONE;
        }
        return;
    }
    link->Status = {0x18, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, HM_STEP_NOT_RUN, kRoleSlave, HM_STEP_NOT_RUN};
}

// A stored command whose event came runs again: posted behind the events queued now, or at once
// when no record can carry it, so that it ends with its own class and is never lost.
void RunAgain(HmRecord* command) {
    if (HmRecord* again = Hm_AllocRecord()) {
        *again = *command;
        if (Hm_Post(again) == 0) {
            return;
        }
        // A record that could not be posted still belongs to this function, so it is freed before
        // the command runs directly.
        Hm_FreeRecord(again);
    }
    Hm_CommandProcessor(command);
}

// The stored commands that waited for this Connection Complete; cls is the event's, or 14 when
// the SCO audio path could not be opened.
void FinishConnectSlots(HmConnection* link, const HmRecord* event, uint32_t cls) {
    const uint32_t status = event->w[HM_W_STATUS];
    const uint32_t handle = event->w[5];
    HmRecord& connect = link->Slots[HM_SLOT_CONNECT];
    if (connect.w[HM_W_CODE] == HM_CMD_CONNECT) {
        const HmRecord command = connect;
        ClearSlot(link, HM_SLOT_CONNECT);
        // A failed connect reports the handle as 0xFFFFFFFF (-1), whatever the event carries in
        // w[5].
        const uint32_t values[] = {event->w[3], event->w[4], status == 0 ? handle : 0xFFFFFFFFu,
                                   event->w[6], cls, status};
        Hm_CompleteCommand(&command, values, 6);
    }
    HmRecord& disconnect = link->Slots[HM_SLOT_DISCONNECT];
    if (disconnect.w[HM_W_CODE] == HM_CMD_DISCONNECT) {
        HmRecord command = disconnect;
        ClearSlot(link, HM_SLOT_DISCONNECT);
        // A disconnect stored before the handle existed has not reached the controller yet. If the
        // link came up, it gets the handle and runs for real; if not, there is nothing left to
        // disconnect and it ends with the event's status.
        if (status == 0) {
            command.w[4] = handle;  // now that the handle is known
            RunAgain(&command);
        } else {
            const uint32_t values[] = {event->w[3], event->w[4], handle, cls, status};
            Hm_CompleteCommand(&command, values, 5);
        }
    }
    HmRecord& accept = link->Slots[HM_SLOT_ACCEPT];
    // The link type is checked so that an ACL completion does not end a waiting SCO answer.
    if (accept.w[HM_W_CODE] == HM_CMD_ANSWER_SCO && event->w[6] != kLinkAcl) {
        const HmRecord command = accept;
        ClearSlot(link, HM_SLOT_ACCEPT);
        const uint32_t values[] = {link->Handle, handle, 0, cls, status};
        Hm_CompleteCommand(&command, values, 5);
    }
}

void ConnectionComplete(const HmRecord* event) {
    HmSettings* settings = Hm_Settings();
    // A disconnect requested while the link was still coming up waits for this event too, so its
    // busy state ends here as well as that of a connect.
    if (settings->Busy == HM_BUSY_CONNECT || settings->Busy == HM_BUSY_DISCONNECT) {
        settings->Busy = HM_BUSY_NONE;
    }
    const BdAddr address = Hm_GetAddress(event, 3);
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    const uint32_t status = event->w[HM_W_STATUS];
    ZEQ_TRACE(kTag, "Connection Complete: status 0x%02x, handle 0x%03x, link type %u", status, event->w[5],
              event->w[6]);
    const bool acl = event->w[6] == kLinkAcl;
    if (link == nullptr) {
        // A page whose record went (its Create Connection Cancel came too late): nobody would
        // track or release the link, so it ends at once.
        if (status == 0 && acl) {
            Hci_Disconnect(static_cast<USHORT>(event->w[5]), HCI_REASON_USER_ENDED);
        }
        return;
    }
    uint32_t cls = event->w[HM_W_CLASS];
    // The handle and state are stored before anyone is told, so that callbacks can already find
    // the link by its handle.
    if (status == 0) {
        if (acl) {
            link->AclHandle = static_cast<int32_t>(event->w[5]);
            link->State = HM_LINK_CONNECTED;
            link->UpTime = Bt_GetMilliseconds();
            link->Status.EncryptionEnable = event->w[7];
        } else {
            link->ScoHandle = static_cast<int32_t>(event->w[5]);
            settings->ScoBusy = 1;
            // A failed audio path changes only the class; the status stays 0 and the SCO handle
            // stays recorded, because the link itself is up.
            const uint32_t path = Hm_OpenScoPath(event->w[5]);
            cls = path != HM_CLASS_SUCCESS ? path : cls;
        }
        Hm_ReportConnection(link, nullptr);
        // L2CAP learns of the link before FinishConnectSlots completes the connect command, so the
        // command's user finds a link that L2CAP already knows.
        if (acl && Hm_GetLayers().L2capLinkUp != nullptr) {
            Hm_GetLayers().L2capLinkUp(status, event->w[5], address, event->w[7]);
        }
    }
    FinishConnectSlots(link, event, cls);
    // The release comes last because FinishConnectSlots still reads the record's slots. A failed
    // SCO link does not release the record, which also describes the ACL link.
    if (status != 0 && acl) {
        // After an authentication failure the stored key is replaced by none, so that the same key
        // is not offered again.
        if (status == kHciAuthenticationFailure) {
            DevDb_SetLinkKey(address, nullptr, 0);
        }
        Hm_ReleaseRecord(link);  // it has no handle yet
    }
}

// The SCO link of the record is gone: the audio path closes, voice is free again and its user is
// told.
void ScoGone(HmConnection* link, uint32_t cls, uint32_t status, bool tell) {
    // The handle is saved for the callback because the record forgets it first. ScoRelease runs
    // after voice is marked free and the path closed, so its user sees the final state.
    const auto sco = static_cast<uint32_t>(link->ScoHandle);
    link->ScoHandle = HM_NO_HANDLE;
    Hm_Settings()->ScoBusy = 0;
    Hm_CloseScoPath();
    if (tell && link->ScoRelease != nullptr) {
        link->ScoRelease(link, sco, cls, status);
    }
}

// A link that goes down in the middle of its set-up can no longer deliver the awaited step. The
// timer is stopped and the command ends as cancelled with status 0; without a stored set-up
// command nothing happens.
void FinishSetupGone(HmConnection* link) {
    if (link->Slots[HM_SLOT_SETUP].w[HM_W_CODE] != HM_CMD_LINK_SETUP) {
        return;
    }
    Hm_StopSetupTimer();
    HmSettings* settings = Hm_Settings();
    // Other busy states belong to a different command and must survive.
    if (settings->Busy == HM_BUSY_LINK_SETUP || settings->Busy == HM_BUSY_DISCONNECT) {
        settings->Busy = HM_BUSY_NONE;
    }
    Hm_CompleteSetup(link, HM_CLASS_CANCELLED, 0);
}

// Serves both ACL and SCO handles. The set-up and disconnect commands end first, then AclLost is
// told for either type. A SCO loss stops there and keeps the record; an ACL loss also closes
// remaining voice, informs L2CAP, ends a waiting statistics command and finally releases the
// record.
void DisconnectionComplete(const HmRecord* event) {
    const auto handle = static_cast<int32_t>(event->w[3]);
    HmConnection* link = Hm_FindConnection(handle);
    if (link == nullptr) {
        return;
    }
    const uint32_t cls = event->w[HM_W_CLASS];
    const uint32_t status = event->w[HM_W_STATUS];
    const uint32_t reason = event->w[4];
    FinishSetupGone(link);
    bool reported = false;
    HmRecord& disconnect = link->Slots[HM_SLOT_DISCONNECT];
    if (disconnect.w[HM_W_CODE] == HM_CMD_DISCONNECT) {
        const HmRecord command = disconnect;
        ClearSlot(link, HM_SLOT_DISCONNECT);
        if (Hm_Settings()->Busy == HM_BUSY_DISCONNECT) {
            Hm_Settings()->Busy = HM_BUSY_NONE;
        }
        // The address is rebuilt as two record words: bytes 01 02 03 04 05 06 give 0x04030201 and
        // 0x0605.
        const uint32_t values[] = {zeq::ReadLe32(link->Address.b), zeq::ReadLe16(link->Address.b + 4),
                                   static_cast<uint32_t>(handle), cls, status};
        Hm_CompleteCommand(&command, values, 5);
        reported = true;
    }
    const bool acl = handle == link->AclHandle;
    const HmCallbacks& callbacks = Hm_GetCallbacks();
    if (callbacks.AclLost != nullptr) {
        callbacks.AclLost(link, acl, reason);
    }
    if (!acl) {
        // If a disconnect command was just completed, its user already knows, so ScoRelease is not
        // called as well.
        ScoGone(link, cls, status, !reported);
        Hm_ReportConnection(link, nullptr);
        return;
    }
    // Voice cannot outlive its ACL link. It is closed before the record goes, or ScoBusy would
    // stay set; its user is told in every case, since a disconnect completed above named the ACL
    // handle.
    if (link->ScoHandle != HM_NO_HANDLE) {
        ScoGone(link, cls, status, true);
    }
    if (Hm_GetLayers().L2capLinkDown != nullptr) {
        Hm_GetLayers().L2capLinkDown(static_cast<uint32_t>(handle), reason);
    }
    Hm_ReportLinkGone(link);
    std::memset(link->VendorStatistics, 0, sizeof(link->VendorStatistics));
    HmRecord& statistics = link->Slots[HM_SLOT_STATISTICS];
    if (statistics.w[HM_W_CODE] == HM_CMD_LINK_STATISTICS) {
        const HmRecord command = statistics;
        ClearSlot(link, HM_SLOT_STATISTICS);
        // The statistics can no longer arrive, so the request completes with the handle, ten zero
        // words and the seconds connected.
        uint32_t values[12] = {static_cast<uint32_t>(handle)};
        values[11] = SecondsUp(link);
        Hm_CompleteCommand(&command, values, 12);
    }
    // Release is the last use of the record; the address is copied out because the record holds
    // the original.
    const BdAddr address = link->Address;
    Hm_ReleaseConnection(&address, HM_NO_HANDLE);
}

// ---- Security

void LinkKeyRequest(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    UCHAR bytes[6];
    std::memcpy(bytes, address.b, sizeof(bytes));
    uint32_t type = 0;
    const uint8_t* key = DevDb_GetLinkKey(address, &type);
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    // With no stored key the negative reply makes the controller go on to ask for a PIN, which
    // PinRequest handles.
    if (key == nullptr) {
        Hci_LinkKeyRequestNegativeReply(result, bytes);
        return;
    }
    Hci_LinkKeyRequestReply(result, bytes, key);
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link != nullptr && type == kKeyChangedCombination) {
        link->Status.LinkKeyChangeStatus = 0;
    }
}

void LinkKeyNotification(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    uint8_t key[DEVDB_KEY_SIZE];
    // The key fills the words from w[5] up to the key type in w[9]: four words, 16 bytes. It is
    // stored even when no connection record exists for the address.
    std::memcpy(key, &event->w[5], sizeof(key));
    DevDb_SetLinkKey(address, key, event->w[9]);
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link != nullptr && event->w[9] == kKeyChangedCombination) {
        link->Status.LinkKeyChangeStatus = 0;
    }
}

void PinRequest(const HmRecord* event) {
    const BdAddr address = Hm_GetAddress(event, 3);
    UCHAR bytes[6];
    std::memcpy(bytes, address.b, sizeof(bytes));
    uint8_t result[HCI_RESULT_BUFFER_SIZE] = {};
    HmConnection* link = Hm_LookupConnection(&address, HM_NO_HANDLE);
    if (link == nullptr) {
        // Nobody to pair with: refuse without reading (and so using up) a one-time PIN.
        Hci_PinCodeRequestNegativeReply(result, bytes);
        return;
    }
    // A link the remote device created pairs with the local device's own PIN.
    const BdAddr& owner = link->Kind == 1 ? address : *Hm_GetLocalBdAddr();
    uint8_t pin[DEVDB_PIN_SIZE] = {};
    uint32_t length = DevDb_GetPin(owner, pin, 1);
    // A first lookup without a PIN counts as an authentication retry on the link and is followed
    // by a second lookup with a different last argument. The length doubles as the result, 0
    // meaning no PIN.
    if (length == 0) {
        ++link->AuthenticationRetries;
        length = DevDb_GetPin(owner, pin, 2);
    }
    if (length == 0) {
        // With no PIN stored, the layer above is asked for one and no HCI reply is sent from here.
        if (Hm_GetLayers().RequestPin != nullptr) {
            Hm_GetLayers().RequestPin(address, Hm_GetDeviceId(address));
        }
        return;
    }
    link->Status.LinkKeyChangeStatus = 0;
    Hci_PinCodeRequestReply(result, bytes, static_cast<UCHAR>(length), pin);
}

// ---- Link set-up

HmConnection* LinkOfEvent(const HmRecord* event) {
    // The set-up, remote name and role change events carry an address in w[3] and w[4]; the others
    // reaching this function carry a handle in w[3]. A new event passed to SetupEvent must be
    // sorted here, or an address word would be looked up as a handle.
    switch (event->w[HM_W_CODE]) {
        case HM_EV_LINK_SETUP:
        case HM_EV_REMOTE_NAME:
        case HM_EV_ROLE_CHANGE: {
            const BdAddr address = Hm_GetAddress(event, 3);
            return Hm_LookupConnection(&address, HM_NO_HANDLE);
        }
        default:
            return Hm_FindConnection(static_cast<int32_t>(event->w[3]));
    }
}

void SetupEvent(HmRecord* event) {
    HmConnection* link = LinkOfEvent(event);
    if (link == nullptr) {
        return;
    }
    // A nonzero return means the set-up is over. Class and status are read from the event after
    // the step, which receives it writable. On 0 the busy state is untouched and the next event
    // continues.
    if (Hm_LinkSetupStep(link, event) != 0) {
        Hm_Settings()->Busy = HM_BUSY_NONE;
        Hm_CompleteSetup(link, event->w[HM_W_CLASS], event->w[HM_W_STATUS]);
    }
    // HM_EV_LINK_SETUP itself brings no report; the other events come from the controller and may
    // have changed what the link's users see.
    if (event->w[HM_W_CODE] != HM_EV_LINK_SETUP) {
        Hm_ReportConnection(link, nullptr);
    }
}

}  // namespace

// The caller keeps the event record; handlers copy what must outlast the call. Codes without a
// case are ignored.
void Hm_EventProcessor(HmRecord* event) {
    switch (event->w[HM_W_CODE]) {
        case HM_EV_INQUIRY: Inquiry(event); break;
        case HM_EV_CONNECTION_REQUEST: ConnectionRequest(event); break;
        case HM_EV_CONNECTION_COMPLETE:
            ConnectionComplete(event);
            // Runs after ConnectionComplete so that the handle is recorded and L2CAP knows the
            // link before its first data arrives. It also runs after a failure, when held packets
            // may have no link left to wait for.
            Hm_ReleaseEarlyAcl();
            break;
        case HM_EV_DISCONNECTION_COMPLETE: DisconnectionComplete(event); break;
        case HM_EV_REMOTE_NAME: RemoteName(event); break;
        case HM_EV_PIN_REQUEST: PinRequest(event); break;
        case HM_EV_LINK_KEY_REQUEST: LinkKeyRequest(event); break;
        case HM_EV_LINK_KEY_NOTIFICATION: LinkKeyNotification(event); break;
        case HM_EV_LINK_KEY_CHANGED: LinkKeyChanged(event); break;
        case HM_EV_MODE_CHANGE: ModeChange(event); break;
        case HM_EV_REMOTE_FEATURES: RemoteInformation(event, HM_CMD_REMOTE_FEATURES, 3); break;
        case HM_EV_REMOTE_VERSION: RemoteInformation(event, HM_CMD_REMOTE_VERSION, 4); break;
        case HM_EV_VENDOR_STATISTICS: VendorStatistics(event); break;
        case HM_EV_LINK_SETUP:
        case HM_EV_AUTHENTICATION_COMPLETE:
        case HM_EV_ENCRYPTION_CHANGE:
        case HM_EV_ROLE_CHANGE:
        case HM_EV_PACKET_TYPE_CHANGED: SetupEvent(event); break;
        default: break;
    }
}
