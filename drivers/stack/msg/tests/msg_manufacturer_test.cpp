// BT_MANUFACTURER_REQ: the maker's id, the controller query, and the flash and parameter-block
// service with its chunk order, merge and privilege rules.
#include <cstring>

#include "drivers/blk/block_variant.h"
#include "drivers/stack/hm/maker_ids.h"
#include "drivers/stack/msg/btmsg_builders.h"
#include "drivers/stack/msg/msg_interface.h"
#include "drivers/stack/msg/tests/msg_fakes.h"
#include "platform/base/byteorder.h"

namespace msgtest {
namespace {

constexpr uint16_t kAppl = 2;

struct ManuData {
    bool ThreeByteForm = false;
    Bytes Contents;
};

class ManufacturerTest : public MsgTest {
protected:
    void SetUp() override {
        MsgTest::SetUp();
        CoreRegister(kAppl);
        ASSERT_EQ(Bt_RegisterApplication(kAppl), 0u);
    }

    // Sends a MANUFACTURER_REQ with ManuData `data` (one-byte length form).
    void Request(const Bytes& data, uint32_t function = 11, uint32_t manuClass = 0,
                 uint32_t manuId = HM_MAKER_MANUFACTURER_ID) {
        Bytes manuData = {static_cast<uint8_t>(data.size())};
        manuData.insert(manuData.end(), data.begin(), data.end());
        BtMsgRecord record;
        BtMsg_MANUFACTURER_CONF(&record, kAppl, ++m_number, 1, manuId, manuClass, function,
                                manuData.data());
        record.Subcommand = BT_REQ;
        QueueMessage(Encode(record));
        ASSERT_EQ(Bt_ProcessApplMessage(), 1u);
    }

    static ManuData Answer(size_t index) {
        const BtStruct data = SentMessages().at(index).Record.Manufacturer.ManuData;
        ManuData out;
        if (data == nullptr) {
            return out;
        }
        uint16_t length = 0;
        const uint8_t* contents = Bt_ReadStructLen(data, &length);
        out.ThreeByteForm = data[0] == 0xFF;
        out.Contents.assign(contents, contents + length);
        return out;
    }

    // ManuData {7, operation, result} and what follows.
    static Bytes Words(std::initializer_list<uint32_t> words, const Bytes& tail = {}) {
        Bytes out;
        for (uint32_t word : words) {
            const size_t at = out.size();
            out.resize(at + 4);
            zeq::WriteLe32(out.data() + at, word);
        }
        out.insert(out.end(), tail.begin(), tail.end());
        return out;
    }

    static Bytes Chunk(uint32_t offset, const std::string& data) {
        Bytes tail = {static_cast<uint8_t>(data.size())};
        tail.insert(tail.end(), data.begin(), data.end());
        return Words({7, 2, offset}, tail);
    }

    // The service's result word of answer `index`.
    static uint32_t Result(size_t index) {
        const ManuData answer = Answer(index);
        return answer.Contents.size() >= 12 ? zeq::ReadLe32(answer.Contents.data() + 8) : 0xDEAD;
    }

    uint16_t m_number = 0;
};

TEST_F(ManufacturerTest, ForeignIdIsDroppedOtherFunctionsGetTheEmptyEcho) {
    Request(Words({0}), 96, 0, 0x12345678);
    EXPECT_TRUE(SentMessages().empty());

    struct Case {
        uint32_t Function, Class;
        Bytes Data;
    };
    const Case kEchoed[] = {
        {96, 1, Words({0})},     // Class 1
        {96, 0, Words({1})},     // the query wants a zero word
        {96, 0, Words({0, 0})},  // ... of exactly 4 bytes
        {11, 0, Words({7})},     // shorter than 8 bytes
        {11, 0, Words({9, 0})},  // an unknown code
        {12, 0, Words({6, 0})},  // an unknown function
    };
    for (const Case& c : kEchoed) {
        SentMessages().clear();
        Request(c.Data, c.Function, c.Class);
        ASSERT_EQ(SentMessages().size(), 1u) << c.Function;
        const BtMsgRecord& conf = SentMessages()[0].Record;
        EXPECT_EQ(conf.Command, BT_MANUFACTURER);
        EXPECT_EQ(conf.Subcommand, BT_CONF);
        EXPECT_EQ(conf.Manufacturer.ManuID, HM_MAKER_MANUFACTURER_ID);
        EXPECT_EQ(conf.Manufacturer.Class, c.Class);
        EXPECT_EQ(conf.Manufacturer.Function, c.Function);
        EXPECT_TRUE(Answer(0).Contents.empty()) << c.Function;
    }
}

TEST_F(ManufacturerTest, QueryAnswersTheLocalControllerInformation) {
    Request(Words({0}), 96);
    ASSERT_EQ(SentMessages().size(), 1u);
    const ManuData answer = Answer(0);
    ASSERT_EQ(answer.Contents.size(), 38u);
    EXPECT_EQ(zeq::ReadLe32(answer.Contents.data()), 0u);
    EXPECT_EQ(answer.Contents[4], 0xA0);
    EXPECT_EQ(answer.Contents[37], 0xA0 + 33);

    Request(Words({6, 0}));
    EXPECT_EQ(Answer(1).Contents, Words({6, 1}));
}

// The older adapter's driver has no firmware service: code 7 gets the generic echo, code 6
// still its answer.
TEST_F(ManufacturerTest, TheBlockVariantEchoesCode7) {
    Stack_SetVariant(&kStackBlkValues);
    Fw().VersionText = "01.02.03";
    Request(Words({7, 1}));  // the version text
    Request(Words({6, 0}));
    Stack_SetVariant(nullptr);
    ASSERT_EQ(SentMessages().size(), 2u);
    EXPECT_EQ(SentMessages()[0].Record.Manufacturer.Function, 11u);
    EXPECT_TRUE(Answer(0).Contents.empty());
    EXPECT_EQ(Answer(1).Contents, Words({6, 1}));
}

TEST_F(ManufacturerTest, VersionTextFollowsTheResultInTheThreeByteForm) {
    Fw().VersionText = "01.02.03";
    Request(Words({7, 1}));
    const ManuData answer = Answer(0);
    EXPECT_TRUE(answer.ThreeByteForm);
    const Bytes text = {0xFF, 8, 0, '0', '1', '.', '0', '2', '.', '0', '3'};
    EXPECT_EQ(answer.Contents, Words({7, 1, 0}, text));

    Fw().VersionResult = 2;  // not ready: no text
    Request(Words({7, 1}));
    EXPECT_EQ(Answer(1).Contents, Words({7, 1, 2}));
    Request(Words({7, 9}));  // no such operation
    EXPECT_EQ(Answer(2).Contents, Words({7, 9, 2}));
    Request(Words({7, 5}));
    EXPECT_EQ(Answer(3).Contents, Words({7, 5, 1}));
}

TEST_F(ManufacturerTest, ImageChunksAppendInOrderOnlyAndTheLastStartsTheFlash) {
    Request(Chunk(8, "xx"));  // no image started
    Request(Chunk(0, "HEAD"));
    Request(Chunk(4, "abcd"));
    Request(Chunk(4, "abcd"));  // repeated: refused, not appended
    Request(Chunk(2, "zz"));    // below the previous one
    Request(Chunk(8, "efgh"));
    Request(Words({7, 2, 12}));  // too short for a chunk
    Request(Chunk(0xFFFFFFFF, "ij"));
    const uint32_t kResults[] = {2, 0, 0, 5, 5, 0, 5, 0};
    ASSERT_EQ(SentMessages().size(), std::size(kResults));
    for (size_t i = 0; i < std::size(kResults); ++i) {
        EXPECT_EQ(Result(i), kResults[i]) << i;
        EXPECT_TRUE(Answer(i).ThreeByteForm);
    }
    EXPECT_EQ(std::string(Fw().Image.begin(), Fw().Image.begin() + 15), "HEADabcdefghij\xFF");

    // The completion's indication repeats the closing request and its result.
    ASSERT_NE(Fw().FlashDone, nullptr);
    Fw().FlashDone(0, Fw().FlashUser);
    ASSERT_EQ(SentMessages().size(), std::size(kResults) + 1);
    const BtMsgRecord& ind = SentMessages().back().Record;
    EXPECT_EQ(ind.Subcommand, BT_IND);
    EXPECT_EQ(ind.ApplID, kAppl);
    EXPECT_EQ(ind.MessageNumber, m_number);
    EXPECT_EQ(ind.Address, 1u);
    EXPECT_EQ(ind.Manufacturer.Function, 11u);
    EXPECT_FALSE(Answer(SentMessages().size() - 1).ThreeByteForm);
    EXPECT_EQ(Answer(SentMessages().size() - 1).Contents, Words({7, 2, 0}));

    // The image ended with the closing chunk: a further chunk needs a new start.
    Request(Chunk(20, "k"));
    EXPECT_EQ(Result(SentMessages().size() - 1), 2u);
}

TEST_F(ManufacturerTest, ChunkBeyondTheImageBufferIsRefused) {
    Fw().Image.resize(6);
    Request(Chunk(0, "1234"));
    Request(Chunk(1, "567"));
    Request(Chunk(0xFFFFFFFF, "56"));
    EXPECT_EQ(Result(0), 0u);
    EXPECT_EQ(Result(1), 5u);
    EXPECT_EQ(Result(2), 0u);
    EXPECT_NE(Fw().FlashDone, nullptr);
    Fw().FlashDone(6, Fw().FlashUser);
    EXPECT_EQ(Answer(3).Contents, Words({7, 2, 6}));
}

TEST_F(ManufacturerTest, ParameterBlockReadListsRecordsWithDataInTagOrder) {
    Request(Words({7, 3}));
    EXPECT_EQ(Answer(0).Contents, Words({7, 3, 0}));
    ASSERT_NE(Fw().ReadDone, nullptr);
    Fw().ReadDone(0, ParamList({{9, "nine"}, {2, ""}, {1, "a"}}), Fw().ReadUser);
    const ManuData ind = Answer(1);
    EXPECT_TRUE(ind.ThreeByteForm);
    const Bytes records = {0xFF, 9, 0, 2, 1, 'a', 5, 9, 'n', 'i', 'n', 'e'};
    EXPECT_EQ(ind.Contents, Words({7, 3, 0}, records));

    Fw().ReadDone = nullptr;
    Request(Words({7, 3}));
    Fw().ReadDone(6, nullptr, Fw().ReadUser);  // timed out: no records
    EXPECT_EQ(Answer(3).Contents, Words({7, 3, 6}));
}

TEST_F(ManufacturerTest, ParameterWriteMergesIntoTheBlockReadAndRefusesASecondMeanwhile) {
    const Bytes records = {2, 3, 'X', 3, 'Y', 'Y', 'Y'};  // tag 3 "X", tag 89 "YY"
    Bytes changed = records;
    changed[4] = 89;
    Request(Words({7, 4, 2}, changed));
    EXPECT_EQ(Result(0), 0u);
    Request(Words({7, 4, 2}, changed));  // the first is still pending
    EXPECT_EQ(Result(1), 2u);
    EXPECT_EQ(Fw().Reads, 1);

    Fw().ReadDone(0, ParamList({{3, "a"}, {7, "seven"}}), Fw().ReadUser);
    // Mode 2 replaces tag 3 (same length) and adds the missing tag 89.
    EXPECT_EQ(Fw().Written, (std::vector<std::string>{"89:YY", "3:X", "7:seven"}));
    ASSERT_NE(Fw().WriteDone, nullptr);
    Fw().WriteDone(0, Fw().WriteUser);
    EXPECT_EQ(Answer(2).Contents, Words({7, 4, 0}));
    EXPECT_FALSE(Answer(2).ThreeByteForm);

    // A block that does not parse counts as empty; a merge that fails ends the write.
    Request(Words({7, 4, 0}, {1, 5}));  // tag 5, no data
    Fw().ReadDone(5, nullptr, Fw().ReadUser);
    EXPECT_EQ(Fw().Written, (std::vector<std::string>{"5:"}));
    Fw().WriteDone(0, Fw().WriteUser);
    Request(Words({7, 4, 1}, {3, 3, 'Z', 'Z'}));  // tag 3 with another length
    Fw().ReadDone(0, ParamList({{3, "a"}}), Fw().ReadUser);
    EXPECT_EQ(Answer(SentMessages().size() - 1).Contents, Words({7, 4, 5}));
    // A malformed record list is refused at once.
    Request(Words({7, 4, 1}, {9, 3}));
    EXPECT_EQ(Result(SentMessages().size() - 1), 5u);
}

TEST_F(ManufacturerTest, ImageAndParameterOperationsNeedAPrivilegedOpener) {
    SetPrivileged(kAppl, false);
    Request(Chunk(0, "HEAD"));
    Request(Words({7, 3}));
    Request(Words({7, 4, 0}, {1, 5}));
    Request(Words({7, 1}));
    EXPECT_EQ(Result(0), 2u);
    EXPECT_EQ(Result(1), 2u);
    EXPECT_EQ(Result(2), 2u);
    EXPECT_EQ(Result(3), 0u);  // the version text is for everyone
    EXPECT_EQ(Fw().Reads, 0);
    EXPECT_EQ(Fw().Image[0], 0);
}

}  // namespace
}  // namespace msgtest
