#pragma once
// REGEDIT4 text: the registration-file format people and other tools use to see and seed a
// registry. Lines end in CR LF; a file starts with "REGEDIT4"; "[key]" opens a key and "[-key]"
// deletes it with everything below; values are "name"="text" (REG_SZ, stored with its NUL),
// @=... (the default value), dword:xxxxxxxx, hex:bytes (REG_BINARY) and hex(n):bytes (type n),
// "name"=- deletes a value. Hex lists continue over lines ending in '\'. Names and texts escape
// '\' and '"' with a backslash.
//
// The file speaks the machine's ANSI code page, and so do the bytes of the string types (1, 2
// and 7) in hex form; the store keeps strings as UTF-16LE. A string value that is not a clean
// NUL-terminated text is written in hex(1) form, so that its exact bytes come back on import.
// The reader also takes UTF-8 files (with or without a byte-order mark); the writer falls back to
// UTF-8 with a byte-order mark when the code page cannot carry a name or text, or when its text
// would read as UTF-8.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/hive.h"

namespace zeq::reg {

struct RegFileValue {
    std::u16string name;
    bool remove = false;
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;  // as the store keeps it

    bool operator==(const RegFileValue&) const = default;
};

struct RegFileKey {
    std::u16string name;  // full name, with its root ("HKEY_LOCAL_MACHINE\SOFTWARE\...")
    bool remove = false;
    std::vector<RegFileValue> values;

    bool operator==(const RegFileKey&) const = default;
};

struct RegFile {
    std::vector<RegFileKey> keys;
};

// Parses a whole file; false with "line N: reason" for the first error (nothing is returned
// then). Outside input: every length is checked, nothing is trusted.
bool ParseRegedit4(std::string_view text, unsigned codePage, RegFile& out, std::string& error);

// Renders REGEDIT4 text. What even then cannot come back exactly (string data in hex form that
// the code page lacks, odd-length string data, unpaired surrogates) is listed in `lossy` (full
// value or key names, UTF-8).
std::string WriteRegedit4(const RegFile& file, unsigned codePage,
                          std::vector<std::string>* lossy = nullptr);

// Reads `key` of `hive` and everything below it (subkeys in enumeration order, values in
// creation order); the key's full name is `name`.
Status ReadTree(Hive& hive, KeyId key, std::u16string_view name, RegFile& out);

// Finds the hive of a full key name and the path below its root (Registry::Resolve).
using HiveResolver =
    std::function<Status(std::u16string_view fullName, std::shared_ptr<Hive>&, std::u16string&)>;

// Applies a parsed file as the machine's SYSTEM account: keys are created, deleted and filled in
// file order, all changes to one hive in one transaction. A hive's root cannot be deleted.
Status ApplyRegFile(const RegFile& file, const HiveResolver& resolve, std::string& error);

}  // namespace zeq::reg
