// Test pages of 1728-pixel lines and the helpers that move them through the engine's coders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "drivers/cip/fax/byte_ring.h"
#include "drivers/cip/fax/line_coder.h"
#include "drivers/cip/fax/t4_coding.h"

namespace fax::testing {

constexpr int kRowOctets = kLinePixels / 8;

// A bi-level page: rows of 216 octets, the leftmost pixel in the most significant bit, 1 = black.
struct Page {
  int rows = 0;
  std::vector<std::uint8_t> bits;

  explicit Page(int row_count = 0) : rows(row_count), bits(static_cast<std::size_t>(row_count) * kRowOctets) {}
  std::uint8_t* Row(int r) { return bits.data() + static_cast<std::size_t>(r) * kRowOctets; }
  const std::uint8_t* Row(int r) const { return bits.data() + static_cast<std::size_t>(r) * kRowOctets; }
  bool Pixel(int r, int x) const { return (Row(r)[x / 8] >> (7 - x % 8)) & 1; }
  void Set(int r, int x) { Row(r)[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8)); }
  void AddRows(const Page& more);
  bool operator==(const Page&) const = default;
};

Page WhitePage(int rows);
// A 50 % checker of 2 x 2 cells: a run of 2 pixels everywhere, the coders' worst case.
Page HalftonePage(int rows);
// An ordered 4 x 4 dither of a diagonal gradient.
Page DitherPage(int rows);
// A letter rendered by ghostscript (tiffg4) at 204 x 196 (fine) or 204 x 98 dpi, read by libtiff.
Page LetterPage(const std::filesystem::path& folder, bool fine);

// The runs of a row, white first, each as (colour, length).
template <typename PutRun>
void ForEachRun(const std::uint8_t* row, PutRun put_run) {
  ChangingElements changes;
  T4_RowChanges(row, changes);
  int start = 0;
  for (int i = 0; i <= changes.count; ++i) {
    const int end = i < changes.count ? changes.position[i] : kLinePixels;
    put_run(i & 1, end - start);
    start = end;
  }
}

// Paints what a page source sends into a page; counts scan lines whose runs pass pixel 1728.
class PagePainter : public LineCoder {
 public:
  void PutRun(int colour, int run) override;
  void EndLine() override;
  void WhiteLine() override { EndLine(); }

  Page page;
  int overlong_lines = 0;

 private:
  Page row_{1};
  int x_ = 0;
  int colour_ = kWhite;
};

// The page with the lines our coders' page tail adds: two white lines for MR and MMR.
Page WithTail(const Page& page, T4Coding coding, bool jbig = false);

// Paints a decoded line into a white row.
void PaintRow(const ChangingElements& changes, std::uint8_t* row);

// The page coded by our T4Encoder as the page transport does it: EOL first (MH, MR), each line,
// the tail; octets most significant bit first, the last one padded.
std::vector<std::uint8_t> EncodeT4(const Page& page, T4Coding coding, bool fine, int min_bits = 0);
// The same into `out`, which is cleared first and keeps its capacity (a benchmark reuses it).
void EncodeT4Into(const Page& page, T4Coding coding, bool fine, int min_bits, std::vector<std::uint8_t>& out);

// Lines our T4Decoder reports for a stream, fed in symbols of `symbol_bits` (most significant
// bit first) or, for 0, as one buffer, with the counts the page transport would keep.
struct DecodedT4 {
  Page page;
  int bad_lines = 0;
  int empty_lines = 0;
  bool page_started = false;
  std::vector<bool> line_bad;
};
DecodedT4 DecodeT4(const std::vector<std::uint8_t>& stream, T4Coding coding, int symbol_bits = 8);

// A folder of the test's own, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command line; returns its exit status.
int RunCommand(const std::string& command);
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The pages of an SFF document as our reader sends them (the opening read, then page after
// page), the document given to it in blocks of `block` octets.
struct SffPages {
  std::vector<Page> pages;
  int error = 0;
  bool jpeg = false;
  bool ended = false;
  std::vector<bool> fine;
};
SffPages ReadSff(const std::vector<std::uint8_t>& bytes, std::size_t block = 512);

// Moves the complete octets a coder wrote onto the end of `out`.
void TakeOctets(BitWriter& bits, std::vector<std::uint8_t>& out);

// Moves what a ring holds onto the end of `out`.
template <std::size_t Size>
void DrainRing(ByteRing<Size>& ring, std::vector<std::uint8_t>& out) {
  std::uint8_t chunk[4096];
  while (std::size_t n = ring.Read(chunk, sizeof chunk)) out.insert(out.end(), chunk, chunk + n);
}

// An SFF document of the pages as our writer streams it, each line re-coded in MH.
std::vector<std::uint8_t> WriteSff(const std::vector<Page>& pages, bool fine);

// An SFF document read by sfftobmp into pages (each PBM read back); empty on failure.
std::vector<Page> SfftobmpPages(const std::filesystem::path& folder, const std::vector<std::uint8_t>& sff);

// Netpbm's raw PBM (P4) of a page, and back.
std::vector<std::uint8_t> ToPbm(const Page& page);
Page FromPbm(const std::vector<std::uint8_t>& pbm);

}  // namespace fax::testing
