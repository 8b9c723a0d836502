// The loader as the stack drives it: download of the RAM helper from its S-records, a flash
// update with verify, the parameter block, and the restart into operational mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "sim/radio/air.h"
#include "sim/radio/helper_image.h"
#include "sim/radio/tests/radio_host.h"
#include "sim/radio/tests/scratch_folder.h"

namespace zeq::radio::test {
namespace {

constexpr uint16_t kStatusEvent = 0x0000;

// An event whose first byte is not 0xFF yields 0xFFFF, which matches none of the codes compared
// here, so a command answer cannot pass for a vendor event. The code is big-endian, unlike the
// addresses and lengths behind it. A vendor event must have at least four bytes.
uint16_t VendorSub(const std::vector<uint8_t>& e) { return e[0] == 0xFF ? ReadBe16(&e[2]) : 0xFFFF; }

// Here pos counts characters and bytes counts pairs of digits: pos 4 with 4 bytes reads characters
// 4 to 11. A line that ends too early makes substr or stoul throw, which fails the test.
std::vector<uint8_t> Hex(const std::string& s, size_t pos, size_t bytes) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(std::stoul(s.substr(pos + 2 * i, 2), nullptr, 16)));
    }
    return out;
}

std::vector<uint8_t> Le32(uint32_t v) {
    std::vector<uint8_t> b(4);
    WriteLe32(b.data(), v);
    return b;
}

// Starts each test with an adapter in loader mode and a configured host. The helpers build on each
// other: Sub sends one sub-command, OneStatus takes its answer, Write wraps sub-command 1,
// Download sends the whole helper and Ready also checks that it runs. Each answer must be taken
// before the next sub-command, because OneStatus fails if another event is still queued.
class LoaderTest : public ::testing::Test {
protected:
    LoaderTest() : adapter(air.CreateAdapter(EmptyFlash())), host(adapter) { host.Configure(); }

    static AdapterOptions EmptyFlash() {
        AdapterOptions o;
        o.flashValid = false;
        return o;
    }

    void Sub(uint8_t sub, std::vector<uint8_t> params = {}) {
        params.insert(params.begin(), sub);
        host.Command(0xFC00, params);
        clock->RunDue();
    }
    // Exactly one answer, a status event; its three bytes.
    std::vector<uint8_t> OneStatus() {
        auto e = host.NextEvent();
        EXPECT_TRUE(e.has_value());
        EXPECT_EQ(host.PendingEvents(), 0u);
        if (!e) {
            // The placeholder is not 0, so a missing answer does not look like success to callers
            // that compare the status with 0.
            return {0xEE, 0, 0};
        }
        EXPECT_EQ(VendorSub(*e), kStatusEvent);
        // Bytes 0 to 3 are the event code, the length and the vendor code. Callers read the first
        // returned byte as the status and compare the third with kLoaderReady.
        return {(*e)[4], (*e)[5], (*e)[6]};
    }
    // The leading count covers the four address bytes as well as the data: three data bytes give a
    // count of 7. It must fit in one byte, so data may hold at most 251 bytes. The caller has to
    // take the status event.
    void Write(uint32_t address, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> p = {static_cast<uint8_t>(data.size() + 4)};
        const auto a = Le32(address);
        p.insert(p.end(), a.begin(), a.end());
        p.insert(p.end(), data.begin(), data.end());
        Sub(1, p);
    }
    // Sub-commands 0, 7, 6, the S-record lines, 4, 14 and 3, each answered by one status event.
    void Download(const std::vector<std::string>& lines) {
        for (uint8_t sub : {0, 7, 6}) {
            Sub(sub);
            EXPECT_EQ(OneStatus()[0], 0);
        }
        uint32_t start = 0;
        for (const std::string& line : lines) {
            // An S-record's count covers address, data and checksum, so the data is count - 5
            // bytes: a count of 21 means 16. It starts at character 12, after the type, the count
            // and eight address digits. The line's checksum is not sent to the loader.
            const size_t count = std::stoul(line.substr(2, 2), nullptr, 16);
            // The S7 record carries the start address and ends the download. Every line before it
            // is treated as data with a four-byte address, so the list must not hold other record
            // types.
            if (line[1] == '7') {
                start = ReadBe32(Hex(line, 4, 4).data());
                break;
            }
            const uint32_t address = ReadBe32(Hex(line, 4, 4).data());
            Write(address, Hex(line, 12, count - 5));
            // A failed ASSERT leaves only Download, not the calling test; lastRunStatus then keeps
            // its old value.
            ASSERT_EQ(OneStatus()[0], 0) << line;
        }
        Sub(4, Le32(start));
        // Stored rather than checked, because the corrupt helper test expects a failure here.
        lastRunStatus = OneStatus()[0];
        Sub(14);
        OneStatus();
    }
    void Ready() {
        Download(BuildHelperSrecords());
        Sub(3);
        ASSERT_EQ(OneStatus(), (std::vector<uint8_t>{0, 2, kLoaderReady}));
    }

    // Members are built in this order: the virtual clock has to be in place before the air and the
    // adapter, and it outlives both.
    ScopedVirtualClock clock;
    Air air;
    Adapter& adapter;
    RadioHost host;
    uint8_t lastRunStatus = 0xEE;
};

TEST_F(LoaderTest, LoaderModeOffersOnlyTheEventEndpoint) {
    const auto config = adapter.ConfigurationDescriptorBytes();
    // The configuration and interface descriptors take 9 bytes each, so the interface starts at 9
    // and the endpoint at 18. Bytes 2 and 3 hold the total length.
    EXPECT_EQ(config[4], 1);                        // one interface
    EXPECT_EQ(config[9 + 4], 1);                    // with one endpoint
    EXPECT_EQ(config[18 + 2], kEpEvents);
    EXPECT_EQ(ReadLe16(&config[2]), config.size());
    // Nothing but the loader's own commands: HCI commands of the firmware are unknown.
    host.Command(0x0C1A, {3});
    clock->RunDue();
    const auto e = host.NextEvent();
    ASSERT_TRUE(e);
    EXPECT_EQ(EventOpcode(*e), 0x0C1A);
    EXPECT_EQ(EventStatus(*e), 0x01);
}

TEST_F(LoaderTest, HelperDownloadRunsAndReportsReady) {
    Download(BuildHelperSrecords());
    EXPECT_EQ(lastRunStatus, 0);
    Sub(3);
    EXPECT_EQ(OneStatus()[2], kLoaderReady);
    EXPECT_EQ(BuildHelperSrecords().size(), 817u);
}

TEST_F(LoaderTest, CorruptHelperIsNotRunAndTheLoaderNeverReportsReady) {
    std::vector<std::string> lines = BuildHelperSrecords();
    // Data starts at character 12, so character 20 is the high digit of the fifth data byte. The
    // swap always changes it. Download still expects status 0 for the write itself; the damage has
    // to show when sub-command 4 runs the helper.
    lines[100][20] = lines[100][20] == '0' ? '1' : '0';  // one data nibble
    Download(lines);
    EXPECT_NE(lastRunStatus, 0);
    Sub(3);
    EXPECT_NE(OneStatus()[2], kLoaderReady);
}

TEST_F(LoaderTest, FlashBeforeTheHelperRunsIsRefused) {
    Write(kFlashBase, {1, 2, 3});
    EXPECT_NE(OneStatus()[0], 0);
    Sub(9, {0, 0, 0, 0, 0});
    EXPECT_NE(OneStatus()[0], 0);
}

// The image as the stack sends it, and its check value computed by the system's cksum(1) over
// the image with the per-adapter bytes set to 0xFF: an independent implementation of the CRC.
struct FlashImage {
    std::vector<uint8_t> data;
    uint32_t crc = 0;
};

FlashImage MakeImage(size_t size) {
    FlashImage img;
    img.data.resize(size);
    for (size_t i = 0; i < size; ++i) {
        // The i >> 8 term keeps neighbouring 256-byte pages apart, since i * 7 alone repeats every
        // 256 bytes: byte 0 is 0, but byte 256 is 1793 modulo 256, which is 1.
        img.data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    }
    std::vector<uint8_t> patched = img.data;
    // Both ends are inclusive, so these are 16, 8 and 16 bytes. A range beyond the end of a
    // smaller image is cut off or skipped.
    for (auto [first, last] : {std::pair<size_t, size_t>{4, 19}, {28, 35}, {0x40004, 0x40013}}) {
        for (size_t i = first; i <= last && i < size; ++i) {
            patched[i] = 0xFF;
        }
    }
    const ScratchFolder scratch;
    const std::string path = scratch / "image.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // cksum reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(patched.data()),
                                                 static_cast<std::streamsize>(patched.size()));
    // Reading from standard input, cksum prints the CRC and then the length; only the first number
    // is taken.
    FILE* p = popen(("cksum < " + path).c_str(), "r");
    unsigned long value = 0;
    EXPECT_EQ(std::fscanf(p, "%lu", &value), 1);
    pclose(p);
    img.crc = static_cast<uint32_t>(value);
    // ImageChecksum gets the unpatched data, so it has to treat the per-adapter bytes as 0xFF
    // itself to agree.
    EXPECT_EQ(ImageChecksum(img.data), img.crc);
    return img;
}

TEST_F(LoaderTest, FlashUpdateVerifiesThenRestartsOperational) {
    Ready();
    const FlashImage img = MakeImage(0x40100);  // reaches the patched bytes at 0x40004
    // The first parameter of sub-command 9 selects the step: 0 before the image is written, 1 to
    // confirm it after the verify, and 2 to select the parameter area in the parameter block test.
    Sub(9, {0, 0, 0, 0, 0});
    EXPECT_EQ(OneStatus()[0], 0);
    for (size_t off = 0; off < img.data.size(); off += kLoaderMaxData) {
        const size_t n = std::min(kLoaderMaxData, img.data.size() - off);
        Write(kFlashBase + static_cast<uint32_t>(off),
              std::vector<uint8_t>(img.data.begin() + static_cast<ptrdiff_t>(off),
                                   img.data.begin() + static_cast<ptrdiff_t>(off + n)));
        ASSERT_EQ(OneStatus()[0], 0);
    }
    // Verify takes the CRC, the first address and the last address, inclusive, each little-endian.
    // The retry below overwrites only the first four bytes and keeps the addresses.
    std::vector<uint8_t> verify = Le32(img.crc ^ 1);
    for (uint32_t v : {kFlashBase, kFlashBase + static_cast<uint32_t>(img.data.size()) - 1}) {
        const auto b = Le32(v);
        verify.insert(verify.end(), b.begin(), b.end());
    }
    Sub(8, verify);
    EXPECT_NE(OneStatus()[0], 0) << "a wrong CRC fails the verify";
    Sub(9, {1, 0, 0, 0, 0});
    EXPECT_NE(OneStatus()[0], 0) << "an unverified image is not confirmed";
    WriteLe32(verify.data(), img.crc);
    Sub(8, verify);
    EXPECT_EQ(OneStatus()[0], 0);
    Sub(9, {1, 0, 0, 0, 0});
    EXPECT_EQ(OneStatus()[0], 0);

    // After the confirmed update this answers with two events, so OneStatus cannot be used. The
    // device leaves the bus only once the clock advances, which leaves time to read both.
    Sub(6);
    auto status = host.NextEvent();
    auto version = host.NextEvent();
    ASSERT_TRUE(status && version);
    EXPECT_EQ(VendorSub(*status), kStatusEvent);
    EXPECT_EQ(VendorSub(*version), 0x0002);
    EXPECT_EQ(host.removals, 0);
    clock->AdvanceMs(100);
    EXPECT_EQ(host.removals, 1);
    EXPECT_EQ(host.arrivals, 1);
    EXPECT_FALSE(adapter.LoaderMode());
    EXPECT_EQ(adapter.ConfigurationDescriptorBytes()[4], 2);

    // Operational: the version query answers with the firmware's text, never the status event.
    host.Configure();
    for (uint8_t sub : {0, 3, 5, 6, 7, 14}) {
        Sub(sub);
        // This also drains the queue, so that the next event read is the answer to the reset. A
        // sub-command without an answer passes too.
        while (auto e = host.NextEvent()) {
            EXPECT_NE(VendorSub(*e), kStatusEvent) << "sub-command " << int{sub};
        }
    }
    host.Command(0x0C03, {});
    const auto reset = host.NextEvent();
    ASSERT_TRUE(reset);
    EXPECT_EQ(EventOpcode(*reset), 0x0C03);
    EXPECT_EQ(EventStatus(*reset), 0);
}

TEST_F(LoaderTest, ParameterBlockWriteThenRead) {
    Ready();
    std::vector<uint8_t> block(kParamBlockSize, 0xFF);
    const std::string tag = "SIWISIWIx";
    std::copy(tag.begin(), tag.end(), block.begin());
    const std::vector<uint8_t> records = {0x01, 3, 'a', 'b', 'c', 0x07, 1, 0x42};
    std::copy(records.begin(), records.end(), block.begin() + 13);
    // The length at bytes 9 to 12 counts the 13 bytes before the records too: 13 + 8 = 21. The
    // rest of the block stays 0xFF.
    WriteLe32(&block[9], static_cast<uint32_t>(13 + records.size()));

    Sub(9, {2, 0x00, 0x00, 0x07, 0x30});  // the parameter area's base, 0x30070000
    EXPECT_EQ(OneStatus()[0], 0);
    for (size_t off = 0; off < block.size(); off += kLoaderMaxData) {
        const size_t n = std::min(kLoaderMaxData, block.size() - off);
        Write(kParamBlockAddress + static_cast<uint32_t>(off),
              std::vector<uint8_t>(block.begin() + static_cast<ptrdiff_t>(off), block.begin() + static_cast<ptrdiff_t>(off + n)));
        ASSERT_EQ(OneStatus()[0], 0);
    }
    // A count of 0 without an address, which Write cannot produce: with empty data it would send a
    // count of 4.
    Sub(1, {0});  // the end of the write
    EXPECT_EQ(OneStatus()[0], 0);
    Write(kFlashBase, {1});  // outside the selected area
    EXPECT_NE(OneStatus()[0], 0);

    std::vector<uint8_t> read;
    while (read.size() < block.size()) {
        const uint8_t n = static_cast<uint8_t>(std::min<size_t>(kLoaderMaxData, block.size() - read.size()));
        // The bytes read so far give the next address, so each answer must be appended before the
        // next request.
        std::vector<uint8_t> p = Le32(kParamBlockAddress + static_cast<uint32_t>(read.size()));
        p.push_back(n);
        Sub(2, p);
        const auto e = host.NextEvent();
        ASSERT_TRUE(e);
        ASSERT_EQ(VendorSub(*e), 0x0001);
        ASSERT_EQ((*e)[4], 0);                                                   // status
        EXPECT_EQ(ReadLe32(&(*e)[5]), kParamBlockAddress + read.size());          // address
        ASSERT_EQ((*e)[9], n);                                                   // length
        read.insert(read.end(), e->begin() + 10, e->end());
    }
    EXPECT_EQ(read, block);
}

TEST_F(LoaderTest, SecondQueryGivesVersionTextsAndTheParameterArea) {
    Ready();
    Sub(5);
    std::vector<uint16_t> subs;
    std::vector<uint8_t> area;
    while (auto e = host.NextEvent()) {
        subs.push_back(VendorSub(*e));
        if (subs.back() == 0x000E) {
            area = *e;
        }
    }
    // Comparing the whole list fixes the order and the number of events, not just their presence.
    EXPECT_EQ(subs, (std::vector<uint16_t>{0x0003, 0x0002, 0x000E}));
    ASSERT_EQ(area.size(), 2u + 2 + 9);
    EXPECT_EQ(ReadLe32(&area[4]), kParamAreaBase);
    EXPECT_EQ(ReadLe32(&area[8]), kParamAreaSize);
}

// Needs its own test: cksum(1) prints 4294967295 for empty input, so the comparison in MakeImage
// does not cover this value.
TEST(ImageChecksumTest, EmptyImageIsZero) { EXPECT_EQ(ImageChecksum({}), 0u); }

// srec_cat (srecord) reads the helper's S-records back, checksums included, into the image.
TEST(HelperImageTest, SrecordsReadBackInSrecCat) {
    const ScratchFolder scratch;
    const std::string dir = scratch.Path().string();
    {
        // The inner scope closes the file, so srec_cat sees all of it.
        std::ofstream srec(dir + "/helper.srec");
        for (const std::string& line : BuildHelperSrecords()) {
            srec << line << "\n";
        }
    }
    // The negative offset moves the helper from its load address 0x60001000 to 0; without it the
    // binary file would start with filler up to that address and not match the image.
    ASSERT_EQ(std::system(("srec_cat " + dir + "/helper.srec -offset -0x60001000 -o " + dir +
                           "/helper.bin -binary 2>/dev/null").c_str()),
              0);
    std::ifstream bin(dir + "/helper.bin", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(bin)), std::istreambuf_iterator<char>());
    EXPECT_EQ(image, BuildHelperImage());
    EXPECT_TRUE(HelperImageValid(image));
}

}  // namespace
}  // namespace zeq::radio::test
