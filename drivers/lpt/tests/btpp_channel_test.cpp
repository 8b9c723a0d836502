// The printer channel against a scripted stack: writes in blocks of 2048 bytes, a full table, a
// write that times out or loses its link, the device id read in pieces and reported once, the
// LPT status, and the back channel's ring.
#include "drivers/lpt/btpp_channel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/lpt/tests/recording_binding.h"
#include "platform/base/handle_table.h"
#include "platform/kernel/tests/kernel_fixture.h"

namespace lpttest {
namespace btpp_channel_test {

constexpr ULONG kPlci = 0x101;
constexpr ULONG kNcci = 0x10101;

// A channel that keeps the ids it reports instead of telling a port device.
class Channel : public CBtPpChannel {
public:
    Channel() : CBtPpChannel(nullptr) {}
    ~Channel() override {
        for (PUCHAR id : reported) {
            BtPp_Free(id);
        }
    }
    VOID ReportDeviceIdChanged(PUCHAR idCopy) override { reported.push_back(idCopy); }

    std::vector<PUCHAR> reported;
};

Bytes Le32(ULONG value) {
    return {static_cast<UCHAR>(value), static_cast<UCHAR>(value >> 8),
            static_cast<UCHAR>(value >> 16), static_cast<UCHAR>(value >> 24)};
}

class BtPpChannelTest : public zeq::KernelTest {
protected:
    BtPpChannelTest() {
        binder.binding = &binding;
        BtPp_SetStackBinder(&binder);
        EXPECT_TRUE(channel.RegisterProfile("Printer (LPT1)", 11, 0));
        Puts();
    }
    ~BtPpChannelTest() override {
        BtPp_SetStackBinder(nullptr);
        for (uint32_t handle : payloads) {
            zeq::ReleaseHandle(handle);
        }
    }

    std::vector<Bytes> Puts() { return CompletePuts(binding, channel); }

    VOID Deliver(UCHAR command, UCHAR subcommand, ULONG id, const Bytes& parameters) {
        lpttest::Deliver(channel, command, subcommand, id, parameters);
    }

    // The stack asks for the printer and the connection comes up to data.
    VOID ConnectPrinter() {
        Bytes request = {11, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0};
        Bytes facility = {kSelectorConnectToProfile, 0, static_cast<UCHAR>(request.size())};
        facility.insert(facility.end(), request.begin(), request.end());
        Deliver(kCmdFacility, kSubInd, 1, facility);
        Deliver(kCmdConnect, kSubConf, kPlci, {0, 0});
        Deliver(kCmdConnectActive, kSubInd, kPlci, {0, 0});
        Deliver(kCmdConnectB3, kSubConf, kNcci, {0, 0});
        Deliver(kCmdConnectB3Active, kSubInd, kNcci, {0});
        Puts();
        ASSERT_EQ(channel.State(), kLinkB3Active);
    }

    // A "Profile Information" reply in the stack's form: Info, HCRP code, PDU id, the data.
    VOID ReplyControl(ULONG pdu, USHORT result, const Bytes& data) {
        Bytes reply = {static_cast<UCHAR>(result), static_cast<UCHAR>(result >> 8), 0, 0, 0, 0};
        const Bytes id = Le32(pdu);
        reply.insert(reply.end(), id.begin(), id.end());
        reply.insert(reply.end(), data.begin(), data.end());
        Bytes facility = {kSelectorProfileInformation, 0, static_cast<UCHAR>(reply.size())};
        facility.insert(facility.end(), reply.begin(), reply.end());
        Deliver(kCmdFacility, kSubInd, kPlci, facility);
    }

    // The FACILITY_REQs put (the answers to the replies left out).
    std::vector<Bytes> Requests() {
        std::vector<Bytes> requests;
        for (const Bytes& put : Puts()) {
            if (put[4] == kCmdFacility && put[5] == kSubReq) {
                requests.push_back(put);
            }
        }
        return requests;
    }

    // The control PDU and its parameter bytes of a FACILITY_REQ put.
    static std::pair<ULONG, Bytes> Control(const Bytes& put) {
        // Selector (2), the structure's length, the PDU id (4), the parameter structure.
        const ULONG pdu = put[15] | put[16] << 8;
        return {pdu, Bytes(put.begin() + 20, put.end())};
    }

    struct Data {
        Bytes bytes;
        USHORT handle;
    };
    // The DATA_B3_REQs put: their payloads and DataHandles.
    std::vector<Data> DataPut() {
        std::vector<Data> data;
        for (const Bytes& put : Puts()) {
            if (put[4] != kCmdDataB3) {
                continue;
            }
            const ULONG payload = put[12] | put[13] << 8 | put[14] << 16 | ULONG{put[15]} << 24;
            const USHORT length = static_cast<USHORT>(put[16] | put[17] << 8);
            const auto* bytes = static_cast<const UCHAR*>(zeq::ResolveHandle(payload));
            data.push_back({bytes != nullptr ? Bytes(bytes, bytes + length) : Bytes{},
                            static_cast<USHORT>(put[18] | put[19] << 8)});
        }
        return data;
    }

    VOID Confirm(USHORT handle, USHORT info = 0) {
        Deliver(kCmdDataB3, kSubConf, kNcci,
                {static_cast<UCHAR>(handle), 0, static_cast<UCHAR>(info),
                 static_cast<UCHAR>(info >> 8)});
    }

    // A write on its own thread.
    struct Writing {
        std::string data;
        NTSTATUS status = STATUS_PENDING;
        ULONG written = 0;
        HANDLE thread = nullptr;
    };
    VOID StartWrite(Writing& writing) {
        writing.thread = Start([this, &writing] {
            writing.status = channel.Write(
                writing.data.data(), static_cast<ULONG>(writing.data.size()), &writing.written);
        });
        Settle();
    }

    ScriptedBinder binder;
    RecordingBinding binding;
    Channel channel;
    std::vector<uint32_t> payloads;
};

std::string Pattern(size_t length) {
    std::string text(length, 0);
    for (size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

TEST_F(BtPpChannelTest, AWriteGoesInBlocksAndReturnsWithItsLastConfirmation) {
    ULONG written = 7;
    EXPECT_EQ(channel.Write("x", 1, &written), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(written, 0u);
    ConnectPrinter();
    Writing writing{Pattern(5000)};
    StartWrite(writing);
    const std::vector<Data> sent = DataPut();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].bytes.size(), 2048u);
    EXPECT_EQ(sent[1].bytes.size(), 2048u);
    EXPECT_EQ(sent[2].bytes.size(), 904u);
    std::string joined;
    for (const Data& data : sent) {
        joined.append(data.bytes.begin(), data.bytes.end());
    }
    EXPECT_EQ(joined, writing.data);
    Confirm(sent[0].handle);
    Confirm(sent[1].handle);
    Settle();
    EXPECT_EQ(writing.status, STATUS_PENDING);  // until the last block is confirmed
    Confirm(sent[2].handle);
    Join(writing.thread);
    EXPECT_EQ(writing.status, STATUS_SUCCESS);
    EXPECT_EQ(writing.written, 5000u);
}

TEST_F(BtPpChannelTest, EightUnconfirmedBlocksMakeTheNextWriteBusy) {
    ConnectPrinter();
    Writing writing{Pattern(8 * 2048)};
    StartWrite(writing);
    const std::vector<Data> sent = DataPut();
    ASSERT_EQ(sent.size(), 8u);
    ULONG written = 0;
    EXPECT_EQ(channel.Write("x", 1, &written), STATUS_DEVICE_BUSY);
    for (const Data& data : sent) {
        Confirm(data.handle);
    }
    Join(writing.thread);
    EXPECT_EQ(writing.written, 8u * 2048);
}

TEST_F(BtPpChannelTest, AWriteThatTimesOutTakesBackWhatTheStackHasNotGot) {
    ConnectPrinter();
    Writing writing{Pattern(20 * 2048)};
    StartWrite(writing);
    EXPECT_EQ(DataPut().size(), 8u);  // the table is full, 12 wait in the queue
    clock->AdvanceMs(30000);
    Join(writing.thread);
    EXPECT_EQ(writing.status, STATUS_SUCCESS);
    EXPECT_EQ(writing.written, 8u * 2048);
    // Confirmations of the blocks handed on send nothing that was taken back.
    for (USHORT handle = 0; handle < 8; ++handle) {
        Confirm(handle);
    }
    EXPECT_TRUE(DataPut().empty());
}

TEST_F(BtPpChannelTest, ALinkThatGoesFailsTheWriteWithWhatWasConfirmed) {
    ConnectPrinter();
    Writing writing{Pattern(3 * 2048)};
    StartWrite(writing);
    const std::vector<Data> sent = DataPut();
    ASSERT_EQ(sent.size(), 3u);
    Confirm(sent[0].handle);
    Deliver(kCmdDisconnectB3, kSubInd, kNcci, {0, 0, 0});
    Join(writing.thread);
    EXPECT_EQ(writing.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(writing.written, 2048u);
    EXPECT_EQ(channel.DataInUse(), 0u);
    EXPECT_EQ(channel.GetLptStatus(), 0u);
}

TEST_F(BtPpChannelTest, TheDeviceIdComesInPiecesAndIsReportedOnce) {
    ConnectPrinter();
    std::string text = "MFG:ACME;MDL:Jet 1;CMD:PCL,POSTSCRIPT;DES:";
    text.resize(248, 'x');
    const std::string id = std::string{0, static_cast<char>(250)} + text;
    for (int round = 0; round < 2; ++round) {
        clock->AdvanceMs(1000);  // the poll's pause
        zeq::RunPendingDpcs();
        for (ULONG offset : {0u, 100u, 200u}) {
            const std::vector<Bytes> puts = Requests();
            ASSERT_EQ(puts.size(), 1u) << offset;
            const auto [pdu, parameters] = Control(puts[0]);
            EXPECT_EQ(pdu, ULONG{kPduGet1284Id});
            Bytes expected = Le32(offset);
            const Bytes length = Le32(100);
            expected.insert(expected.end(), length.begin(), length.end());
            EXPECT_EQ(parameters, expected) << offset;
            const size_t piece = std::min<size_t>(100, id.size() - offset);
            ReplyControl(kPduGet1284Id, 0, Bytes(id.begin() + offset, id.begin() + offset + piece));
        }
        // Then the LPT status, its low octet.
        const std::vector<Bytes> status = Requests();
        ASSERT_EQ(status.size(), 1u);
        EXPECT_EQ(Control(status[0]).first, ULONG{kPduGetLptStatus});
        ReplyControl(kPduGetLptStatus, 0, {0x38, 0, 0, 0});
    }
    ASSERT_EQ(channel.reported.size(), 1u);  // the same id again is no news
    EXPECT_EQ(std::string(reinterpret_cast<char*>(channel.reported[0]), id.size()), id);

    // An empty piece while more is due ends the read as an id error: the id is gone.
    clock->AdvanceMs(1000);
    zeq::RunPendingDpcs();
    Puts();
    ReplyControl(kPduGet1284Id, 0, Bytes(id.begin(), id.begin() + 100));
    Puts();
    ReplyControl(kPduGet1284Id, 0, {});
    ASSERT_EQ(channel.reported.size(), 2u);
    EXPECT_EQ(channel.reported[1], nullptr);
}

TEST_F(BtPpChannelTest, TheBackChannelKeepsWhatArrivesUntilItIsRead) {
    ConnectPrinter();
    const auto indicate = [this](const std::string& text) {
        const uint32_t handle = zeq::RegisterAddress(const_cast<char*>(text.data()));
        payloads.push_back(handle);
        Bytes parameters = Le32(handle);
        parameters.insert(parameters.end(), {static_cast<UCHAR>(text.size()),
                                             static_cast<UCHAR>(text.size() >> 8), 1, 0, 0, 0});
        Deliver(kCmdDataB3, kSubInd, kNcci, parameters);
    };
    const std::string first = "0123456789";
    const std::string second = "abcdefghij";
    indicate(first);
    indicate(second);
    char out[2048];
    ULONG count = 0;
    EXPECT_EQ(channel.Read(out, sizeof out, &count), STATUS_SUCCESS);
    EXPECT_EQ(std::string(out, count), first + second);
    // More than the ring holds: the oldest bytes go.
    const std::string flood = Pattern(1100);
    indicate(flood);
    EXPECT_EQ(channel.Read(out, sizeof out, &count), STATUS_SUCCESS);
    EXPECT_EQ(std::string(out, count), flood.substr(1100 - 1023));
    EXPECT_EQ(channel.Read(out, sizeof out, &count), STATUS_SUCCESS);
    EXPECT_EQ(count, 0u);
}

}  // namespace btpp_channel_test
}  // namespace lpttest
