#pragma once
// The profile records, the SDP manager and the local records alone: a fake CAPI core (the
// application slots and stack pool of fake_appl_slots.h, a virtual clock for the stack's timers),
// a fake SDP client, recording PLCI lookups and FACILITY senders. The SDP database and the device
// database are the real ones. No test framework: the fuzzer links them too.
#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/plci.h"
#include "drivers/stack/msg/tests/fake_appl_slots.h"
#include "drivers/stack/sdp/sdp_client.h"

namespace proftest {

using appltest::Bytes;
using appltest::kApplSlots;
using appltest::Sent;
using appltest::SentMessages;

// What the fakes were asked, in order: "open 00:00:00:00:00:01", "search 1101", "close",
// "sdp-plcis-closed 00:..:01", "profile-disconnect 0x101 0", "abort 0x101", "busy 1".
std::vector<std::string>& Calls();
// Messages the stack sent to applications are encoded into the 2048-byte send buffer and
// decoded into SentMessages().

// Registers an application with the stack (the CAPI core's slot applId, 1..kApplSlots).
BtApplRecord* Register(uint32_t applId, uint32_t maxLogicalConnection = 2);
// The PLCI records the fake PLCI layer finds by value; slot i has value (i + 1) * 256 + 1.
PlciRecord& Plci(uint32_t index);
// The milliseconds of the virtual clock; Advance runs the stack timers that fall due.
void Advance(uint32_t ms);

// The fake SDP client: the answer of the next open and search, and the events it reports.
struct FakeSdpClient {
    uint32_t OpenAnswer = 0;
    uint32_t SearchAnswer = 0;
    bool Open = false;  // a connection exists
};
FakeSdpClient& SdpClient();
void ReportConnected();
void ReportClosed();
void ReportResult(SdpResultList* result);
SdpConnection* FakeConnection();

BdAddr Address(uint8_t last);
std::string Text(const BdAddr& address);

// Messages that did not encode into the send buffer, and messages sent under the stack lock.
uint32_t& OutputFaults();

// Registers nothing; clears what the fakes recorded and the PLCIs, and starts the stack's
// records (SDP manager, profile records, the profiles' channels) afresh.
void ResetFakes();
// Takes every application's listens and records down again and stops the stack's records.
void ReleaseAll();

}  // namespace proftest
