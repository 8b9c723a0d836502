#pragma once
// The adapter's boot loader and RAM helper as they answer vendor command 0xFC00 (one sub-command
// byte, then its parameters). Without a valid flash image the adapter runs the loader: it
// answers with vendor events (0x0000 status: status, phase, readiness 2 once the downloaded
// helper runs; 0x0001 memory data; 0x0002 and 0x0003 version texts; 0x000E parameter area) and
// never with Command Complete. Once the helper runs, it writes and verifies the flash; a
// committed image ends with sub-command 6, after which the adapter restarts from flash.
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/radio/flash_memory.h"
#include "sim/radio/hci_packets.h"

namespace zeq::radio {

inline constexpr uint16_t kOpLoader = 0xFC00;
inline constexpr uint8_t kLoaderReady = 2;       // third byte of the status event: helper ready
inline constexpr size_t kLoaderMaxData = 232;    // data bytes per write or read
inline constexpr char kLoaderVersionText[] = "vradio boot loader 1.0";
inline constexpr char kFirmwareVersionText[] = "vradio firmware 1.0";

enum class LoaderSub : uint8_t {
    kQuery = 0,
    kWrite = 1,
    kRead = 2,
    kStep3 = 3,
    kRun = 4,
    kSecondQuery = 5,
    kStep6 = 6,
    kStep7 = 7,
    kVerify = 8,
    kSelect = 9,
    kStep14 = 14,
};

// Status values of the status and memory events.
enum LoaderStatus : uint8_t {
    kLoaderOk = 0x00,
    kLoaderUnknownSub = 0x01,
    kLoaderBadParameters = 0x12,
    kLoaderBadAddress = 0x13,
    kLoaderNotRunnable = 0x14,
    kLoaderVerifyFailed = 0x15,
};

class Loader {
public:
    // flashCommitted runs when a completed flash update has been confirmed (the adapter then
    // leaves the bus and restarts).
    Loader(AdapterMemory& memory, HciOutput& out, std::function<void()> flashCommitted);

    // Handles one 0xFC00 command's parameters. In operational mode only the queries answer
    // (with version texts); the status event is never sent then.
    void Command(std::span<const uint8_t> params, bool loaderMode);
    // Power cycle: the helper stops, RAM is lost.
    void Restart();
    bool HelperRunning() const { return m_helperRunning; }

private:
    void Operational(LoaderSub sub);
    void Status(uint8_t status);
    void Write(std::span<const uint8_t> p);
    void Read(std::span<const uint8_t> p);
    void Run(std::span<const uint8_t> p);
    void Verify(std::span<const uint8_t> p);
    void Select(std::span<const uint8_t> p);
    void EndOfUpdate();
    void VersionText(uint16_t subCode, const std::string& text);
    bool WritableNow(uint32_t address, uint32_t length) const;

    enum class Area : uint8_t { kNone, kImage, kParameters };
    AdapterMemory& m_memory;
    HciOutput& m_out;
    std::function<void()> m_flashCommitted;
    bool m_helperRunning = false;
    std::string m_helperVersion;
    Area m_area = Area::kNone;
    bool m_verified = false;     // the last verify of the image area matched
    bool m_committed = false;    // area 1 selected after a matching verify
};

}  // namespace zeq::radio
