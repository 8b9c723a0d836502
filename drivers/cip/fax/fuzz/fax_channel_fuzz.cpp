// Random octets as received B-channel samples into both channels of the engine, a sending and a
// receiving one, with the core's step and transmit pump between the pieces.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "drivers/cip/fax/cip_callbacks.h"
#include "drivers/cip/fax/fax_engine.h"

namespace {

std::uint8_t block_data[600];
std::uint8_t receive_buffer[2048];

}  // namespace

void Cip_FaxConnected(unsigned) {}
void Cip_FaxEnded(unsigned) {}
const std::uint8_t* Cip_NextTransmitBlock(unsigned, std::uint32_t* length) {
  *length = sizeof block_data;
  return block_data;
}
std::uint8_t* Cip_NextReceiveBuffer(unsigned, std::uint32_t* size) {
  *size = sizeof receive_buffer;
  return receive_buffer;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  fax::Fax_Init();
  // The first octet picks the B3 options, the second the piece size.
  fax::FaxB1Config b1;
  fax::FaxB3Config b3;
  b3.options = (data[0] & 0x0F) << 12 | (data[0] & 0x30) >> 4;
  const std::size_t piece = 1 + data[1] % 255;
  std::memcpy(block_data, data, std::min(size, sizeof block_data));
  fax::Fax_OpenChannel(0, b1, 5, b3, 512, true, 1);
  fax::Fax_SetB3Options(0, data[0] & 0x40 ? 2 : 0);
  fax::Fax_OpenChannel(1, b1, 5, b3, 512, false, 1);
  std::uint8_t out[1024];
  for (std::size_t at = 2; at < size; at += piece) {
    const std::size_t count = std::min(piece, size - at);
    for (unsigned channel = 0; channel < fax::kFaxChannels; ++channel) {
      fax::Fax_ReceiveSamples(channel, data + at, count);
      fax::Fax_Step(channel);
      fax::Fax_MoveReceived(channel);
      fax::Fax_TransmitSamples(channel, out, sizeof out);
    }
  }
  fax::FaxNcpi ncpi;
  for (unsigned channel = 0; channel < fax::kFaxChannels; ++channel) {
    fax::Fax_GetStatus(channel, ncpi, true);
    fax::Fax_AbortChannel(channel);
    while (fax::Fax_CountTeardown(channel)) {
    }
  }
  return 0;
}
