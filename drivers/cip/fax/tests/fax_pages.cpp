#include "drivers/cip/fax/tests/fax_pages.h"

#include "drivers/cip/fax/sff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

namespace fax::testing {

void Page::AddRows(const Page& more) {
  bits.insert(bits.end(), more.bits.begin(), more.bits.end());
  rows += more.rows;
}

Page WhitePage(int rows) { return Page(rows); }

Page HalftonePage(int rows) {
  Page page(rows);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < kLinePixels; ++x) {
      if (((x / 2) + (r / 2)) % 2) page.Set(r, x);
    }
  }
  return page;
}

Page DitherPage(int rows) {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Page page(rows);
  for (int r = 0; r < rows; ++r) {
    for (int x = 0; x < kLinePixels; ++x) {
      const int level = ((x + r) * 17 / (kLinePixels + rows)) % 17;  // 0 to 16 along the diagonal
      if (kBayer[r % 4][x % 4] < level) page.Set(r, x);
    }
  }
  return page;
}

Page LetterPage(const std::filesystem::path& folder, bool fine) {
  const auto ps = folder / "letter.ps";
  std::ofstream(ps) << "%!PS\n/Helvetica findfont 14 scalefont setfont\n"
                       "/y 780 def\n"
                       "[(Dear reader,) () (This letter travels as a fax page: text, a frame and a rule)"
                       " (coded line by line, 1728 pixels each, at standard and fine resolution.)"
                       " () (Kind regards,) (The fax engine)] {72 y moveto show /y y 20 sub def} forall\n"
                       "3 setlinewidth 60 300 moveto 540 300 lineto stroke\n"
                       "newpath 60 80 480 180 rectstroke\n"
                       "/Times-Bold findfont 40 scalefont setfont 100 150 moveto (T.4 / T.6 / T.85) show\n"
                       "showpage\n";
  const auto tif = folder / "letter.tif";
  const std::string command = std::string("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=tiffg4 -r204x") +
                              (fine ? "196" : "98") + " -g1728x" + (fine ? "2200" : "1100") +
                              " -sOutputFile=" + tif.string() + " " + ps.string();
  EXPECT_EQ(RunCommand(command), 0) << command;
  TIFF* tiff = TIFFOpen(tif.c_str(), "r");
  EXPECT_NE(tiff, nullptr);
  if (!tiff) return Page();
  std::uint32_t width = 0, height = 0;
  std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  EXPECT_EQ(width, static_cast<std::uint32_t>(kLinePixels));
  Page page(static_cast<int>(height));
  for (std::uint32_t r = 0; r < height; ++r) {
    EXPECT_EQ(TIFFReadScanline(tiff, page.Row(static_cast<int>(r)), r, 0), 1);
    if (photometric == PHOTOMETRIC_MINISBLACK) {
      for (int i = 0; i < kRowOctets; ++i) page.Row(static_cast<int>(r))[i] ^= 0xFF;
    }
  }
  TIFFClose(tiff);
  return page;
}

void PagePainter::PutRun(int colour, int run) {
  colour_ = colour;
  if (x_ + run > kLinePixels) ++overlong_lines;
  run = std::min(run, kLinePixels - x_);
  if (colour_ == kBlack) {
    for (int i = 0; i < run; ++i) row_.Set(0, x_ + i);
  }
  x_ += run;
  colour_ ^= 1;
}

void PagePainter::EndLine() {
  page.AddRows(row_);
  row_ = Page(1);
  x_ = 0;
  colour_ = kWhite;
}

Page WithTail(const Page& page, T4Coding coding, bool jbig) {
  Page out = page;
  if (!jbig && coding != T4Coding::kMh) out.AddRows(WhitePage(2));
  return out;
}

void PaintRow(const ChangingElements& changes, std::uint8_t* row) {
  // A one at each change, then each pixel the parity of the changes up to it, word by word.
  if (changes.count == 0) return;
  std::uint64_t words[kLinePixels / 64] = {};
  std::uint64_t ones = 0;  // of the word `word`, kept out of memory while the changes stay in it
  int word = 0;
  for (int i = 0; i < changes.count; ++i) {
    const int at = changes.position[i];
    if (at >= kLinePixels) continue;
    if (at / 64 != word) {
      words[word] ^= ones;
      ones = 0;
      word = at / 64;
    }
    ones ^= std::uint64_t{1} << (63 - at % 64);
  }
  words[word] ^= ones;
  std::uint64_t carry = 0;  // all ones when the last word ended black
  for (std::uint64_t word : words) {
    if (word == 0 && carry == 0) {  // white: the row is already
      row += sizeof word;
      continue;
    }
    for (int shift = 1; shift < 64; shift *= 2) word ^= word >> shift;
    word ^= carry;
    carry = 0 - (word & 1);
    // Pixel 0 into the first octet.
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(row, &word, sizeof word);
    row += sizeof word;
  }
}

void EncodeT4Into(const Page& page, T4Coding coding, bool fine, int min_bits, std::vector<std::uint8_t>& out) {
  T4Encoder encoder;
  out.clear();
  encoder.StartPage(coding, fine, min_bits);
  if (coding != T4Coding::kMmr) encoder.StartPageEol();
  for (int r = 0; r < page.rows; ++r) {
    ForEachRun(page.Row(r), [&](int colour, int run) { encoder.PutRun(colour, run); });
    encoder.EndLine();
    TakeOctets(encoder.Bits(), out);
  }
  encoder.EndPage();
  encoder.Bits().PadToOctet();
  TakeOctets(encoder.Bits(), out);
}

std::vector<std::uint8_t> EncodeT4(const Page& page, T4Coding coding, bool fine, int min_bits) {
  std::vector<std::uint8_t> out;
  out.reserve(static_cast<std::size_t>(page.rows) * kLinePixels / 8);  // about the page's bitmap
  EncodeT4Into(page, coding, fine, min_bits, out);
  return out;
}

void TakeOctets(BitWriter& bits, std::vector<std::uint8_t>& out) {
  out.insert(out.end(), bits.Octets(), bits.Octets() + bits.OctetCount());
  bits.TakeOctets(bits.OctetCount());
}

std::vector<std::uint8_t> WriteSff(const std::vector<Page>& pages, bool fine) {
  auto ring = std::make_unique<PageRing>();
  SffWriter writer(*ring);
  std::vector<std::uint8_t> out;
  for (const Page& page : pages) {
    EXPECT_TRUE(writer.WriteHeader(false, fine, false));
    for (int r = 0; r < page.rows; ++r) {
      ChangingElements changes;
      T4_RowChanges(page.Row(r), changes);
      std::uint8_t coded[2048];
      EXPECT_TRUE(writer.WriteLine(coded, T4_CodeMhLine(changes, coded, sizeof coded), changes.count == 0));
      DrainRing(*ring, out);
    }
  }
  EXPECT_TRUE(writer.WriteHeader(true, fine, false));
  EXPECT_TRUE(writer.Closed());
  DrainRing(*ring, out);
  return out;
}

namespace {

class CollectingSink : public T4LineSink {
 public:
  explicit CollectingSink(DecodedT4& out) : out_(out) {}
  void OnPageStart() override { out_.page_started = true; }
  void OnLine(const T4Line& line) override {
    if (line.empty) {
      ++out_.empty_lines;
      return;
    }
    Page row(1);
    PaintRow(*line.changes, row.Row(0));
    out_.page.AddRows(row);
    out_.line_bad.push_back(line.bad);
    out_.bad_lines += line.bad;
  }

 private:
  DecodedT4& out_;
};

}  // namespace

DecodedT4 DecodeT4(const std::vector<std::uint8_t>& stream, T4Coding coding, int symbol_bits) {
  DecodedT4 result;
  CollectingSink sink(result);
  T4Decoder decoder(sink);
  decoder.StartPage(coding);
  if (symbol_bits == 0) {
    decoder.PutOctets(stream.data(), stream.size());
    return result;
  }
  // The stream as a bit string, cut into symbols of symbol_bits.
  const std::size_t total = stream.size() * 8;
  for (std::size_t at = 0; at < total; at += symbol_bits) {
    unsigned value = 0;
    const int n = static_cast<int>(std::min<std::size_t>(symbol_bits, total - at));
    for (int i = 0; i < n; ++i) {
      const std::size_t bit = at + i;
      value = value << 1 | ((stream[bit / 8] >> (7 - bit % 8)) & 1);
    }
    decoder.PutSymbol(1u << (n - 1), value);
  }
  return result;
}

namespace {

// The application's blocks: Read never crosses from one block into the next.
class BlockSource : public DocumentSource {
 public:
  BlockSource(const std::vector<std::uint8_t>& bytes, std::size_t block) {
    for (std::size_t at = 0; at < bytes.size(); at += block) {
      blocks_.emplace_back(bytes.begin() + static_cast<long>(at),
                           bytes.begin() + static_cast<long>(std::min(bytes.size(), at + block)));
    }
  }
  std::size_t Read(std::uint8_t* out, std::size_t max) override {
    while (index_ < blocks_.size() && at_ == blocks_[index_].size()) {
      ++index_;
      at_ = 0;
    }
    if (index_ == blocks_.size()) return 0;
    const std::size_t n = std::min(max, blocks_[index_].size() - at_);
    std::copy_n(blocks_[index_].data() + at_, n, out);
    at_ += n;
    return n;
  }

 private:
  std::vector<std::vector<std::uint8_t>> blocks_;
  std::size_t index_ = 0;
  std::size_t at_ = 0;
};

}  // namespace

// Reads a document as the page transport does: the opening read, then page after page.
SffPages ReadSff(const std::vector<std::uint8_t>& bytes, std::size_t block) {
  BlockSource source(bytes, block);
  SffReader reader;
  PagePainter opening;
  SffPages result;
  reader.ResetDocument(false);
  int steps = 0;
  while (reader.ReadRecord(source, opening) == 1 && ++steps < 1000000) {}
  result.error = reader.Error();
  result.jpeg = reader.Jpeg();
  EXPECT_EQ(opening.page.rows, 0) << "no line before the first page header is sent";
  while (!result.error && !result.jpeg && !reader.DocumentEnd() && ++steps < 1000000) {
    reader.ResetPage(reader.Fine());
    PagePainter painter;
    std::size_t idle = 0;
    int status;
    while ((status = reader.ReadRecord(source, painter)) == 1 && idle < 5000) idle = painter.page.rows ? 0 : idle + 1;
    if (status == 1) break;  // the stream ran out
    result.error = reader.Error();
    if (painter.page.rows > 0 || !reader.DocumentEnd()) {
      result.pages.push_back(painter.page);
      result.fine.push_back(reader.Fine());
    }
  }
  result.ended = reader.DocumentEnd();
  return result;
}


TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cipfax-XXXXXX").string();
  path_ = mkdtemp(pattern.data());
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

int RunCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> ToPbm(const Page& page) {
  const std::string header = "P4\n1728 " + std::to_string(page.rows) + "\n";
  std::vector<std::uint8_t> out(header.begin(), header.end());
  out.insert(out.end(), page.bits.begin(), page.bits.end());
  return out;
}

Page FromPbm(const std::vector<std::uint8_t>& pbm) {
  std::string text(pbm.begin(), pbm.end());
  std::istringstream in(text);
  std::string magic;
  int width = 0, height = 0;
  in >> magic;
  // Comments may follow the magic number.
  while (in >> std::ws && in.peek() == '#') in.ignore(1 << 20, '\n');
  in >> width >> height;
  in.get();
  EXPECT_EQ(magic, "P4");
  EXPECT_EQ(width, kLinePixels);
  Page page(height);
  in.read(reinterpret_cast<char*>(page.bits.data()), static_cast<std::streamsize>(page.bits.size()));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(page.bits.size()));
  return page;
}

std::vector<Page> SfftobmpPages(const std::filesystem::path& folder, const std::vector<std::uint8_t>& sff) {
  const auto in = folder / "received.sff";
  const auto out = folder / "pages";
  std::filesystem::remove_all(out);  // sfftobmp does not overwrite the pages of an earlier call
  std::filesystem::create_directories(out);
  WriteFile(in, sff);
  const std::string command = "sfftobmp -q -p -r '" + in.string() + "' -o '" + (out / "page").string() + "' >/dev/null 2>&1";
  std::vector<Page> pages;
  if (RunCommand(command) != 0) return pages;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(out)) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) pages.push_back(FromPbm(ReadFile(file)));
  return pages;
}

}  // namespace fax::testing
