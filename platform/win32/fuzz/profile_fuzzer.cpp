// Initialisation files are text that people edit: every list and value call must take any bytes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/win32/profile.h"

namespace {

const std::filesystem::path& IniFile() {
    static const std::filesystem::path file = [] {
        char pattern[] = "/tmp/zeq-profile-fuzz-XXXXXX";
        const std::filesystem::path root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root / "drive_c");
        zeq::SetMachineRoot(root);
        std::atexit([] { zeq::test::RemoveMachineFolder(zeq::MachineRoot()); });
        return root / "drive_c" / "fuzz.ini";
    }();
    return file;
}

}  // namespace

// Each input is written over the file (made once per process) and read once by each call: the
// calls parse the whole file, so the buffer size that reaches the cuts of the lists is picked by
// the input's length rather than tried four times over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::ofstream(IniFile(), std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                      static_cast<std::streamsize>(size));
    constexpr DWORD kCuts[] = {64, 7, 2, 1};
    const DWORD cut = kCuts[size % 4];
    char buf[64];
    GetPrivateProfileStringA(nullptr, nullptr, nullptr, buf, cut, "C:\\fuzz.ini");
    GetPrivateProfileStringA("a", nullptr, nullptr, buf, cut, "C:\\fuzz.ini");
    GetPrivateProfileStringA("a", "b", "default", buf, cut, "C:\\fuzz.ini");
    GetPrivateProfileSectionA("a", buf, cut, "C:\\fuzz.ini");
    GetPrivateProfileIntA("a", "n", 0, "C:\\fuzz.ini");
    WritePrivateProfileStringA("a", "b", "c", "C:\\fuzz.ini");
    WritePrivateProfileStringA("a", nullptr, nullptr, "C:\\fuzz.ini");
    return 0;
}
