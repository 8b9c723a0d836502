// The application message step: decode, dispatch by command and subcommand, mailbox completion;
// and the output path.
#include <tuple>

#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/tests/msg_fakes.h"

namespace msgtest {
namespace {

using DispatchTest = MsgTest;

// Feeds encoded messages through the fake mailbox into Bt_ProcessApplMessage, and records into
// Bt_SendToApplication, then compares what the fakes noted. Calls holds the handler reached,
// Completions the status given back to the mailbox and SentMessages the output. For BT_FACILITY
// the message built here also carries a selector, a different one for requests than for responses.
Bytes Message(uint8_t command, uint8_t subcommand) {
    BtMsgRecord record{};
    const uint32_t selector[] = {subcommand == BT_REQ ? BT_FAC_SCAN_CONFIGURATION
                                                      : BT_FAC_PROFILE_NAME_LIST};
    BtMsg_Init(&record, 1, command, subcommand, 7, 0x101, command == BT_FACILITY ? selector : nullptr,
               command == BT_FACILITY ? 1 : 0);
    return Encode(record);
}

// The handler each (command, subcommand) reaches; "" for pairs consumed without effect.
TEST_F(DispatchTest, EachPairReachesItsHandlerOrIsConsumed) {
    const std::tuple<uint8_t, uint8_t, const char*> kTable[] = {
        {BT_CONNECT, BT_REQ, "Plci_ConnectReq"},
        {BT_CONNECT, BT_RESP, "Plci_ConnectResp"},
        {BT_CONNECT_ACTIVE, BT_RESP, "Plci_ConnectActiveResp"},
        {BT_DISCONNECT, BT_REQ, "Plci_DisconnectReq"},
        {BT_DISCONNECT, BT_RESP, "Plci_DisconnectResp"},
        {BT_FACILITY, BT_REQ, "Bt_FacilityReq"},
        {BT_FACILITY, BT_RESP, "Bt_FacilityResp"},
        {BT_CONNECT_B3, BT_REQ, "Bt_ConnectB3Req"},
        {BT_CONNECT_B3, BT_RESP, "Bt_ConnectB3Resp"},
        {BT_CONNECT_B3_ACTIVE, BT_RESP, "Bt_ConnectB3ActiveResp"},
        {BT_DISCONNECT_B3, BT_RESP, "Bt_DisconnectB3Resp"},
        {BT_DISCONNECT_B3, BT_REQ, "Bt_DisconnectB3Req"},
        {BT_DATA_B3, BT_REQ, "Bt_DataB3Req"},
        {BT_DATA_B3, BT_RESP, "Bt_DataB3Resp"},
        {BT_CONNECT_ACTIVE, BT_IND, ""},  // no handler
        {BT_RESET_B3, BT_REQ, ""},
        {BT_RESET_B3, BT_RESP, ""},
        {BT_DISCONNECT_B3, BT_CONF, ""},  // CONF and IND from applications
        {BT_DISCONNECT_B3, BT_IND, ""},
        {BT_LISTEN, BT_CONF, ""},
        {BT_MANUFACTURER, BT_RESP, ""},
    };
    for (const auto& [command, subcommand, handler] : kTable) {
        // The lists grow over the whole test, so each row starts them empty to be compared on its
        // own.
        Calls().clear();
        Completions().clear();
        QueueMessage(Message(command, subcommand));
        EXPECT_EQ(Bt_ProcessApplMessage(), 1u) << int{command} << "/" << int{subcommand};
        // Exactly one completion with status 0 is expected for each row, also where no handler
        // runs.
        EXPECT_EQ(Completions(), std::vector<uint32_t>{0});
        // An empty handler name becomes an empty list, so a stray call fails the row too.
        const std::vector<std::string> expected =
            *handler != '\0' ? std::vector<std::string>{handler} : std::vector<std::string>{};
        EXPECT_EQ(Calls(), expected) << int{command} << "/" << int{subcommand};
    }
    // The handlers only record their names, so a message here could only come from the dispatch
    // itself.
    EXPECT_TRUE(SentMessages().empty());
}

TEST_F(DispatchTest, DecodeFailureCompletesWithStatusOneAndDispatchesNothing) {
    QueueMessage({4, 0, 1, 0});  // shorter than a header
    // Queued before the first is processed, to show that a decode failure uses up one message and
    // leaves the next in place.
    QueueMessage({8, 0, 1, 0, BT_RELEASE, BT_REQ, 1, 0});
    EXPECT_EQ(Bt_ProcessApplMessage(), 0u);
    EXPECT_EQ(Completions(), std::vector<uint32_t>{1});
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(SentMessages().empty());
    // BT_RELEASE is consumed without effect.
    EXPECT_EQ(Bt_ProcessApplMessage(), 1u);
    EXPECT_EQ(Completions(), (std::vector<uint32_t>{1, 0}));
    // No message waiting: nothing completed.
    EXPECT_EQ(Bt_ProcessApplMessage(), 0u);
    // The return value is 0 both for a failed decode and for an empty mailbox; only the completion
    // count tells them apart.
    EXPECT_EQ(Completions().size(), 2u);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(DispatchTest, OutputEncodesAndQueuesOrSendsNothing) {
    BtMsgRecord record{};
    BtMsg_Init(&record, 3, BT_LISTEN, BT_CONF, 9, 1, nullptr, 0);
    record.Info = 0x2005;
    EXPECT_EQ(Bt_SendToApplication(&record), 0u);
    ASSERT_EQ(SentMessages().size(), 1u);
    // The fake core decodes the wire bytes again, so these fields have been through both encoding
    // and decoding.
    EXPECT_EQ(SentMessages()[0].Record.ApplID, 3);
    EXPECT_EQ(SentMessages()[0].Record.MessageNumber, 9);
    EXPECT_EQ(SentMessages()[0].Record.Info, 0x2005);

    BtMsgRecord bad{};
    bad.Command = BT_REGISTER;  // refused by the codec
    bad.Subcommand = BT_CONF;
    EXPECT_NE(Bt_SendToApplication(&bad), 0u);
    // Still the one message from above: the refused record never reached the core.
    EXPECT_EQ(SentMessages().size(), 1u);
}

TEST_F(DispatchTest, OutputUnderTheStackLockStopsTheSystem) {
    BtMsgRecord record{};
    BtMsg_Init(&record, 3, BT_LISTEN, BT_CONF, 9, 1, nullptr, 0);
    SetStackLocked(true);
    EXPECT_DEATH(Bt_SendToApplication(&record), "IRQL_NOT_LESS_OR_EQUAL");
    // The death happens in a child process, so in this one the lock flag is still set and has to
    // be cleared.
    SetStackLocked(false);
}

}  // namespace
}  // namespace msgtest
