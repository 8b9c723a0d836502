// The client's ini file is text that people edit: its [Text] sections become overrides whose
// keys name ids and whose values pass through the "$G" and "$O§" macros. Any bytes must give a
// table that answers every id with a text (never null) and error texts for any code.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/ErrorText.h"
#include "client/IniPath.h"
#include "platform/base/machine.h"
#include "platform/base/paths.h"
#include "platform/base/tests/machine_folder.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// The program's ini file on a machine of the fuzzer's own.
const std::filesystem::path& IniFile() {
    static const std::filesystem::path file = [] {
        char pattern[] = "/tmp/zeq-texttable-fuzz-XXXXXX";
        const std::filesystem::path root = ::mkdtemp(pattern);
        zeq::SetMachineRoot(root);
        std::atexit([] { zeq::test::RemoveMachineFolder(zeq::MachineRoot()); });
        const std::string ini = client::ClientIniPath();
        const std::filesystem::path path = zeq::MapWindowsPath(std::u16string(ini.begin(), ini.end())).path;
        std::filesystem::create_directories(path.parent_path());
        return path;
    }();
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // Byte 0 picks language and variant, byte 1 the OS class; the rest is the ini file.
    std::ofstream(IniFile(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    const std::unique_ptr<CTextTable> table(NewTextTable(data[0] % 9, data[0] / 9 % 3, data[1] % 9));
    Check(table != nullptr);
    for (UiTextId id : {0, 1, 3, 4, 5, 7, 12, 100, 319, 418, 474, 475, -1}) {
        Check(table->GetText(id) != nullptr);
    }
    CErrorText error(table.get());
    for (DWORD code : {0x6400u, 0x6429u, 0x64FFu, 0x66FFu, 0x670Du, 0x1234u}) {
        Check(error.GetErrorText(code) != nullptr);
    }
    return 0;
}
