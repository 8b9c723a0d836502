// zeqreg [--root DIR] [--user SID] query|set|delete|export|import ...
// Works on the hive files of a machine directly, as the machine's SYSTEM account. `set` and
// `import` create the machine when it does not exist yet (and say so); the other commands refuse
// a machine that does not exist.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/machine.h"
#include "platform/base/machine_settings.h"
#include "platform/registry/principals.h"
#include "platform/registry/regedit4.h"
#include "platform/registry/registry.h"

namespace {

using namespace zeq::reg;
using zeq::Utf16ToUtf8;
using zeq::Utf8ToUtf16;

constexpr const char* kUsage =
    "usage: zeqreg [--root DIR] [--user SID] COMMAND ...\n"
    "Shows and seeds the registry of a machine in REGEDIT4 text, working on its hive files as\n"
    "the machine's SYSTEM account (the owner of DIR/registry, or root).\n"
    "  --root DIR                  the machine (default: $ZEQ_ROOT, else\n"
    "                              ~/.local/share/zeqbt/machine)\n"
    "  --user SID                  whose hive HKEY_CURRENT_USER is\n"
    "  -h, --help                  this text\n"
    "Commands (set and import create the machine when it does not exist yet):\n"
    "  query KEY [NAME]            the key's values and subkeys, or one value\n"
    "  set KEY NAME TYPE [DATA...] TYPE: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ (one DATA per\n"
    "                              string), REG_DWORD (a number), REG_BINARY, REG_NONE or a\n"
    "                              type number (hex bytes: 01,02,ff); NAME \"\" is the default\n"
    "  delete KEY [NAME]           a value, or the key with everything below it\n"
    "  export KEY [FILE]           REGEDIT4 text of the key and everything below it\n"
    "  import FILE                 REGEDIT4 text ('-': standard input)\n"
    "KEY: HKEY_LOCAL_MACHINE\\... (HKLM), HKEY_USERS\\<sid>\\... (HKU), HKEY_CURRENT_USER\\...\n"
    "(HKCU: the hive of --user, SYSTEM's by default)\n"
    "Exit codes: 0 done, 1 failed, 2 a usage error.\n";

struct Tool {
    bool mayCreate = false;  // the command makes a machine that does not exist yet
    Registry registry{zeq::MachineRoot()};
    Sid user = SystemSid();
    unsigned codePage = zeq::AnsiCodePage(zeq::LoadMachineSettings());
};

int Fail(const std::string& why) {
    std::cerr << "zeqreg: " << why << "\n";
    return 1;
}

int Failed(const std::string& what, Status status) {
    return Fail(what + ": " + StatusName(status));
}

// A command line that is not one: what is wrong, and the usage, on standard error.
int UsageError(const std::string& why) {
    std::cerr << "zeqreg: " << why << "\n" << kUsage;
    return 2;
}

// The machine of MachineRoot(), made where the command may make it; false (said) when it does
// not exist and the command only reads or removes. Commands call it once their arguments are
// known to be good.
bool Ready(const Tool& tool) {
    const std::string root = zeq::MachineRoot().string();
    const bool existed = zeq::MachineExists();
    if (!existed && !tool.mayCreate) {
        Fail("there is no machine at " + root + " (--root DIR or ZEQ_ROOT names one)");
        return false;
    }
    std::string error;
    if (!EnsureMachine(&error)) {
        Fail(error);
        return false;
    }
    if (!existed) {
        std::cerr << "zeqreg: created the machine at " << root << "\n";
    }
    return true;
}

// The hive, path and full name (long root name, stored spelling) of an existing key.
struct KeyArg {
    std::shared_ptr<Hive> hive;
    std::u16string path;
    std::u16string name;
    KeyId id = 0;
};

Status ResolveKey(Tool& tool, const std::string& arg, KeyArg& out) {
    Status status = tool.registry.Resolve(Utf8ToUtf16(arg), tool.user, out.hive, out.path, &out.name);
    if (status == Status::Ok) {
        status = out.hive->OpenKey(out.hive->Root(), out.path, Access{}, out.id);
    }
    std::u16string stored;
    if (status == Status::Ok) {
        status = out.hive->KeyPath(out.id, stored);
    }
    if (status == Status::Ok && !stored.empty()) {
        out.name += u"\\" + stored;
    }
    return status;
}

// Terminal text: the REGEDIT4 rendering (code page, or UTF-8 after a byte-order mark) in UTF-8
// with plain line ends.
std::string ForTerminal(const std::string& regedit4, unsigned codePage) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    std::string text = regedit4.starts_with(kUtf8Bom)
                           ? regedit4.substr(kUtf8Bom.size())
                           : zeq::Utf16ToUtf8(zeq::CodePageToUtf16(
                                 zeq::CodePageFromNumber(codePage).value_or(
                                     zeq::CodePage::Windows1252),
                                 regedit4));
    std::erase(text, '\r');
    return text;
}

int Query(Tool& tool, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("query takes KEY [NAME]");
    }
    if (!Ready(tool)) {
        return 1;
    }
    KeyArg key;
    Status status = ResolveKey(tool, args[0], key);
    if (status != Status::Ok) {
        return Failed(args[0], status);
    }
    const KeyId id = key.id;
    RegFile file;
    file.keys.push_back(RegFileKey{key.name, false, {}});
    if (args.size() == 2) {
        Value value;
        status = key.hive->QueryValue(id, Utf8ToUtf16(args[1]), value);
        if (status != Status::Ok) {
            return Failed(args[1], status);
        }
        file.keys[0].values.push_back(RegFileValue{value.name, false, value.type, value.data});
    } else {
        Value value;
        for (uint32_t i = 0; key.hive->EnumValue(id, i, value) == Status::Ok; ++i) {
            file.keys[0].values.push_back(RegFileValue{value.name, false, value.type, value.data});
        }
    }
    std::string text = ForTerminal(WriteRegedit4(file, tool.codePage), tool.codePage);
    text = text.substr(text.find('['));  // no header on the terminal
    std::cout << text;
    if (args.size() == 1) {
        SubkeyEntry sub;
        for (uint32_t i = 0; key.hive->EnumKey(id, i, sub) == Status::Ok; ++i) {
            std::cout << Utf16ToUtf8(key.name) << "\\" << Utf16ToUtf8(sub.name) << "\n";
        }
    }
    return 0;
}

bool ParseHexBytes(const std::vector<std::string>& args, std::vector<uint8_t>& out) {
    std::string digits;
    for (const std::string& arg : args) {
        for (char c : arg) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                digits += c;
            } else if (c != ',' && c != ' ' && c != ':') {
                return false;
            }
        }
    }
    if (digits.size() % 2 != 0) {
        return false;
    }
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return true;
}

void AppendUtf16(std::vector<uint8_t>& out, std::u16string_view text) {
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
}

// The type and stored bytes of `set` arguments; false when they do not fit the type.
bool ParseData(const std::string& typeName, const std::vector<std::string>& data, uint32_t& type,
               std::vector<uint8_t>& bytes) {
    const struct {
        const char* name;
        uint32_t type;
    } kTypes[] = {{"REG_NONE", kRegNone},          {"REG_SZ", kRegSz},
                  {"REG_EXPAND_SZ", kRegExpandSz}, {"REG_BINARY", kRegBinary},
                  {"REG_DWORD", kRegDword},        {"REG_DWORD_BIG_ENDIAN", kRegDwordBigEndian},
                  {"REG_MULTI_SZ", kRegMultiSz}};
    bool known = false;
    for (const auto& t : kTypes) {
        if (strcasecmp(typeName.c_str(), t.name) == 0) {
            type = t.type;
            known = true;
        }
    }
    if (!known) {
        char* end = nullptr;
        const unsigned long number = std::strtoul(typeName.c_str(), &end, 0);
        if (typeName.empty() || *end != '\0' || number > UINT32_MAX) {
            return false;
        }
        type = uint32_t(number);
    }
    if (type == kRegSz || type == kRegExpandSz) {
        if (data.size() != 1) {
            return false;
        }
        AppendUtf16(bytes, Utf8ToUtf16(data[0]));
        AppendUtf16(bytes, std::u16string(1, u'\0'));
    } else if (type == kRegMultiSz) {
        for (const std::string& s : data) {
            AppendUtf16(bytes, Utf8ToUtf16(s));
            AppendUtf16(bytes, std::u16string(1, u'\0'));
        }
        AppendUtf16(bytes, std::u16string(1, u'\0'));
    } else if (type == kRegDword || type == kRegDwordBigEndian) {
        char* end = nullptr;
        const unsigned long long v =
            data.size() == 1 ? std::strtoull(data[0].c_str(), &end, 0) : ~0ull;
        if (data.size() != 1 || data[0].empty() || *end != '\0' || v > UINT32_MAX) {
            return false;
        }
        const bool big = type == kRegDwordBigEndian;
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(uint8_t(v >> (8 * (big ? 3 - i : i))));
        }
    } else {
        return ParseHexBytes(data, bytes);
    }
    return true;
}

int Set(Tool& tool, const std::vector<std::string>& args) {
    if (args.size() < 3) {
        return UsageError("set takes KEY NAME TYPE [DATA...]");
    }
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (!ParseData(args[2], {args.begin() + 3, args.end()}, type, bytes)) {
        return UsageError("data do not fit type " + args[2]);
    }
    if (!Ready(tool)) {
        return 1;
    }
    std::shared_ptr<Hive> hive;
    std::u16string path;
    CreateResult created;
    Status status = tool.registry.Resolve(Utf8ToUtf16(args[0]), tool.user, hive, path);
    if (status == Status::Ok) {
        status = hive->CreateKey(hive->Root(), path, CreateOptions{}, created);
    }
    if (status == Status::Ok) {
        status = hive->SetValue(created.key, Utf8ToUtf16(args[1]), type, bytes);
    }
    return status == Status::Ok ? 0 : Failed(args[0], status);
}

int Delete(Tool& tool, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("delete takes KEY [NAME]");
    }
    if (!Ready(tool)) {
        return 1;
    }
    KeyArg key;
    Status status = ResolveKey(tool, args[0], key);
    if (status == Status::Ok && args.size() == 2) {
        status = key.hive->DeleteValue(key.id, Utf8ToUtf16(args[1]));
    } else if (status == Status::Ok) {
        status = key.id == key.hive->Root() ? Status::CannotDelete : key.hive->DeleteTree(key.id);
    }
    return status == Status::Ok ? 0 : Failed(args.back(), status);
}

int Export(Tool& tool, const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) {
        return UsageError("export takes KEY [FILE]");
    }
    if (!Ready(tool)) {
        return 1;
    }
    KeyArg key;
    RegFile file;
    Status status = ResolveKey(tool, args[0], key);
    if (status == Status::Ok) {
        status = ReadTree(*key.hive, key.id, key.name, file);
    }
    if (status != Status::Ok) {
        return Failed(args[0], status);
    }
    std::vector<std::string> lossy;
    const std::string text = WriteRegedit4(file, tool.codePage, &lossy);
    for (const std::string& name : lossy) {
        std::cerr << "zeqreg: not exact in code page " << tool.codePage << ": " << name << "\n";
    }
    if (args.size() == 1) {
        std::cout << text;
        return std::cout.good() ? 0 : 1;
    }
    std::ofstream out(args[1], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return out ? 0 : Fail("cannot write " + args[1]);
}

int Import(Tool& tool, const std::vector<std::string>& args) {
    if (args.size() != 1) {
        return UsageError("import takes FILE");
    }
    std::string text;
    if (args[0] == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
    } else {
        std::ifstream in(args[0], std::ios::binary);
        if (!in) {
            return Fail("cannot read " + args[0]);
        }
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    RegFile file;
    std::string error;
    if (!ParseRegedit4(text, tool.codePage, file, error)) {
        return Fail(args[0] + ": " + error);
    }
    if (!Ready(tool)) {
        return 1;
    }
    const Status status = ApplyRegFile(
        file,
        [&](std::u16string_view name, std::shared_ptr<Hive>& hive, std::u16string& rest) {
            return tool.registry.Resolve(name, tool.user, hive, rest);
        },
        error);
    return status == Status::Ok ? 0 : Fail(args[0] + ": " + error);
}

using Command = int (*)(Tool&, const std::vector<std::string>&);

struct Known {
    const char* name;
    Command run;
    bool creates;  // makes a machine that does not exist yet
};

constexpr Known kCommands[] = {{"query", Query, false},
                               {"set", Set, true},
                               {"delete", Delete, false},
                               {"export", Export, false},
                               {"import", Import, true}};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string userArg;
    while (!args.empty() && (args[0] == "--root" || args[0] == "--user")) {
        if (args.size() < 2) {
            return UsageError(args[0] + " wants a value");
        }
        if (args[0] == "--root") {
            zeq::SetMachineRoot(args[1]);
        } else {
            userArg = args[1];
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.empty()) {
        return UsageError("a command is missing");
    }
    const Known* command = std::find_if(std::begin(kCommands), std::end(kCommands),
                                        [&](const Known& known) { return args[0] == known.name; });
    if (command == std::end(kCommands)) {
        return UsageError("unknown command " + args[0]);
    }
    const std::optional<Sid> user = userArg.empty() ? SystemSid() : Sid::Parse(std::string_view(userArg));
    if (!user) {
        return UsageError("not a SID: " + userArg);
    }
    const uid_t system = MachineSystemUid(zeq::MachineRoot());
    if (::geteuid() != 0 && ::geteuid() != system) {
        return Fail("a tool of the machine's SYSTEM account (uid " + std::to_string(system) + ")");
    }
    Tool tool;
    tool.mayCreate = command->creates;
    tool.user = *user;
    args.erase(args.begin());
    return command->run(tool, args);
}
