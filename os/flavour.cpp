// WDM flavour detection and what depends on it.
#include "os/flavour.h"

#include <cstring>

#include "os/mem.h"
#include "platform/kernel/requestor.h"

namespace {

LONG volatile g_flavour = kWdmFlavourUnknown;
UCHAR g_major = 0;
UCHAR g_minor = 0;

// WDM minor versions of the older flavours.
constexpr UCHAR kWdmMinor100 = 0x00;
constexpr UCHAR kWdmMinor105 = 0x05;
constexpr UCHAR kWdmMinor110 = 0x10;

// The highest value above `from` for which probe holds, counting up from `from` + 1.
template <typename Probe>
UCHAR HighestAvailable(UCHAR from, Probe probe) {
    UCHAR highest = from;
    while (highest < 0xFF && probe(static_cast<UCHAR>(highest + 1))) {
        ++highest;
    }
    return highest;
}

LONG FlavourOf(UCHAR minor) {
    switch (minor) {
        case kWdmMinor100:
            return 0;
        case kWdmMinor105:
            return 1;
        case kWdmMinor110:
            return 2;
        default:
            return 3;
    }
}

}  // namespace

VOID InitWdmFlavour() {
    InterlockedExchange(&g_flavour, kWdmFlavourUnknown);
}

VOID DetectWdmFlavour() {
    if (g_flavour != kWdmFlavourUnknown) {
        return;
    }
    const UCHAR major =
        HighestAvailable(0, [](UCHAR m) { return IoIsWdmVersionAvailable(m, 0) != FALSE; });
    const UCHAR minor = HighestAvailable(
        0, [major](UCHAR n) { return IoIsWdmVersionAvailable(major, n) != FALSE; });
    g_major = major;
    g_minor = minor;
    InterlockedExchange(&g_flavour, FlavourOf(minor));
}

LONG GetWdmFlavour() {
    DetectWdmFlavour();
    return g_flavour;
}

BOOLEAN IsWin9xWdm() {
    const LONG flavour = GetWdmFlavour();
    return flavour == 0 || flavour == 1;
}

BOOLEAN IsWdmFlavour3() {
    return GetWdmFlavour() == 3;
}

VOID GetWdmVersion(PUCHAR major, PUCHAR minor) {
    DetectWdmFlavour();
    *major = g_major;
    *minor = g_minor;
}

PCWSTR ClassRegistryPath() {
    return IsWin9xWdm() ? u"SYSTEM\\CurrentControlSet\\Services\\Class"
                        : u"SYSTEM\\CurrentControlSet\\Control\\Class";
}

PCWSTR EnumRegistryPath() {
    return IsWin9xWdm() ? u"Enum" : u"SYSTEM\\CurrentControlSet\\Enum";
}

PCHAR GetProcessImageName(ULONG want) {
    if (want != 1 || KeGetCurrentIrql() != PASSIVE_LEVEL || IsWin9xWdm()) {
        return nullptr;
    }
    // There is no process environment block to read here: the I/O manager keeps the image
    // path of the process a request came from (the system host takes it from the opener's
    // credentials), already in the ANSI form the caller gets.
    const char* path = zeq::ProcessImagePath(PsGetCurrentProcess());
    if (path == nullptr) {
        return nullptr;
    }
    const ULONG size = static_cast<ULONG>(std::strlen(path)) + 1;
    auto* copy = static_cast<PCHAR>(MemAlloc(size));
    if (copy != nullptr) {
        CopyBytes(copy, path, size);
    }
    return copy;
}
