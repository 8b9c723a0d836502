#include "platform/registry/regedit4.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "platform/base/codepage.h"
#include "platform/registry/names.h"

namespace zeq::reg {
namespace {

constexpr std::u16string_view kHeader = u"REGEDIT4";
constexpr size_t kHexLineWidth = 76;  // where the exporter wraps a hex list, as regedit does

bool IsStringType(uint32_t type) {
    return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view TrimLeft(std::u16string_view s) {
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::u16string_view Trim(std::u16string_view s) {
    s = TrimLeft(s);
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
    return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view s) {
    std::vector<uint8_t> bytes;
    bytes.reserve(s.size() * 2);
    for (char16_t c : s) {
        bytes.push_back(uint8_t(c & 0xFF));
        bytes.push_back(uint8_t(c >> 8));
    }
    return bytes;
}

std::u16string Utf16Units(const std::vector<uint8_t>& data) {
    std::u16string s(data.size() / 2, u'\0');
    for (size_t i = 0; i < s.size(); ++i) {
        s[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return s;
}

CodePage PageOf(unsigned number) {
    return CodePageFromNumber(number).value_or(CodePage::Windows1252);
}

// Code-page bytes of a text; false when a code unit has none (it is written as '?').
bool EncodeCodePage(unsigned codePage, std::u16string_view text, std::string& out) {
    out.resize(text.size());  // one byte per code unit
    const Conversion done = Utf16ToCodePage(PageOf(codePage), text, out);
    out.resize(done.needed);
    return !done.lossy;
}

// Well-formed UTF-8 with at least one sequence of more than one byte: a code-page text that
// happens to read so is unlikely (and the writer never produces one).
bool LooksLikeUtf8(std::string_view text) {
    const bool high = std::any_of(text.begin(), text.end(), [](char c) { return c & 0x80; });
    return high && !Utf8ToUtf16(text, std::span<char16_t>()).lossy;
}

std::u16string DecodeFile(std::string_view text, unsigned codePage) {
    constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
    if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        return Utf8ToUtf16(text.substr(kUtf8Bom.size()));
    }
    return LooksLikeUtf8(text) ? Utf8ToUtf16(text) : CodePageToUtf16(PageOf(codePage), text);
}

class Parser {
public:
    Parser(std::u16string_view text, unsigned codePage) : m_codePage(codePage) {
        while (!text.empty()) {
            const size_t nl = text.find(u'\n');
            std::u16string_view line = text.substr(0, nl);
            if (!line.empty() && line.back() == u'\r') {
                line.remove_suffix(1);
            }
            m_lines.push_back(line);
            text = nl == std::u16string_view::npos ? std::u16string_view() : text.substr(nl + 1);
        }
    }

    bool Parse(RegFile& out) {
        if (!Header()) {
            return false;
        }
        while (m_next < m_lines.size()) {
            const std::u16string_view line = TrimLeft(m_lines[m_next++]);
            if (line.empty() || line.front() == u';') {
                continue;
            }
            if (line.front() == u'[') {
                if (!Key(line, out)) {
                    return false;
                }
            } else if (line.front() == u'"' || line.front() == u'@') {
                if (out.keys.empty() || out.keys.back().remove) {
                    return Fail("a value outside a key");
                }
                RegFileValue value;
                if (!ValueLine(line, value)) {
                    return false;
                }
                out.keys.back().values.push_back(std::move(value));
            } else {
                return Fail("not a key, a value or a comment");
            }
        }
        return true;
    }

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why) {
        m_error = "line " + std::to_string(m_next) + ": " + why;
        return false;
    }

    bool Header() {
        while (m_next < m_lines.size()) {
            std::u16string_view line = Trim(m_lines[m_next++]);
            if (!line.empty() && line.front() == u'\uFEFF') {
                line.remove_prefix(1);
            }
            if (!line.empty()) {
                return line == kHeader || Fail("the file does not start with REGEDIT4");
            }
        }
        return Fail("empty file");
    }

    bool Key(std::u16string_view line, RegFile& out) {
        const size_t close = line.rfind(u']');
        if (close == std::u16string_view::npos) {
            return Fail("a key without ']'");
        }
        std::u16string_view name = line.substr(1, close - 1);
        RegFileKey key;
        if (!name.empty() && name.front() == u'-') {
            key.remove = true;
            name.remove_prefix(1);
        }
        if (name.empty()) {
            return Fail("a key without a name");
        }
        key.name = std::u16string(name);
        out.keys.push_back(std::move(key));
        return true;
    }

    // A quoted text at the start of `s` (which starts with '"'); `s` moves past it.
    bool Quoted(std::u16string_view& s, std::u16string& text) {
        text.clear();
        for (size_t i = 1; i < s.size(); ++i) {
            if (s[i] == u'"') {
                s.remove_prefix(i + 1);
                return true;
            }
            if (s[i] == u'\\' && i + 1 < s.size() && (s[i + 1] == u'\\' || s[i + 1] == u'"')) {
                ++i;
            }
            text.push_back(s[i]);
        }
        return Fail("a text without its closing quote");
    }

    bool ValueLine(std::u16string_view s, RegFileValue& value) {
        if (s.front() == u'@') {
            s.remove_prefix(1);
        } else if (!Quoted(s, value.name)) {
            return false;
        }
        if (value.name.size() > kMaxValueNameLength) {
            return Fail("a value name longer than the registry allows");
        }
        s = TrimLeft(s);
        if (s.empty() || s.front() != u'=') {
            return Fail("a value without '='");
        }
        s = Trim(s.substr(1));
        if (s == u"-") {
            value.remove = true;
            return true;
        }
        if (!s.empty() && s.front() == u'"') {
            std::u16string text;
            if (!Quoted(s, text)) {
                return false;
            }
            if (!Trim(s).empty()) {
                return Fail("text after the closing quote");
            }
            text.push_back(u'\0');
            value.type = kRegSz;
            value.data = Utf16Bytes(text);
            return true;
        }
        if (StartsWithNoCase(s, u"dword:")) {
            return Dword(s.substr(6), value);
        }
        if (StartsWithNoCase(s, u"hex")) {
            return Hex(s.substr(3), value);
        }
        return Fail("unknown value data");
    }

    bool Dword(std::u16string_view digits, RegFileValue& value) {
        if (digits.empty() || digits.size() > 8) {
            return Fail("a dword needs 1 to 8 hex digits");
        }
        uint32_t v = 0;
        for (char16_t c : digits) {
            const int d = HexDigit(c);
            if (d < 0) {
                return Fail("a dword needs 1 to 8 hex digits");
            }
            v = (v << 4) | uint32_t(d);
        }
        value.type = kRegDword;
        value.data = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        return true;
    }

    // "hex:" or "hex(n):" followed by a byte list.
    bool Hex(std::u16string_view s, RegFileValue& value) {
        value.type = kRegBinary;
        if (!s.empty() && s.front() == u'(') {
            const size_t close = s.find(u')');
            if (close == std::u16string_view::npos || close == 1 || close > 9) {
                return Fail("a type in hex(n) needs 1 to 8 hex digits");
            }
            uint32_t type = 0;
            for (char16_t c : s.substr(1, close - 1)) {
                const int d = HexDigit(c);
                if (d < 0) {
                    return Fail("a type in hex(n) needs 1 to 8 hex digits");
                }
                type = (type << 4) | uint32_t(d);
            }
            value.type = type;
            s.remove_prefix(close + 1);
        }
        if (s.empty() || s.front() != u':') {
            return Fail("hex data without ':'");
        }
        std::vector<uint8_t> bytes;
        if (!ByteList(s.substr(1), bytes)) {
            return false;
        }
        value.data = IsStringType(value.type)
                         ? Utf16Bytes(CodePageToUtf16(
                               PageOf(m_codePage),
                               std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                bytes.size())))
                         : std::move(bytes);
        return true;
    }

    // Comma-separated hex bytes; a '\' at the end of a line continues the list on the next.
    bool ByteList(std::u16string_view s, std::vector<uint8_t>& bytes) {
        while (true) {
            s = TrimLeft(s);
            if (s.empty()) {
                return true;
            }
            if (s.front() == u'\\' && Trim(s.substr(1)).empty()) {
                if (m_next >= m_lines.size()) {
                    return Fail("a hex list continued past the end of the file");
                }
                s = m_lines[m_next++];
                continue;
            }
            const int hi = HexDigit(s.front());
            if (hi < 0) {
                return Fail("a hex list holds something that is not a byte");
            }
            int byte = hi;
            s.remove_prefix(1);
            if (!s.empty() && HexDigit(s.front()) >= 0) {
                byte = byte * 16 + HexDigit(s.front());
                s.remove_prefix(1);
            }
            bytes.push_back(uint8_t(byte));
            s = TrimLeft(s);
            if (!s.empty() && s.front() == u',') {
                s.remove_prefix(1);
            } else if (!s.empty() && s.front() != u'\\') {
                return Fail("bytes of a hex list must be separated by commas");
            }
        }
    }

    std::vector<std::u16string_view> m_lines;
    size_t m_next = 0;
    const unsigned m_codePage;
    std::string m_error;
};

// Renders a file in the machine's code page, or in UTF-8 (with a byte-order mark) when
// `utf8` is set. Names and texts that the encoding cannot carry are noted in `lossy`.
class Writer {
public:
    Writer(unsigned codePage, bool utf8, std::vector<std::string>& lossy)
        : m_codePage(codePage), m_utf8(utf8), m_lossy(lossy) {}

    std::string Write(const RegFile& file) {
        m_out = m_utf8 ? "\xEF\xBB\xBFREGEDIT4\r\n" : "REGEDIT4\r\n";
        for (const RegFileKey& key : file.keys) {
            m_out += "\r\n[";
            if (key.remove) {
                m_out += '-';
            }
            m_out += Text(key.name, key.name);
            m_out += "]\r\n";
            for (const RegFileValue& value : key.values) {
                Value(key.name, value);
            }
        }
        m_out += "\r\n";
        return std::move(m_out);
    }

private:
    // Text of the file in its encoding; false when a character does not survive.
    bool Encode(std::u16string_view text, std::string& out) const {
        if (!m_utf8) {
            return EncodeCodePage(m_codePage, text, out);
        }
        out.resize(text.size() * 3);
        const Conversion done = Utf16ToUtf8(text, out);  // unpaired surrogates do not survive
        out.resize(done.needed);
        return !done.lossy;
    }

    std::string Text(std::u16string_view text, std::u16string_view owner) {
        std::string out;
        if (!Encode(text, out)) {
            m_lossy.push_back(Utf16ToUtf8(owner));
        }
        return out;
    }

    std::string Escaped(std::u16string_view text, std::u16string_view owner) {
        std::string out;
        for (char c : Text(text, owner)) {
            if (c == '\\' || c == '"') {
                out += '\\';
            }
            out += c;
        }
        return out;
    }

    // A REG_SZ that "text" carries exactly: one terminating NUL, no other, no line break, every
    // character in the file's encoding.
    bool PlainText(const RegFileValue& value) const {
        if (value.type != kRegSz || value.data.size() < 2 || value.data.size() % 2 != 0) {
            return false;
        }
        const std::u16string text = Utf16Units(value.data);
        if (text.back() != u'\0') {
            return false;
        }
        std::string encoded;
        const std::u16string_view body(text.data(), text.size() - 1);
        return body.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string_view::npos &&
               Encode(body, encoded);
    }

    void Value(std::u16string_view keyName, const RegFileValue& value) {
        const std::u16string owner = std::u16string(keyName) + u"\\" + value.name;
        const size_t lineStart = m_out.size();
        m_out += value.name.empty() ? "@" : "\"" + Escaped(value.name, owner) + "\"";
        m_out += '=';
        if (value.remove) {
            m_out += "-\r\n";
        } else if (PlainText(value)) {
            const std::u16string text = Utf16Units(value.data);
            m_out += "\"" + Escaped(std::u16string_view(text.data(), text.size() - 1), owner) +
                     "\"\r\n";
        } else if (value.type == kRegDword && value.data.size() == 4) {
            char digits[16];
            std::snprintf(digits, sizeof(digits), "dword:%08x",
                          unsigned(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                   unsigned(value.data[3]) << 24));
            m_out += digits;
            m_out += "\r\n";
        } else {
            HexList(value, owner, lineStart);
        }
    }

    // The bytes of a hex list: the string types as code-page bytes, the others as stored.
    std::string HexBytes(const RegFileValue& value, std::u16string_view owner) {
        if (!IsStringType(value.type)) {
            return std::string(value.data.begin(), value.data.end());
        }
        std::string bytes;
        if (!EncodeCodePage(m_codePage, Utf16Units(value.data), bytes) ||
            value.data.size() % 2 != 0) {
            m_lossy.push_back(Utf16ToUtf8(owner));
        }
        return bytes;
    }

    void HexList(const RegFileValue& value, std::u16string_view owner, size_t lineStart) {
        char prefix[24];
        if (value.type == kRegBinary) {
            std::snprintf(prefix, sizeof(prefix), "hex:");
        } else {
            std::snprintf(prefix, sizeof(prefix), "hex(%x):", unsigned(value.type));
        }
        m_out += prefix;
        const std::string bytes = HexBytes(value, owner);
        size_t column = m_out.size() - lineStart;
        for (size_t i = 0; i < bytes.size(); ++i) {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%02x", unsigned(static_cast<unsigned char>(bytes[i])));
            m_out += hex;
            column += 2;
            if (i + 1 < bytes.size()) {
                m_out += ',';
                ++column;
                if (column > kHexLineWidth) {
                    m_out += "\\\r\n  ";
                    column = 2;
                }
            }
        }
        m_out += "\r\n";
    }

    const unsigned m_codePage;
    const bool m_utf8;
    std::vector<std::string>& m_lossy;
    std::string m_out;
};

// Runs fn inside a transaction of every hive in `hives` (from `index` on).
Status InBatches(const std::vector<Hive*>& hives, size_t index, const std::function<Status()>& fn) {
    if (index == hives.size()) {
        return fn();
    }
    return hives[index]->Batch([&] { return InBatches(hives, index + 1, fn); });
}

Status ApplyKey(Hive& hive, const std::u16string& path, const RegFileKey& key) {
    if (key.remove) {
        KeyId id = 0;
        const Status status = hive.OpenKey(hive.Root(), path, Access{}, id);
        return status == Status::NotFound ? Status::Ok
               : status == Status::Ok     ? hive.DeleteTree(id)
                                          : status;
    }
    CreateResult created;
    Status status = hive.CreateKey(hive.Root(), path, CreateOptions{}, created);
    for (size_t i = 0; i < key.values.size() && status == Status::Ok; ++i) {
        const RegFileValue& value = key.values[i];
        if (value.remove) {
            status = hive.DeleteValue(created.key, value.name);
            status = status == Status::NotFound ? Status::Ok : status;
        } else {
            status = hive.SetValue(created.key, value.name, value.type, value.data);
        }
    }
    return status;
}

}  // namespace

bool ParseRegedit4(std::string_view text, unsigned codePage, RegFile& out, std::string& error) {
    const std::u16string decoded = DecodeFile(text, codePage);
    Parser parser(decoded, codePage);
    RegFile file;
    if (!parser.Parse(file)) {
        error = parser.Error();
        return false;
    }
    out = std::move(file);
    return true;
}

std::string WriteRegedit4(const RegFile& file, unsigned codePage, std::vector<std::string>* lossy) {
    std::vector<std::string> notes;
    std::string text = Writer(codePage, false, notes).Write(file);
    // The code page cannot carry everything, or its text would be taken for UTF-8 when read.
    if (!notes.empty() || LooksLikeUtf8(text)) {
        notes.clear();
        text = Writer(codePage, true, notes).Write(file);
    }
    if (lossy) {
        *lossy = std::move(notes);
    }
    return text;
}

Status ReadTree(Hive& hive, KeyId key, std::u16string_view name, RegFile& out) {
    RegFileKey entry;
    entry.name = std::u16string(name);
    Value value;
    Status status = Status::Ok;
    for (uint32_t i = 0; (status = hive.EnumValue(key, i, value)) == Status::Ok; ++i) {
        entry.values.push_back(RegFileValue{std::move(value.name), false, value.type,
                                            std::move(value.data)});
    }
    if (status != Status::NoMoreEntries) {
        return status;
    }
    out.keys.push_back(std::move(entry));
    // All names first: walking a subtree in between would evict the parent's enumeration.
    std::vector<std::u16string> children;
    SubkeyEntry child;
    for (uint32_t i = 0; (status = hive.EnumKey(key, i, child)) == Status::Ok; ++i) {
        children.push_back(std::move(child.name));
    }
    if (status != Status::NoMoreEntries) {
        return status;
    }
    for (const std::u16string& childName : children) {
        KeyId id = 0;
        status = hive.OpenKey(key, childName, Access{}, id);
        if (status == Status::Ok) {
            status = ReadTree(hive, id, std::u16string(name) + u"\\" + childName, out);
        }
        if (status != Status::Ok && status != Status::NotFound) {
            return status;  // a subkey deleted meanwhile is simply not exported
        }
    }
    return Status::Ok;
}

Status ApplyRegFile(const RegFile& file, const HiveResolver& resolve, std::string& error) {
    std::vector<std::shared_ptr<Hive>> hives;
    std::vector<std::u16string> paths;
    std::set<Hive*> distinct;
    for (const RegFileKey& key : file.keys) {
        std::shared_ptr<Hive> hive;
        std::u16string path;
        const Status status = resolve(key.name, hive, path);
        if (status != Status::Ok) {
            error = "cannot reach key " + Utf16ToUtf8(key.name) + ": " + StatusName(status);
            return status;
        }
        if (key.remove && path.empty()) {
            error = "the root key " + Utf16ToUtf8(key.name) + " cannot be deleted";
            return Status::CannotDelete;
        }
        distinct.insert(hive.get());
        hives.push_back(std::move(hive));
        paths.push_back(std::move(path));
    }
    const std::vector<Hive*> batch(distinct.begin(), distinct.end());
    return InBatches(batch, 0, [&] {
        for (size_t i = 0; i < file.keys.size(); ++i) {
            const Status status = ApplyKey(*hives[i], paths[i], file.keys[i]);
            if (status != Status::Ok) {
                error = "key " + Utf16ToUtf8(file.keys[i].name) + ": " + StatusName(status);
                return status;
            }
        }
        return Status::Ok;
    });
}

}  // namespace zeq::reg
