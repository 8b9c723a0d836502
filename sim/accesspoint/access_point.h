#pragma once
// The simulated ISDN access point's side of a CIP connection: every payload the CIP core sends
// is one CAPI message (a DATA_B3 message's data right behind it), and every payload the access
// point sends back is one too. Besides CAPI 2.0 messages the access point serves the core's
// management messages (command 0x20: registration, release and the description of its
// controllers) and the maker's controller query (MANUFACTURER class 0, function 9).
//
// In process for the CIP core's tests; `vaccesspoint` runs it on a machine of its own.
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zeq::accesspoint {

using Bytes = std::vector<uint8_t>;

struct Options {
    uint32_t controllers = 2;  // 1 or 2
    bool fax = false;           // the controllers do fax G3 themselves
    bool dtmf = false;          // and DTMF
    std::string manufacturer = "zeq access point";
    std::string serial = "0004711";  // at most 8 characters
    uint32_t version[4] = {2, 0, 0x31, 0x14};  // CAPI major, minor, maker major, minor
};

// Why a payload was not taken.
enum class Refusal : uint8_t { kNone, kMalformed, kUnknownCommand };

class AccessPoint {
public:
    explicit AccessPoint(Options options);

    // One payload from the core; kNone when it was taken (and perhaps answered).
    Refusal Receive(const uint8_t* payload, size_t size);
    // The payloads to send to the core, oldest first; taken with the call.
    std::deque<Bytes> TakeOutput();

    // A function 7 indication, as the access point sends it now and then; the core answers it
    // unless the stack told it not to.
    void IndicateFunction7();
    // Function 7 answers and profile statuses (function 0x80) the core sent.
    uint32_t Function7Answers() const { return m_function7Answers; }
    const std::vector<Bytes>& ProfileStatuses() const { return m_profileStatuses; }
    // The applications registered now: remote ApplID → {maximum data blocks, data length}.
    const std::map<uint16_t, std::pair<uint16_t, uint16_t>>& Applications() const {
        return m_applications;
    }
    uint32_t Dropped() const { return m_dropped; }

    // The CAPI profile of controller n (from 1), 64 bytes.
    Bytes Profile(uint32_t controller) const;

private:
    void OnManagement(const uint8_t* m, size_t size);
    void OnManufacturer(const uint8_t* m, size_t size);
    void Send(Bytes message);
    // A management confirmation of the request: the function, the info, the results behind.
    void Confirm(const uint8_t* request, uint16_t applId, uint16_t info, const Bytes& results);

    Options m_options;
    std::deque<Bytes> m_output;
    std::map<uint16_t, std::pair<uint16_t, uint16_t>> m_applications;
    uint16_t m_nextApplId = 1;
    uint16_t m_messageNumber = 0;
    uint32_t m_function7Answers = 0;
    std::vector<Bytes> m_profileStatuses;
    uint32_t m_dropped = 0;
};

}  // namespace zeq::accesspoint
