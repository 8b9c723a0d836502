#pragma once
// The message interface alone, over a fake CAPI core (the application slots of fake_appl_slots.h,
// with the messages handed to Bt_PutApplMessage in SentMessages(); the mailbox; the stack lock)
// and recording stand-ins of the layers it calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/fw/fw_params.h"
#include "drivers/stack/msg/profile_records.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/tests/fake_appl_slots.h"

namespace msgtest {

using appltest::Bytes;
using appltest::CoreRegister;
using appltest::kApplSlots;
using appltest::Sent;
using appltest::SentMessages;

// What the stand-ins were called with, in order ("Plci_ConnectReq", ...).
std::vector<std::string>& Calls();
// Mailbox completions in order.
std::vector<uint32_t>& Completions();
// Queues an application message for Bt_ServeApplMailbox.
void QueueMessage(const Bytes& message);
void SetStackLocked(bool locked);

// The flash service and the controller as the MANUFACTURER handler sees them.
struct FwFake {
    uint32_t VersionResult = 0;
    std::string VersionText;
    Bytes Image = Bytes(64);  // the image buffer
    bool ImageBusy = false;
    uint32_t FlashResult = 0, ReadResult = 0, WriteResult = 0, QueryResult = 1;
    // The completions handed over, with their user words.
    void (*FlashDone)(ULONG, ULONG_PTR) = nullptr;
    void (*ReadDone)(ULONG, FwParamRecord*, ULONG_PTR) = nullptr;
    void (*WriteDone)(ULONG, ULONG_PTR) = nullptr;
    ULONG_PTR FlashUser = 0, ReadUser = 0, WriteUser = 0;
    int Reads = 0;
    // The records written, "tag:data" in list order.
    std::vector<std::string> Written;
};
FwFake& Fw();
// A parameter record list (tag, data) for a read completion, in the order given.
FwParamRecord* ParamList(const std::vector<std::pair<uint8_t, std::string>>& records);
void SetPrivileged(uint32_t applId, bool privileged);

// The profile records, local records, device database and HCI manager as LISTEN and the release
// see them. Calls are recorded in Calls() as "name(arguments)".
struct LayersFake {
    uint32_t CheckResult = 0, ApplyResult = 0;
    uint32_t FreeChannels = 21;
    uint32_t DeviceDbChanged = 0;  // DevDb_TakeChanged's next answer
    void (*NameListNotification)() = nullptr;
    ProfConnRecord* Record = nullptr;  // found by PLCI and NCCI value RecordValue
    uint32_t RecordValue = 0;
};
LayersFake& Layers();

// An encoded message built from a record.
Bytes Encode(const BtMsgRecord& record);

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace msgtest
