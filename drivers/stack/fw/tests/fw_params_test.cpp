// The parameter block and the record list: parse, build and merge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/stack/fw/fw_params.h"
#include "drivers/stack/tests/stack_fixture.h"
#include "platform/base/byteorder.h"

namespace zeq::stack::test {
namespace {

struct Rec {
    UCHAR tag;
    std::string data;
    bool operator==(const Rec&) const = default;
};

std::vector<Rec> Records(const FwParamRecord* list) {
    std::vector<Rec> out;
    for (; list != nullptr; list = list->next) {
        out.push_back({list->tag, std::string(reinterpret_cast<const char*>(list->data), list->length)});
    }
    return out;
}

class FwParamsTest : public StackTest {
protected:
    void TearDown() override {
        Fw_FreeParamRecords(m_list);
        StackTest::TearDown();
    }
    void Add(UCHAR tag, const std::string& data, ULONG mode = kFwMergeAdd, ULONG expected = kFwOk) {
        EXPECT_EQ(Fw_MergeParamRecord(&m_list, tag, reinterpret_cast<const UCHAR*>(data.data()),
                                      static_cast<UCHAR>(data.size()), mode),
                  expected)
            << int(tag);
    }
    // A block with the header, the used length and the given record bytes.
    static std::vector<UCHAR> Block(const std::vector<UCHAR>& records, ULONG used = 0) {
        std::vector<UCHAR> block(kFwParamBlockSize, 0xFF);
        std::memcpy(block.data(), "SIWISIWIx", 9);
        std::copy(records.begin(), records.end(), block.begin() + 13);
        WriteLe32(block.data() + 9, used != 0 ? used : 13 + static_cast<ULONG>(records.size()));
        return block;
    }

    FwParamRecord* m_list = nullptr;
};

TEST_F(FwParamsTest, BuildThenParseGivesTheRecordsInReverseOrder) {
    Add(1, "abc");
    Add(2, "");  // no data: not written
    Add(200, std::string(255, 'z'));
    std::vector<UCHAR> block(kFwParamBlockSize);
    ASSERT_EQ(Fw_BuildParamBlock(m_list, block.data()), kFwOk);
    EXPECT_EQ(std::string(block.begin(), block.begin() + 9), "SIWISIWIx");
    EXPECT_EQ(ReadLe32(&block[9]), 13u + 2 + 255 + 2 + 3);
    EXPECT_EQ(block[13], 200);  // list order: newest first
    EXPECT_EQ(block[13 + 257], 1);
    EXPECT_EQ(block[13 + 257 + 5], 0xFF);

    FwParamRecord* parsed = nullptr;
    ASSERT_EQ(Fw_ParseParamBlock(block.data(), &parsed), kFwOk);
    EXPECT_EQ(Records(parsed), (std::vector<Rec>{{1, "abc"}, {200, std::string(255, 'z')}}));
    EXPECT_EQ(Fw_FreeParamRecords(parsed), 2u);
}

TEST_F(FwParamsTest, ParseSkipsPaddingAndKeepsTheFirstOfATag) {
    const auto block = Block({0xFF, 5, 1, 'a', 0xFF, 5, 1, 'b', 6, 2, 'x', 'y'});
    ASSERT_EQ(Fw_ParseParamBlock(block.data(), &m_list), kFwOk);
    EXPECT_EQ(Records(m_list), (std::vector<Rec>{{6, "xy"}, {5, "a"}}));
}

TEST_F(FwParamsTest, ParseEndsAtTheUsedLengthAndAtTheBlocksEnd) {
    // The last record starts before the used length: it is read, as far as the block goes.
    auto block = Block({7, 2, 'a', 'b', 8, 3, 'c'}, 13 + 5);
    ASSERT_EQ(Fw_ParseParamBlock(block.data(), &m_list), kFwOk);
    EXPECT_EQ(Records(m_list), (std::vector<Rec>{{8, "c\xFF\xFF"}, {7, "ab"}}));
    Fw_FreeParamRecords(m_list);
    m_list = nullptr;

    block = Block({}, kFwParamBlockSize);
    std::fill(block.begin() + 13, block.end(), 0xFF);
    block[1019] = 9;   // 1019 + 2 + 3 = 1024: fits
    block[1020] = 3;
    block[1021] = 'x';
    ASSERT_EQ(Fw_ParseParamBlock(block.data(), &m_list), kFwOk);
    ASSERT_EQ(Records(m_list).size(), 1u);
    Fw_FreeParamRecords(m_list);
    m_list = nullptr;
    block[1020] = 4;  // one byte past the block: the parse ends
    ASSERT_EQ(Fw_ParseParamBlock(block.data(), &m_list), kFwOk);
    EXPECT_EQ(m_list, nullptr);
}

TEST_F(FwParamsTest, MalformedBlocksAreRefused) {
    struct Case {
        const char* name;
        std::vector<UCHAR> block;
    };
    auto badTag = Block({});
    badTag[8] = 0x79;
    const std::vector<Case> cases = {
        {"used length 12", Block({}, 12)},
        {"used length 1025", Block({}, 1025)},
        {"tag text", badTag},
        {"erased flash", std::vector<UCHAR>(kFwParamBlockSize, 0xFF)},
    };
    for (const Case& c : cases) {
        FwParamRecord* list = nullptr;
        EXPECT_EQ(Fw_ParseParamBlock(c.block.data(), &list), kFwMalformed) << c.name;
        EXPECT_EQ(list, nullptr) << c.name;
    }
}

TEST_F(FwParamsTest, RecordsThatDoNotFitAreRefused) {
    // 13 + 3 x 257 = 784; a fourth of 255 bytes would end at 1041.
    for (UCHAR tag = 1; tag <= 4; ++tag) {
        Add(tag, std::string(255, 'a' + tag));
    }
    std::vector<UCHAR> block(kFwParamBlockSize);
    EXPECT_EQ(Fw_BuildParamBlock(m_list, block.data()), kFwMalformed);
    ASSERT_TRUE(Fw_DeleteParamRecord(&m_list, 1));
    EXPECT_EQ(Fw_BuildParamBlock(m_list, block.data()), kFwOk);
    EXPECT_FALSE(Fw_DeleteParamRecord(&m_list, 1));
}

TEST_F(FwParamsTest, MergeModes) {
    PoolFailAllocation(1, ::kDriverPoolTag);  // before any record is freed into the pool's cache
    Add(3, "q", kFwMergeAdd, kFwNoMemory);
    PoolClearFailures();
    EXPECT_EQ(m_list, nullptr);
    Add(1, "ab");
    Add(1, "cd", kFwMergeAdd, kFwTagExists);
    Add(1, "cd", kFwMergeReplace);
    Add(1, "xyz", kFwMergeReplace, kFwMalformed);  // another length
    Add(2, "new", kFwMergeReplace);                // a missing tag is added
    EXPECT_EQ(Records(m_list), (std::vector<Rec>{{2, "new"}, {1, "cd"}}));
    Add(1, "", kFwMergeReplaceOrDelete);
    EXPECT_EQ(Records(m_list), (std::vector<Rec>{{2, "new"}}));
}

}  // namespace
}  // namespace zeq::stack::test
