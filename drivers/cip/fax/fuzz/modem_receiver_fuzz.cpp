// The modem receivers on received B-channel octets: the first octet picks the receiver, the second
// the block split. Every receive record in the frame ring stays within its 100 octets.
#include <cstdlib>
#include <memory>

#include "drivers/cip/fax/modem_channel.h"

namespace {

struct NullPorts : fax::ModemPorts {
  void PutSymbol(unsigned size_code, unsigned) override {
    if (size_code == 0 || size_code > 128) std::abort();
  }
  void StartOfPage() override {}
  void EndCall(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  NullPorts ports;
  auto channel = std::make_unique<fax::ModemChannel>(ports);
  const auto mode = (data[0] & 0x80) ? fax::ReceiveMode::kTrainingCheck : fax::ReceiveMode::kPageData;
  switch (data[0] % 9) {
    case 0:
      fax::V21_Start(*channel, fax::ModemDirection::kReceive, fax::ReceiveMode::kNone);
      break;
    case 1:
      fax::Tone_Start(*channel, fax::ModemDirection::kReceive);
      break;
    case 2:
      fax::V27ter_StartReceiver(*channel, 2400, mode);
      break;
    case 3:
      fax::V27ter_StartReceiver(*channel, 4800, mode);
      break;
    case 4:
      fax::V29_StartReceiver(*channel, 7200, mode);
      break;
    case 5:
      fax::V29_StartReceiver(*channel, 9600, mode);
      break;
    case 6:
      fax::V17_StartReceiver(*channel, 7200, mode);
      break;
    case 7:
      fax::V17_StartReceiver(*channel, 9600, mode);
      break;
    default:
      fax::Transparent_Start(*channel, fax::ModemDirection::kReceive, fax::ReceiveMode::kPageData);
      break;
  }
  const std::size_t split = data[1] + 1u;
  for (std::size_t offset = 2; offset < size; offset += split) {
    channel->ReceiveSamples(data + offset, std::min(split, size - offset));
  }
  fax::ReceivedFrame frame;
  while (fax::NextReceivedFrame(*channel, frame)) {
    if (frame.count > fax::kHdlcMaxOctets) std::abort();
  }
  return 0;
}
