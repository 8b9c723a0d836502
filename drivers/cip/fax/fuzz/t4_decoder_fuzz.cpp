// The MH, MR and MMR decoders on received bits in symbols of 2 to 8 bits, each line re-coded in
// MH into an SFF stream in the page ring, which must then read back whole; and the same octets
// put as buffers must decode as their bits put one by one.
#include <cstdlib>
#include <memory>
#include <string>

#include "drivers/cip/fax/sff.h"
#include "drivers/cip/fax/fuzz/checked_coder.h"
#include "drivers/cip/fax/t4_coding.h"

namespace {

class SffSink : public fax::T4LineSink {
 public:
  explicit SffSink(fax::PageRing& ring) : writer_(ring) { writer_.WriteHeader(false, false, false); }
  void OnPageStart() override {}
  void OnLine(const fax::T4Line& line) override {
    if (line.empty) return;
    if (line.bad) {
      writer_.WriteBadLine();
      return;
    }
    std::uint8_t coded[1024];
    const std::size_t n = fax::T4_CodeMhLine(*line.changes, coded, sizeof coded);
    if (n == 0) std::abort();  // a line of 1728 pixels always fits
    writer_.WriteLine(coded, n, line.changes->count == 0);
  }
  // False when the ring filled up (the page transport drains it as it goes; here it is not).
  bool End() { return writer_.WriteHeader(true, false, false); }

 private:
  fax::SffWriter writer_;
};

// Everything a decoder reports, as text.
class TraceSink : public fax::T4LineSink {
 public:
  void OnPageStart() override { trace += 'S'; }
  void OnLine(const fax::T4Line& line) override {
    trace += 'L' + std::to_string(line.pixels) + (line.bad ? 'b' : '-') + (line.empty ? 'e' : '-');
    for (int i = 0; i < line.changes->count; ++i) trace += ',' + std::to_string(line.changes->position[i]);
  }
  std::string trace;
};

// The octets put whole (cut in two buffers) must decode as their bits put one by one do.
void CheckBuffersDecodeAsBits(fax::T4Coding coding, const std::uint8_t* data, std::size_t size, std::size_t cut) {
  TraceSink by_bits, by_buffers;
  fax::T4Decoder bit_decoder(by_bits), buffer_decoder(by_buffers);
  bit_decoder.StartPage(coding);
  buffer_decoder.StartPage(coding);
  for (std::size_t i = 0; i < size; ++i) bit_decoder.PutSymbol(0x80, data[i]);
  buffer_decoder.PutOctets(data, cut);
  buffer_decoder.PutOctets(data + cut, size - cut);
  if (by_bits.trace != by_buffers.trace || bit_decoder.Stopped() != buffer_decoder.Stopped()) std::abort();
}

class RingSource : public fax::DocumentSource {
 public:
  explicit RingSource(fax::PageRing& ring) : ring_(ring) {}
  std::size_t Read(std::uint8_t* out, std::size_t max) override { return ring_.Read(out, max); }

 private:
  fax::PageRing& ring_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 4096) return 0;
  auto ring = std::make_unique<fax::PageRing>();
  SffSink sink(*ring);
  fax::T4Decoder decoder(sink);
  const auto coding = static_cast<fax::T4Coding>(data[0] % 3);
  const unsigned size_code = 1u << (1 + (data[0] >> 2) % 7);  // symbols of 2 to 8 bits
  CheckBuffersDecodeAsBits(coding, data + 1, size - 1, data[size - 1] % size);
  decoder.StartPage(coding);
  for (std::size_t i = 1; i < size; ++i) decoder.PutSymbol(size_code, data[i] & (2 * size_code - 1));
  if (!sink.End()) return 0;

  RingSource source(*ring);
  fax::SffReader reader;
  fax::fuzzing::CheckedCoder coder;
  reader.ResetDocument(false);
  // Every call takes an octet or ends a record or a white line; 100 calls an octet are plenty.
  const std::size_t limit = 100 * (ring->Count() + 1);
  bool ended = false;
  for (std::size_t calls = 0; calls < limit && !ended; ++calls) {
    if (reader.ReadRecord(source, coder) == 1) continue;
    if (reader.Error()) std::abort();  // our own stream must read back
    ended = reader.DocumentEnd();
    if (!ended) reader.ResetPage(false);
  }
  if (!ended) std::abort();
  return 0;
}
