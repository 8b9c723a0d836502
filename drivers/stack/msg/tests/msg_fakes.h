#pragma once
// The message interface alone, over a fake CAPI core (application records, the mailbox, the
// output queue, the stack lock) and recording stand-ins of the layers it calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drivers/stack/msg/btmsg.h"

namespace msgtest {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kApplSlots = 4;

// What the stand-ins were called with, in order ("Plci_ConnectReq", ...).
std::vector<std::string>& Calls();
// Messages handed to Bt_PutApplMessage, decoded again.
struct Sent {
    Bytes Wire;
    BtMsgRecord Record;
};
std::vector<Sent>& SentMessages();
// Mailbox completions in order.
std::vector<uint32_t>& Completions();
// Queues an application message for Bt_ServeApplMailbox.
void QueueMessage(const Bytes& message);
// The CAPI core registers an application in slot applId (1..kApplSlots) with these values.
void CoreRegister(uint32_t applId, uint32_t maxBDataBlocks = 7, uint32_t maxBDataLen = 2048,
                  uint32_t maxLogicalConnection = 2);
void SetStackLocked(bool locked);

// An encoded message built from a record.
Bytes Encode(const BtMsgRecord& record);

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

}  // namespace msgtest
