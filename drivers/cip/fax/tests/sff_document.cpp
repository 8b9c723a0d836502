#include "drivers/cip/fax/tests/sff_document.h"

#include "drivers/cip/fax/t4_coding.h"

namespace fax::testing {
namespace {

constexpr std::uint8_t kPageHeader = 254;
constexpr int kMaxWhiteSkip = 37;  // records 217 to 253
constexpr std::size_t kDocumentHeaderLength = 20;
constexpr std::size_t kPageHeaderLength = 18;

void Put16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void PutWhiteLines(std::vector<std::uint8_t>& out, int& count) {
  while (count > 0) {
    const int skip = count < kMaxWhiteSkip ? count : kMaxWhiteSkip;
    out.push_back(static_cast<std::uint8_t>(216 + skip));
    count -= skip;
  }
}

}  // namespace

std::vector<std::uint8_t> WriteSffDocument(const std::vector<SffPage>& pages) {
  std::vector<std::uint8_t> out = {'S', 'f', 'f', 'f', 1, 0};
  Put16(out, 0);  // no user information
  Put16(out, static_cast<unsigned>(pages.size()));
  Put16(out, kDocumentHeaderLength);  // the first page header
  Put32(out, 0);                      // the last page header, below
  Put32(out, 0);                      // the document end, below
  std::size_t previous = 0;
  for (const SffPage& sff_page : pages) {
    const std::size_t header = out.size();
    if (previous != 0) Set32(out, previous + 14, static_cast<std::uint32_t>(header - previous));
    out.insert(out.end(), {kPageHeader, kPageHeaderLength - 2, static_cast<std::uint8_t>(sff_page.fine ? 1 : 0), 0, 0, 0});
    Put16(out, kLinePixels);
    Put16(out, static_cast<unsigned>(sff_page.page.rows));
    Put32(out, previous != 0 ? static_cast<std::uint32_t>(header - previous) : 1);  // 1: the first page
    Put32(out, 1);  // the next page: the last page says 1 until another follows
    int white = 0;
    for (int r = 0; r < sff_page.page.rows; ++r) {
      ChangingElements changes;
      T4_RowChanges(sff_page.page.Row(r), changes);
      if (changes.count == 0) {
        ++white;
        continue;
      }
      PutWhiteLines(out, white);
      std::uint8_t coded[2048];
      const std::size_t count = T4_CodeMhLine(changes, coded, sizeof coded);
      if (count <= 216) {
        out.push_back(static_cast<std::uint8_t>(count));
      } else {
        out.push_back(0);
        Put16(out, static_cast<unsigned>(count));
      }
      out.insert(out.end(), coded, coded + count);
    }
    PutWhiteLines(out, white);
    previous = header;
  }
  Set32(out, 12, static_cast<std::uint32_t>(previous));
  Set32(out, 16, static_cast<std::uint32_t>(out.size()));
  out.insert(out.end(), {kPageHeader, 0});  // the document end
  return out;
}

}  // namespace fax::testing
