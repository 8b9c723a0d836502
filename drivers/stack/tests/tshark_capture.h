#pragma once
// btsnoop captures of H4 packets and tshark's decoding of them, for tests that hold what the
// stack reads or writes against an independent decoder. Captures of H4 packets go to a tshark kept
// running for the test program (tshark_stream.h); other captures get a tshark of their own.
#include <cstdint>
#include <string>
#include <vector>

// btsnoop record flags: bit 0 received (else sent), bit 1 command or event (else data).
inline constexpr uint32_t kBtsnoopSentCommand = 2;
inline constexpr uint32_t kBtsnoopReceivedEvent = 3;

struct CaptureFrame {
    uint32_t Flags;
    std::vector<uint8_t> Packet;  // with its H4 type byte
};

// Has tshark decode the frames: per frame, the first occurrence of each field ("" when the frame has none), or with `every` all of
// them joined by ','. Adds a test failure when tshark does not run.
std::vector<std::vector<std::string>> TsharkFields(const std::vector<CaptureFrame>& frames,
                                                   const std::vector<std::string>& fields,
                                                   bool every = false);
// The same for a capture file that exists.
std::vector<std::vector<std::string>> TsharkCaptureFields(const std::string& capture,
                                                          const std::vector<std::string>& fields,
                                                          bool every = false);
// With tshark options of the caller's (decode-as rules, preferences) before the fields.
std::vector<std::vector<std::string>> TsharkCaptureFields(const std::string& capture,
                                                          const std::string& options,
                                                          const std::vector<std::string>& fields,
                                                          bool every = false);
// The number of frames tshark reads in the capture, or -1 when it found a malformed frame.
long TsharkFrames(const std::string& capture);
// Each frame of the capture as tshark sums it up: its protocol and info columns, one line a frame.
std::string TsharkSummary(const std::string& capture);
