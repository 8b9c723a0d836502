// xplinfo [--root DIR] [--wait SECONDS]
// Shows what each controller of the machine's stack reports through the access library: the
// manufacturer, the CAPI and manufacturer versions, the serial number and the controller profile
// with the adapter's Bluetooth address. Waits up to SECONDS (default 10) for the stack device to
// arrive and for its controller to answer. Exits 0 when a controller answered, 1 when none did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "lib/access/zeqxpli.h"
#include "platform/base/byteorder.h"
#include "platform/base/machine.h"

namespace {

constexpr int kStackInterfaceId = 1;  // XPLI_PNP_ID_TO_GUID: the stack device
constexpr DWORD kPollMs = 100;

struct Options {
    std::string root;
    DWORD waitMs = 10000;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--root" && i + 1 < argc) {
            options.root = argv[++i];
        } else if (arg == "--wait" && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long seconds = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || seconds > 3600) {
                return false;
            }
            options.waitMs = static_cast<DWORD>(seconds * 1000);
        } else {
            return false;
        }
    }
    return true;
}

// The devices the access library reported as arrived and not removed since.
class Devices {
public:
    static int Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration*,
                        void* context) {
        if (application == nullptr) {
            static_cast<Devices*>(context)->Note(event, device);
        }
        return 1;  // a removal is never refused
    }
    std::vector<XpliDevice*> Present() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_present;
    }

private:
    void Note(int event, XpliDevice* device) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (event == enXPLI_PNP_DEV_ARRIVAL) {
            m_present.push_back(device);
        } else if (event == enXPLI_PNP_DEV_REMOVED) {
            std::erase(m_present, device);
        }
    }

    std::mutex m_lock;
    std::vector<XpliDevice*> m_present;
};

// What one controller answered; info is the first query's failure (0 when all answered).
struct Report {
    DWORD info = 0;
    char manufacturer[64] = {};
    DWORD version[4] = {};
    char serial[9] = {};
    UCHAR profile[64] = {};
};

Report Ask(XpliDevice* device, DWORD controller) {
    Report r;
    r.info = XPLI_GET_PROFILE(device, r.profile, controller);
    if (r.info == 0) {
        r.info = XPLI_GET_MANUFACTURER(device, r.manufacturer);
    }
    if (r.info == 0) {
        r.info = XPLI_GET_VERSION(device, &r.version[0], &r.version[1], &r.version[2], &r.version[3]);
    }
    if (r.info == 0) {
        r.info = XPLI_GET_SERIAL_NUMBER(device, r.serial);
    }
    r.manufacturer[sizeof r.manufacturer - 1] = '\0';
    r.serial[sizeof r.serial - 1] = '\0';
    return r;
}

// The controller profile: controller count, B channels and global options as CAPI 2.0 has them;
// in the manufacturer-specific part the stack puts the controller's manufacturer identifier and
// the adapter's BD_ADDR (least significant byte first).
constexpr size_t kProfileManufacturerOffset = 44;
constexpr size_t kProfileAddressOffset = 50;

void Print(DWORD controller, const Report& r) {
    const UCHAR* p = r.profile;
    const UCHAR* a = p + kProfileAddressOffset;
    std::printf("controller %u\n", static_cast<unsigned>(controller));
    std::printf("  manufacturer      %s\n", r.manufacturer);
    std::printf("  version           CAPI %u.%u, manufacturer %u.%u\n", static_cast<unsigned>(r.version[0]),
                static_cast<unsigned>(r.version[1]), static_cast<unsigned>(r.version[2]),
                static_cast<unsigned>(r.version[3]));
    std::printf("  serial number     %s\n", r.serial);
    std::printf("  profile           %u controller(s), %u B channel(s), options 0x%08X\n",
                static_cast<unsigned>(zeq::ReadLe16(p)), static_cast<unsigned>(zeq::ReadLe16(p + 2)),
                static_cast<unsigned>(zeq::ReadLe32(p + 4)));
    std::printf("  controller maker  0x%04X\n", static_cast<unsigned>(zeq::ReadLe16(p + kProfileManufacturerOffset)));
    std::printf("  Bluetooth address %02X:%02X:%02X:%02X:%02X:%02X\n", a[5], a[4], a[3], a[2], a[1], a[0]);
}

// Asks every controller of the device until all answered or the time is up; 0 when none did.
int Show(XpliDevice* device, DWORD& waitedMs, DWORD waitMs) {
    Report first = Ask(device, 1);
    while (first.info != 0 && waitedMs < waitMs) {
        Sleep(kPollMs);
        waitedMs += kPollMs;
        first = Ask(device, 1);
    }
    if (first.info != 0) {
        std::printf("controller 1 did not answer (info 0x%04X)\n", static_cast<unsigned>(first.info));
        return 0;
    }
    Print(1, first);
    const DWORD count = zeq::ReadLe16(first.profile);
    int shown = 1;
    for (DWORD controller = 2; controller <= count; ++controller) {
        const Report r = Ask(device, controller);
        if (r.info == 0) {
            Print(controller, r);
            ++shown;
        }
    }
    return shown;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: xplinfo [--root DIR] [--wait SECONDS]\n");
        return 2;
    }
    if (!options.root.empty()) {
        zeq::SetMachineRoot(options.root);
    }
    Devices devices;
    XpliRegistration* registration =
        XPLI_PNP_ADD_IF_GUID(XPLI_PNP_ID_TO_GUID(kStackInterfaceId), Devices::Callback, &devices);
    if (registration == nullptr) {
        std::fprintf(stderr, "xplinfo: the machine's device notifications cannot be had\n");
        return 1;
    }
    DWORD waited = 0;
    while (devices.Present().empty() && waited < options.waitMs) {
        Sleep(kPollMs);
        waited += kPollMs;
    }
    int shown = 0;
    for (XpliDevice* device : devices.Present()) {
        shown += Show(device, waited, options.waitMs);
    }
    XPLI_PNP_REMOVE_IF_GUID(registration);
    if (shown == 0) {
        std::fprintf(stderr, "xplinfo: no controller answered within %u s\n",
                     static_cast<unsigned>(options.waitMs / 1000));
        return 1;
    }
    return 0;
}
