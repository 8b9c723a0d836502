#pragma once
// A Bluetooth printer on the stack of this process, served as the Hardcopy Cable Replacement
// Profile describes the server side: a control, a data and a notification channel on PSMs of its
// own, a service record (HCRP print, the control PSM in the protocol list, the data PSM in the
// additional one, a name), print data under the credits it grants, and the control requests:
// credit grant, request, return and query, LPT status, the IEEE 1284 id by start offset and
// length, soft and hard reset.
//
// The callbacks run on the stack thread with the stack lock held; the functions below take it.
#include <cstdint>
#include <cstdio>
#include <string>

namespace zeq::sim {

struct PrinterSettings {
    std::string id;               // the IEEE 1284 id text, without its two length octets
    uint8_t status = 0x18;        // the LPT status: selected, no error
    uint32_t creditStep = 16384;  // bytes granted per credit request
    uint64_t stallAfter = 0;      // grant no credit beyond that many bytes (0: no limit)
    uint64_t dropAfter = 0;       // close the channels once that many bytes came (0: never)
    bool busyEveryOther = false;  // answer every other credit request with no credit
    FILE* output = nullptr;       // where print data goes (may be null)
};

// The PSMs and the name of the printer's service.
inline constexpr uint32_t kPrinterControlPsm = 0x1011;
inline constexpr uint32_t kPrinterDataPsm = 0x1013;
inline constexpr uint32_t kPrinterNotificationPsm = 0x1015;
inline constexpr char kPrinterServiceName[] = "Printer";

// Registers the PSMs and the service record; false with a reason.
bool StartPrinter(const PrinterSettings& settings, std::string* error);

// What the printer did so far.
struct PrinterCounts {
    uint64_t printed = 0;
    uint32_t idRequests = 0;
    uint32_t statusRequests = 0;
    uint32_t resets = 0;
    bool dropped = false;
    bool writeFailed = false;
};
PrinterCounts PrinterSoFar();

}  // namespace zeq::sim
