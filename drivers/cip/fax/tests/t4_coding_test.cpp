#include "drivers/cip/fax/t4_coding.h"

#include <gtest/gtest.h>

#include <string>

#include "drivers/cip/fax/tests/fax_pages.h"
#include "drivers/cip/fax/tests/tiff_peer.h"

namespace fax {
namespace {

using testing::DecodeT4;
using testing::EncodeT4;
using testing::Page;

const std::string kEol = "000000000001";
const std::string kWhite1728 = "010011011" "00110101";

// The bits written since the writer was cleared.
std::string BitString(const BitWriter& written) {
  BitWriter bits = written;
  const std::size_t count = bits.BitCount();
  bits.PadToOctet();
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += ((bits.Octets()[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
  return out;
}

std::vector<std::uint8_t> FromBitString(const std::string& text) {
  std::vector<std::uint8_t> out((text.size() + 7) / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
  }
  return out;
}

std::string Repeat(const std::string& text, int times) {
  std::string out;
  while (times-- > 0) out += text;
  return out;
}

// Runs of one line through the MH coder, the codes read back as a bit string.
std::string MhBits(std::initializer_list<std::pair<int, int>> runs) {
  T4Encoder encoder;
  encoder.StartPage(T4Coding::kMh, false, 0);
  for (auto [colour, run] : runs) encoder.PutRun(colour, run);
  return BitString(encoder.Bits());
}

TEST(T4Coding, RunCodesOfTheT4Tables) {
  EXPECT_EQ(MhBits({{kWhite, 1728}}), kWhite1728);
  EXPECT_EQ(MhBits({{kWhite, 0}, {kBlack, 64}}), "00110101" "0000001111" "0000110111");
  EXPECT_EQ(MhBits({{kWhite, 1729}}), "");  // outside 0 to 1728: nothing written
  EXPECT_EQ(MhBits({{kWhite, 1000}, {kWhite, 728}}),  // same colour twice: a black run of 0 between
            "011010100" "00101001" "0000110111" "011001100" "0101000");
}

TEST(T4Coding, LineEndFillsToTheMinimumBits) {
  T4Encoder encoder;
  encoder.StartPage(T4Coding::kMh, false, 192);  // 20 ms at 9600 bit/s
  encoder.WhiteLine();
  EXPECT_EQ(BitString(encoder.Bits()), kWhite1728 + std::string(163, '0') + kEol);
}

// The bits behind each EOL of an MR stream: 1 before a one-dimensional line.
std::string MrTags(const std::vector<std::uint8_t>& stream) {
  std::string tags;
  int zeros = 0;
  for (std::size_t i = 0; i + 1 < stream.size() * 8; ++i) {
    const int bit = (stream[i / 8] >> (7 - i % 8)) & 1;
    if (bit && zeros > 10) {
      tags += ((stream[(i + 1) / 8] >> (7 - (i + 1) % 8)) & 1) ? '1' : '0';
      ++i;
      zeros = 0;
    } else {
      zeros = bit ? 0 : zeros + 1;
    }
  }
  return tags;
}

TEST(T4Coding, MrCodesEveryKthLineOneDimensionally) {
  // The page EOL, five lines, the tail's two white lines and RTC.
  EXPECT_EQ(MrTags(EncodeT4(testing::WhitePage(5), T4Coding::kMr, /*fine=*/true)),
            "1" "0001" "0" "1" "1" "111111");
  EXPECT_EQ(MrTags(EncodeT4(testing::WhitePage(5), T4Coding::kMr, /*fine=*/false)),
            "1" "01010" "1" "1" "111111");
}

TEST(T4Coding, LineLikeItsReferenceIsVerticalZeroCodes) {
  T4Encoder encoder;
  encoder.StartPage(T4Coding::kMmr, false, 0);
  for (int line = 0; line < 2; ++line) {
    encoder.PutRun(kWhite, 100);
    encoder.PutRun(kBlack, 100);
    encoder.PutRun(kWhite, 1528);
    encoder.EndLine();
    if (line == 0) encoder.Bits().Clear();
  }
  EXPECT_EQ(BitString(encoder.Bits()), "111");  // two changing elements and the line end
}

TEST(T4Coding, MhPageTailIsNineEolsInARow) {
  const auto stream = EncodeT4(testing::WhitePage(1), T4Coding::kMh, false);
  EXPECT_EQ(BitString([&] {
              BitWriter bits;
              for (auto octet : stream) bits.Put(octet, 8);
              return bits;
            }()).substr(0, 12 + 17 + 9 * 12),
            kEol + kWhite1728 + Repeat(kEol, 9));
}

struct PageCase {
  const char* name;
  Page (*make)(int rows);
};

const PageCase kPages[] = {
    {"white", testing::WhitePage}, {"halftone", testing::HalftonePage}, {"dither", testing::DitherPage}};
const T4Coding kCodings[] = {T4Coding::kMh, T4Coding::kMr, T4Coding::kMmr};

using testing::WithTail;

TEST(T4Coding, OurStreamsDecodeInOursWithEverySymbolSize) {
  for (const auto& page_case : kPages) {
    const Page page = page_case.make(40);
    for (T4Coding coding : kCodings) {
      const auto stream = EncodeT4(page, coding, true, 192);
      for (int symbol_bits = 2; symbol_bits <= 8; ++symbol_bits) {
        const auto decoded = DecodeT4(stream, coding, symbol_bits);
        SCOPED_TRACE(std::string(page_case.name) + " coding " + std::to_string(int(coding)) +
                     " symbols of " + std::to_string(symbol_bits));
        EXPECT_TRUE(decoded.page_started);
        EXPECT_EQ(decoded.bad_lines, 0);
        EXPECT_TRUE(decoded.page == WithTail(page, coding));
      }
    }
  }
}

class T4WithLibtiff : public ::testing::Test {
 protected:
  static std::vector<std::pair<std::string, Page>> Pages(bool fine) {
    testing::TempFolder folder;
    return {{"white", testing::WhitePage(30)},
            {"halftone", testing::HalftonePage(60)},
            {"dither", testing::DitherPage(60)},
            {"letter", testing::LetterPage(folder.path(), fine)}};
  }
};

TEST_F(T4WithLibtiff, LibtiffDecodesOurStreams) {
  for (bool fine : {false, true}) {
    for (const auto& [name, page] : Pages(fine)) {
      for (T4Coding coding : kCodings) {
        SCOPED_TRACE(name + " coding " + std::to_string(int(coding)) + (fine ? " fine" : " normal"));
        const Page expected = WithTail(page, coding);
        const auto stream = EncodeT4(page, coding, fine, coding == T4Coding::kMh ? 96 : 0);
        EXPECT_TRUE(testing::LibtiffDecode(stream, coding, expected.rows) == expected);
      }
    }
  }
}

TEST_F(T4WithLibtiff, OursDecodesLibtiffStreams) {
  for (bool fine : {false, true}) {
    for (const auto& [name, page] : Pages(fine)) {
      for (T4Coding coding : kCodings) {
        auto raw = testing::LibtiffEncode(page, coding, fine);
        // A TIFF strip ends without RTC; on the line the page ends with it.
        if (coding != T4Coding::kMmr) {
          const auto rtc = FromBitString(coding == T4Coding::kMr ? "0000" + Repeat(kEol + "1", 6) : Repeat(kEol, 6));
          raw.insert(raw.end(), rtc.begin(), rtc.end());
        }
        for (int symbol_bits : {0, 2, 3, 5, 8}) {  // 0: the strip as one buffer
          SCOPED_TRACE(name + " coding " + std::to_string(int(coding)) + " symbols of " +
                       std::to_string(symbol_bits));
          const auto decoded = DecodeT4(raw, coding, symbol_bits);
          EXPECT_EQ(decoded.bad_lines, 0);
          EXPECT_TRUE(decoded.page == page);
        }
      }
    }
  }
}

// Hand-made MH and MR streams with faults: the lines the decoder reports and which are bad.
struct FaultCase {
  const char* name;
  T4Coding coding;
  std::string bits;
  int lines;
  std::string bad;  // per reported line: 'b' bad, '.' good
  int empty_lines;
};

const std::string k1727 = "011000" "00110100";        // make-up 1664, terminating 63
const std::string k1729 = "010011011" "000111";       // make-up 1728, terminating 1
const std::string kInvalid = "00000001000";          // an extended make-up code (run 1792)
const std::string kMrWhite2d = "1";                   // V0 against an all-white reference

const FaultCase kFaults[] = {
    {"good page", T4Coding::kMh, kEol + kWhite1728 + kEol + kWhite1728 + kEol + kEol + kEol, 2, "..", 2},
    {"1727 pixels", T4Coding::kMh, kEol + k1727 + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"1729 pixels", T4Coding::kMh, kEol + k1729 + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"invalid code", T4Coding::kMh, kEol + "0100" + kInvalid + "0111" + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"flipped bit", T4Coding::kMh, kEol + "110011011" "00110101" + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"lost EOL", T4Coding::kMh, kEol + kWhite1728 + kWhite1728 + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"EOL mid-line", T4Coding::kMh, kEol + "010011011" + kEol + kWhite1728 + kEol, 2, "b.", 0},
    {"long fill", T4Coding::kMh, kEol + kWhite1728 + std::string(3000, '0') + kEol, 1, ".", 0},
    {"data before the first EOL", T4Coding::kMh, "1011" + kEol + kWhite1728 + kEol, 1, ".", 0},
    {"2-D against a bad line", T4Coding::kMr,
     kEol + "1" + k1727 + kEol + "0" + kMrWhite2d + kEol + "0" + kMrWhite2d + kEol + "1" + kWhite1728 + kEol + "0",
     4, "bbb.", 0},
};

TEST(T4Coding, DecoderFaultTable) {
  for (const auto& fault : kFaults) {
    SCOPED_TRACE(fault.name);
    const auto decoded = DecodeT4(FromBitString(fault.bits), fault.coding, 8);
    EXPECT_TRUE(decoded.page_started);
    ASSERT_EQ(decoded.page.rows, fault.lines);
    std::string bad;
    for (bool b : decoded.line_bad) bad += b ? 'b' : '.';
    EXPECT_EQ(bad, fault.bad);
    EXPECT_EQ(decoded.empty_lines, fault.empty_lines);
  }
}

// Everything a decoder reports, as text: page starts, and per line its changes and verdicts.
class TraceSink : public T4LineSink {
 public:
  void OnPageStart() override { trace += "start\n"; }
  void OnLine(const T4Line& line) override {
    trace += std::to_string(line.pixels) + (line.bad ? " bad" : "") + (line.empty ? " empty" : "") + ":";
    for (int i = 0; i < line.changes->count; ++i) trace += " " + std::to_string(line.changes->position[i]);
    trace += "\n";
  }
  std::string trace;
};

std::string TraceBitByBit(const std::vector<std::uint8_t>& stream, T4Coding coding) {
  TraceSink sink;
  T4Decoder decoder(sink);
  decoder.StartPage(coding);
  for (std::uint8_t octet : stream) decoder.PutSymbol(0x80, octet);
  return sink.trace + (decoder.Stopped() ? "stopped" : "");
}

std::string TraceInBuffers(const std::vector<std::uint8_t>& stream, T4Coding coding, std::size_t buffer) {
  TraceSink sink;
  T4Decoder decoder(sink);
  decoder.StartPage(coding);
  for (std::size_t at = 0; at < stream.size(); at += buffer) {
    decoder.PutOctets(stream.data() + at, std::min(buffer, stream.size() - at));
  }
  return sink.trace + (decoder.Stopped() ? "stopped" : "");
}

// Lines the table-driven path takes whole (codes, fill, EOL and tag in one pass) as the bit walk
// reads them: lines of one colour, make-up codes chained to the line's end and past it, an EOL
// whose first zero ends the line's last code, and a stream cut mid-line.
struct TrickyLine {
  const char* name;
  T4Coding coding;
  std::string bits;
  std::string trace;  // as TraceSink writes it
};

const std::string kBlack1728 = "00110101" "0000001100101" "0000110111";  // white 0, black 1728
const std::string kMakeUp64 = "11011";
const std::string kExtendedMakeUp2560 = "000000011111";

const TrickyLine kTrickyLines[] = {
    {"black line", T4Coding::kMh, kEol + kBlack1728 + kEol + kWhite1728 + kEol, "start\n1728: 0\n1728:\n"},
    {"make-ups chained to the end", T4Coding::kMh, kEol + "011000" + kMakeUp64 + "00110101" + kEol,
     "start\n1728:\n"},
    {"make-ups past the end", T4Coding::kMh, kEol + "010011011" + kMakeUp64 + "00110101" + kEol + kWhite1728 + kEol,
     "start\n0 bad:\n1728:\n"},
    {"extended make-up 2560", T4Coding::kMh, kEol + kExtendedMakeUp2560 + "00110101" + kEol + kWhite1728 + kEol,
     "start\n0 bad:\n1728:\n"},
    {"EOL sharing the last code's zero", T4Coding::kMh,
     kEol + "011000" "00110010" "10" + "00000000001" + kWhite1728 + kEol, "start\n1728: 1725\n1728:\n"},
    {"line cut short", T4Coding::kMh, kEol + kWhite1728 + kEol + "010011011", "start\n1728:\n"},
    {"MR black line, then V0 V0", T4Coding::kMr, kEol + "1" + kBlack1728 + kEol + "0" + "11" + kEol + "1",
     "start\n1728: 0\n1728: 0\n"},
    {"MMR black line, then V0 V0", T4Coding::kMmr, "001" + kBlack1728 + "11" + kEol + kEol,
     "start\n1728: 0\n1728: 0\n"},
};

TEST(T4Coding, TrickyLinesDecodeInBuffersAsBitByBit) {
  for (const auto& line : kTrickyLines) {
    SCOPED_TRACE(line.name);
    const auto stream = FromBitString(line.bits);
    EXPECT_EQ(TraceBitByBit(stream, line.coding), line.trace);
    for (std::size_t buffer : {std::size_t{1}, std::size_t{9}, stream.size()}) {
      EXPECT_EQ(TraceInBuffers(stream, line.coding, buffer), line.trace) << "buffers of " << buffer;
    }
  }
}

// Whole buffers decode as their bits one by one do: codes split across octets and buffers, fill,
// EOLs at every bit offset (the streams shifted by 0 to 7 bits), faults, and random bits thick
// and thin in ones (zeros before codes that end in an EOL); buffers of fewer than eight octets are
// read an octet at a time, longer ones eight at a time.
TEST(T4Coding, BuffersDecodeAsBitsDo) {
  std::vector<std::pair<std::string, T4Coding>> streams;
  for (const auto& page_case : kPages) {
    for (T4Coding coding : kCodings) {
      const auto page = EncodeT4(page_case.make(12), coding, true, 192);
      std::string bits;
      for (std::uint8_t octet : page) {
        for (int i = 7; i >= 0; --i) bits += (octet >> i) & 1 ? '1' : '0';
      }
      streams.emplace_back(bits, coding);
    }
  }
  for (const auto& fault : kFaults) streams.emplace_back(fault.bits, fault.coding);
  for (const auto& line : kTrickyLines) streams.emplace_back(line.bits, line.coding);
  std::uint32_t seed = 12345;
  for (int one_in : {2, 4, 16}) {
    for (T4Coding coding : kCodings) {
      for (int n = 0; n < 20; ++n) {
        std::string bits = kEol;
        for (int i = 0; i < 600; ++i) {
          seed = seed * 1103515245 + 12345;
          bits += (seed >> 16) % one_in == 0 ? '1' : '0';
        }
        streams.emplace_back(bits, coding);
      }
    }
  }
  for (std::size_t index = 0; index < streams.size(); ++index) {
    const auto& [bits, coding] = streams[index];
    for (int shift = 0; shift < 8; ++shift) {
      const auto stream = FromBitString(std::string(static_cast<std::size_t>(shift), '0') + bits);
      const std::string expected = TraceBitByBit(stream, coding);
      for (std::size_t buffer : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{9},
                                 std::size_t{64}, stream.size()}) {
        SCOPED_TRACE("stream " + std::to_string(index) + " shifted " + std::to_string(shift) + " in buffers of " +
                     std::to_string(buffer));
        ASSERT_EQ(TraceInBuffers(stream, coding, buffer), expected);
      }
    }
  }
}

TEST(T4Coding, MmrStopsAtACodePastTheLineEnd) {
  // Horizontal mode: white 1728, then a black run of 1 past the end.
  const auto decoded = DecodeT4(FromBitString("001" + kWhite1728 + "010" + std::string(100, '1')), T4Coding::kMmr);
  ASSERT_EQ(decoded.page.rows, 1);
  EXPECT_EQ(decoded.bad_lines, 1);
}

}  // namespace
}  // namespace fax

namespace fax {
namespace {

// Netpbm's G3 tools: g3topbm reads our MH; our decoder reads pbmtog3's.
TEST(T4WithNetpbm, MhBothWays) {
  testing::TempFolder folder;
  const Page page = testing::LetterPage(folder.path(), false);
  testing::WriteFile(folder.path() / "ours.g3", EncodeT4(page, T4Coding::kMh, false, 96));
  ASSERT_EQ(testing::RunCommand("g3topbm -quiet < " + (folder.path() / "ours.g3").string() + " > " +
                                (folder.path() / "ours.pbm").string()),
            0);
  EXPECT_TRUE(testing::FromPbm(testing::ReadFile(folder.path() / "ours.pbm")) == page);

  testing::WriteFile(folder.path() / "page.pbm", testing::ToPbm(page));
  ASSERT_EQ(testing::RunCommand("pbmtog3 < " + (folder.path() / "page.pbm").string() + " > " +
                                (folder.path() / "theirs.g3").string()),
            0);
  const auto decoded = DecodeT4(testing::ReadFile(folder.path() / "theirs.g3"), T4Coding::kMh);
  EXPECT_EQ(decoded.bad_lines, 0);
  EXPECT_TRUE(decoded.page == page);
}

}  // namespace
}  // namespace fax
