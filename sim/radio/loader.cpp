/*
 * Answers the vendor loader commands of an adapter, from download to flash update. Command splits
 * off the sub-command and either gives the short operational answers or dispatches to the loader's
 * handlers, which reply through m_out. An update depends on order: write the helper to RAM, run
 * it, select and write the image area, verify, confirm, then send sub-command 6. The flags for
 * helper, area, verified and committed carry that progress between commands, and Restart clears
 * them.
 */
#include "sim/radio/loader.h"

#include "platform/base/byteorder.h"
#include "platform/base/trace.h"
#include "sim/radio/helper_image.h"

namespace zeq::radio {
namespace {

const TraceTag kTrace("vradio.loader");

constexpr uint16_t kEvStatus = 0x0000;
constexpr uint16_t kEvMemory = 0x0001;
constexpr uint16_t kEvVersion = 0x0002;
constexpr uint16_t kEvSecondVersion = 0x0003;
constexpr uint16_t kEvParamArea = 0x000E;
constexpr uint8_t kPhaseLoader = 1;
constexpr uint8_t kPhaseHelper = 2;

}  // namespace

Loader::Loader(AdapterMemory& memory, HciOutput& out, std::function<void()> flashCommitted)
    : m_memory(memory), m_out(out), m_flashCommitted(std::move(flashCommitted)) {}

// Back to the loader phase with RAM cleared, so the helper must be downloaded again.
// m_helperVersion may stay, as it is read only while m_helperRunning is set.
void Loader::Restart() {
    m_helperRunning = false;
    m_area = Area::kNone;
    m_verified = false;
    m_committed = false;
    m_memory.ClearRam();
}

void Loader::Status(uint8_t status) {
    const uint8_t phase = m_helperRunning ? kPhaseHelper : kPhaseLoader;
    m_out.SendEvent(VendorEvent(kEvStatus).U8(status).U8(phase).U8(m_helperRunning ? kLoaderReady : 1).Take());
}

// The length goes out as one byte before the text, so the text must stay below 256 characters.
void Loader::VersionText(uint16_t subCode, const std::string& text) {
    m_out.SendEvent(VendorEvent(subCode).U8(static_cast<uint8_t>(text.size())).Text(text, text.size()).Take());
}

void Loader::Operational(LoaderSub sub) {
    // The running firmware answers the version queries; everything else of the loader's
    // protocol is ignored (it never sends the loader's status event).
    if (sub == LoaderSub::kQuery) {
        VersionText(kEvVersion, kFirmwareVersionText);
    } else if (sub == LoaderSub::kSecondQuery) {
        VersionText(kEvSecondVersion, kLoaderVersionText);
    }
}

// An empty command is answered only in loader mode. Each case of the switch returns, so the status
// after it is reached just for sub-commands without a case.
void Loader::Command(std::span<const uint8_t> params, bool loaderMode) {
    if (params.empty()) {
        if (loaderMode) {
            Status(kLoaderBadParameters);
        }
        return;
    }
    const auto sub = static_cast<LoaderSub>(params[0]);
    const std::span<const uint8_t> p = params.subspan(1);
    ZEQ_TRACE(kTrace, "sub-command %u, %zu parameter bytes%s", params[0], p.size(), loaderMode ? "" : " (operational)");
    if (!loaderMode) {
        Operational(sub);
        return;
    }
    switch (sub) {
    case LoaderSub::kQuery:
    case LoaderSub::kStep3:
    case LoaderSub::kStep7:
    case LoaderSub::kStep14:
        // These steps change nothing; they are acknowledged as long as they carry no parameters.
        Status(p.empty() ? kLoaderOk : kLoaderBadParameters);
        return;
    case LoaderSub::kWrite:
        return Write(p);
    case LoaderSub::kRead:
        return Read(p);
    case LoaderSub::kRun:
        return Run(p);
    case LoaderSub::kSecondQuery:
        VersionText(kEvSecondVersion, kLoaderVersionText);
        // A running helper adds its own version and the place of the parameter area to the
        // loader's answer.
        if (m_helperRunning) {
            VersionText(kEvVersion, m_helperVersion);
            m_out.SendEvent(VendorEvent(kEvParamArea).U32(kParamAreaBase).U32(kParamAreaSize).U8(0).Take());
        }
        return;
    case LoaderSub::kStep6:
        return EndOfUpdate();
    case LoaderSub::kVerify:
        return Verify(p);
    case LoaderSub::kSelect:
        return Select(p);
    }
    Status(kLoaderUnknownSub);
}

bool Loader::WritableNow(uint32_t address, uint32_t length) const {
    if (!m_memory.Contains(address, length)) {
        return false;
    }
    if (!m_memory.IsFlash(address, length)) {
        return true;  // RAM
    }
    // Flash is written only by the helper, inside the area selected (and erased) before.
    if (!m_helperRunning) {
        return false;
    }
    // Summed in 64 bits, because a range near the top of the address space would wrap in 32 and
    // seem to end low. With no area selected, both tests below fail and flash stays closed.
    const uint64_t end = uint64_t{address} + length;
    if (m_area == Area::kImage) {
        return end <= uint64_t{kFlashBase} + kImageAreaSize;
    }
    return m_area == Area::kParameters && address >= kParamAreaBase && end <= uint64_t{kParamAreaBase} + kParamAreaSize;
}

// Parameters: length n, then n bytes: a 4-byte address and the data. n = 0 ends a write.
void Loader::Write(std::span<const uint8_t> p) {
    // n = 20 means 21 parameter bytes, of which 16 are data. Lengths 1 to 3 are refused because
    // they cannot hold the address.
    if (p.empty() || size_t{p[0]} + 1 != p.size() || (p[0] != 0 && (p[0] < 4 || p[0] - 4u > kLoaderMaxData))) {
        return Status(kLoaderBadParameters);
    }
    if (p[0] == 0) {
        return Status(kLoaderOk);
    }
    const uint32_t address = ReadLe32(&p[1]);
    const std::span<const uint8_t> data = p.subspan(5);
    if (!WritableNow(address, static_cast<uint32_t>(data.size()))) {
        return Status(kLoaderBadAddress);
    }
    m_memory.Write(address, data);
    if (m_memory.IsFlash(address, static_cast<uint32_t>(data.size()))) {
        // Any flash write, to the parameter area too, makes an earlier check stale: the image must
        // be verified and confirmed again before sub-command 6 commits it.
        m_verified = false;
        m_committed = false;
    }
    Status(kLoaderOk);
}

// Parameters: address (4), length (1). Answer: memory event (status, address, length, data).
void Loader::Read(std::span<const uint8_t> p) {
    std::vector<uint8_t> data;
    uint8_t status = kLoaderOk;
    uint32_t address = 0;
    if (p.size() != 5 || p[4] > kLoaderMaxData) {
        status = kLoaderBadParameters;
    } else {
        address = ReadLe32(p.data());
        if (!m_memory.Read(address, p[4], data)) {
            status = kLoaderBadAddress;
        }
    }
    m_out.SendEvent(VendorEvent(kEvMemory).U8(status).U32(address).U8(static_cast<uint8_t>(data.size())).Bytes(data).Take());
}

// Parameters: start address (4). Runs the helper when RAM there holds one.
void Loader::Run(std::span<const uint8_t> p) {
    if (p.size() != 4) {
        return Status(kLoaderBadParameters);
    }
    const uint32_t start = ReadLe32(p.data());
    const std::span<const uint8_t> image = m_memory.View(start, kHelperSize);
    if (m_helperRunning || image.empty() || !HelperImageValid(image)) {
        ZEQ_TRACE(kTrace, "run at 0x%08X refused", start);
        // A second run while the helper is active is answered as success, but changes neither the
        // helper nor its version text.
        return Status(m_helperRunning ? kLoaderOk : kLoaderNotRunnable);
    }
    m_helperVersion = HelperVersionText(image);
    // Set before Status, so that this answer already reports the helper phase.
    m_helperRunning = true;
    ZEQ_TRACE(kTrace, "helper \"%s\" runs", m_helperVersion.c_str());
    Status(kLoaderOk);
}

// Parameters: CRC (4), first address (4), last address (4) of the flash range.
void Loader::Verify(std::span<const uint8_t> p) {
    if (p.size() != 12) {
        return Status(kLoaderBadParameters);
    }
    const uint32_t crc = ReadLe32(&p[0]);
    const uint32_t first = ReadLe32(&p[4]);
    const uint32_t last = ReadLe32(&p[8]);
    // last is inclusive, hence the + 1: a range of 256 bytes ends at first + 255. The order test
    // comes before the subtraction, which would otherwise wrap.
    if (!m_helperRunning || last < first || !m_memory.IsFlash(first, last - first + 1)) {
        return Status(m_helperRunning ? kLoaderBadAddress : kLoaderNotRunnable);
    }
    const uint32_t actual = ImageChecksum(m_memory.View(first, last - first + 1));
    // Only a match that starts at the flash base counts for the confirm step. A matching range
    // elsewhere still answers kLoaderOk, but clears an earlier verification.
    m_verified = first == kFlashBase && actual == crc;
    ZEQ_TRACE(kTrace, "verify 0x%08X-0x%08X: 0x%08X, expected 0x%08X", first, last, actual, crc);
    Status(actual == crc ? kLoaderOk : kLoaderVerifyFailed);
}

// Parameters: area (1), address (4). 0 erases the image area for writing, 1 confirms a verified
// image, 2 opens the parameter block (at the parameter area's base) for writing.
void Loader::Select(std::span<const uint8_t> p) {
    if (p.size() != 5 || p[0] > 2) {
        return Status(kLoaderBadParameters);
    }
    if (!m_helperRunning) {
        return Status(kLoaderNotRunnable);
    }
    const uint32_t address = ReadLe32(&p[1]);
    switch (p[0]) {
    case 0:
        m_memory.Erase(kFlashBase, kImageAreaSize);
        m_area = Area::kImage;
        m_verified = false;
        m_committed = false;
        break;
    case 1:
        if (!m_verified) {
            return Status(kLoaderVerifyFailed);
        }
        m_committed = true;
        // Closes flash again: further writes there need a new Select.
        m_area = Area::kNone;
        break;
    default:
        if (address != kParamAreaBase) {
            return Status(kLoaderBadAddress);
        }
        m_memory.Erase(kParamBlockAddress, kParamBlockSize);
        m_area = Area::kParameters;
        break;
    }
    Status(kLoaderOk);
}

// Sub-command 6: a step of the download; after a confirmed image, the end of the flash update:
// status, the new firmware's version text, then the restart.
void Loader::EndOfUpdate() {
    Status(kLoaderOk);
    if (m_committed) {
        VersionText(kEvVersion, kFirmwareVersionText);
        // Called last, after the status and version events have been handed to m_out, because it
        // leads to the restart. The version sent is the fixed text, not one read from the written
        // image.
        m_flashCommitted();
    }
}

}  // namespace zeq::radio
