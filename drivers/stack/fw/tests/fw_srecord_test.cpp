// S-record lines of the firmware download, and the firmware image the driver carries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/stack/fw/fw_loader.h"
#include "drivers/stack/fw/fw_srecord.h"

namespace {

struct SrecordCase {
    const char* name;
    std::string line;
    FwSrecordKind kind;
    ULONG address;
    std::vector<UCHAR> data;
};

TEST(FwSrecord, LinesParseByTheirType) {
    const std::vector<SrecordCase> cases = {
        {"S3 data", "S30960001000DEADBEEF00", FwSrecordKind::kData, 0x60001000, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"S2 data", "S2060123450A0B00", FwSrecordKind::kData, 0x012345, {0x0A, 0x0B}},
        {"lower-case hex", "S30760001000abcd00", FwSrecordKind::kData, 0x60001000, {0xAB, 0xCD}},
        {"S3 without data", "S3056000100000", FwSrecordKind::kData, 0x60001000, {}},
        {"S7 end", "S70560001000FF", FwSrecordKind::kEnd, 0x60001000, {}},
        {"S8 end", "S804012345FF", FwSrecordKind::kEnd, 0x012345, {}},
        {"S9 end", "S9031234FF", FwSrecordKind::kEnd, 0x1234, {}},
        {"S0 header skipped", "S00600004844521B", FwSrecordKind::kSkip, 0, {}},
        {"S1 skipped", "S1051000ABCD00", FwSrecordKind::kSkip, 0, {}},
        {"unknown type", "S5030001FB", FwSrecordKind::kBad, 0, {}},
        {"no S", "X30960001000DEADBEEF00", FwSrecordKind::kBad, 0, {}},
        {"not hex", "S30960001000DEADBEXF00", FwSrecordKind::kBad, 0, {}},
        {"count beyond the line", "S30960001000DEAD", FwSrecordKind::kBad, 0, {}},
        {"count below the address", "S30360001000", FwSrecordKind::kBad, 0, {}},
        {"empty line", "", FwSrecordKind::kBad, 0, {}},
        // 233 data bytes: more than one loader write carries.
        {"too much data", "S3EE60001000" + std::string(233 * 2, '0') + "00", FwSrecordKind::kBad, 0, {}},
    };
    for (const SrecordCase& c : cases) {
        FwSrecord record;
        EXPECT_EQ(Fw_SrecordParse(c.line.c_str(), static_cast<ULONG>(c.line.size()), &record), c.kind)
            << c.name;
        if (c.kind == FwSrecordKind::kData || c.kind == FwSrecordKind::kEnd) {
            EXPECT_EQ(record.address, c.address) << c.name;
            EXPECT_EQ(std::vector<UCHAR>(record.data, record.data + record.length), c.data) << c.name;
        }
    }
}

TEST(FwSrecord, ParsingStopsAtTheLineSizeAndAtItsNul) {
    const char line[] = "S30960001000DEADBEEF00";
    FwSrecord record;
    EXPECT_EQ(Fw_SrecordParse(line, 14, &record), FwSrecordKind::kBad);  // cut inside the data
    char padded[kFwImageLineSize] = {};
    std::memcpy(padded, line, sizeof(line) - 1);
    EXPECT_EQ(Fw_SrecordParse(padded, kFwImageLineSize, &record), FwSrecordKind::kData);
}

// The driver's firmware: 816 data records of contiguous memory from 0x60001000, then the start.
TEST(FwSrecord, FirmwareImageCoversItsMemoryAndEndsWithTheStart) {
    ASSERT_EQ(FirmwareImageLines, 817u);
    ULONG next = 0x60001000;
    ULONG bytes = 0;
    FwSrecord record;
    for (ULONG i = 0; i + 1 < FirmwareImageLines; ++i) {
        ASSERT_EQ(Fw_SrecordParse(FirmwareImage[i], kFwImageLineSize, &record), FwSrecordKind::kData) << i;
        ASSERT_EQ(record.address, next) << i;
        next += record.length;
        bytes += record.length;
    }
    EXPECT_EQ(bytes, 13044u);
    ASSERT_EQ(Fw_SrecordParse(FirmwareImage[816], kFwImageLineSize, &record), FwSrecordKind::kEnd);
    EXPECT_EQ(record.address, 0x60001000u);
}

}  // namespace
