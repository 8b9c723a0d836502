// btmsgdump: decodes one stack message given in hex and prints its fields by name.
//
//   btmsgdump 0e 00 11 00 02 81 03 02 01 01 00 00 01 20
//   echo 0e00110002810302010100000120 | btmsgdump
//
// Hex digits may be separated by spaces, colons or commas; a "0x" prefix is ignored. Exits 0
// when the message decodes, 1 when it does not (the fields decoded so far are printed), 2 for
// bad input.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/stack/msg/btmsg.h"

namespace {

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
    int high = -1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            high < 0) {
            ++i;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) || c == ':' || c == ',') {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            std::fprintf(stderr, "btmsgdump: not a hex digit: '%c'\n", c);
            return false;
        }
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        if (high < 0) {
            high = v;
        } else {
            out->push_back(static_cast<uint8_t>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0) {
        std::fprintf(stderr, "btmsgdump: odd number of hex digits\n");
        return false;
    }
    return true;
}

void PrintStruct(BtStruct s) {
    if (BtMsg_IsEmptyStruct(s)) {
        std::printf("<empty>\n");
        return;
    }
    uint16_t n;
    const uint8_t* contents = Bt_ReadStructLen(s, &n);
    std::printf("%02x:", n);
    bool text = true;
    for (uint16_t i = 0; i < n; ++i) {
        std::printf(" %02x", contents[i]);
        text = text && std::isprint(contents[i]);
    }
    if (text) {
        std::printf("  \"%.*s\"", static_cast<int>(n), reinterpret_cast<const char*>(contents));
    }
    std::printf("\n");
}

void PrintField(void*, const BtMsgField& f) {
    const int indent = 2 + 2 * f.Level;
    const char* name = f.Name ? f.Name : "?";
    if (f.Event == BtMsgFieldEvent::NestedEnd) {
        std::printf("%*s}\n", indent, "");
        return;
    }
    std::printf("%*s%-*s ", indent, "", 34 - indent, name);
    switch (f.Event) {
        case BtMsgFieldEvent::Value:
            switch (f.Kind) {
                case BtKindByte:
                    std::printf("0x%02llx\n", static_cast<unsigned long long>(f.Value));
                    break;
                case BtKindWord:
                    std::printf("0x%04llx (%llu)\n", static_cast<unsigned long long>(f.Value),
                                static_cast<unsigned long long>(f.Value));
                    break;
                case BtKindDword:
                    std::printf("0x%08llx\n", static_cast<unsigned long long>(f.Value));
                    break;
                default:
                    std::printf("0x%016llx\n", static_cast<unsigned long long>(f.Value));
                    break;
            }
            break;
        case BtMsgFieldEvent::Struct:
            PrintStruct(f.Struct);
            break;
        case BtMsgFieldEvent::NestedEmpty:
            std::printf("<empty>\n");
            break;
        case BtMsgFieldEvent::NestedBegin:
            std::printf("%s {\n", f.Layout ? f.Layout : "");
            break;
        case BtMsgFieldEvent::NestedEnd:
            break;
    }
}

constexpr const char* kUsage =
    "usage: btmsgdump [HEX...]\n"
    "Decodes one stack message given in hex (the arguments, or standard input when there are\n"
    "none) and prints its fields by name:\n"
    "  btmsgdump 0e 00 11 00 02 81 03 02 01 01 00 00 01 20\n"
    "  echo 0e00110002810302010100000120 | btmsgdump\n"
    "Hex digits may be separated by spaces, colons or commas; a \"0x\" prefix is ignored.\n"
    "  -h, --help   this text\n"
    "Exit codes: 0 the message decodes, 1 it does not (the fields decoded so far are printed),\n"
    "2 a usage error or input that is no hex.\n";

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    if (argc > 1 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc > 1 && argv[1][0] == '-' && argv[1][1] == '-') {
        std::fprintf(stderr, "btmsgdump: unknown option %s\n%s", argv[1], kUsage);
        return 2;
    }
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            text += argv[i];
            text += ' ';
        }
    } else {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) {
            text.append(buf, n);
        }
    }
    std::vector<uint8_t> message;
    if (!ParseHex(text, &message)) {
        return 2;
    }
    if (message.empty()) {
        std::fprintf(stderr, "btmsgdump: no message given (try --help)\n");
        return 2;
    }

    BtMsgRecord r;
    std::memset(&r, 0, sizeof r);  // a message refused at its header leaves the record as it was
    const BtInfo info = BtMsg_Decode(&r, message.data(), static_cast<uint32_t>(message.size()));
    const char* name = BtMsg_MessageName(&r);
    std::printf("%s  command 0x%02x subcommand 0x%02x\n", name ? name : "(unnamed message)",
                r.Command, r.Subcommand);
    std::printf("  %-32s %u\n", "Length", r.Length);
    std::printf("  %-32s 0x%04x (%u)\n", "ApplID", r.ApplID, r.ApplID);
    std::printf("  %-32s 0x%04x (%u)\n", "Message number", r.MessageNumber, r.MessageNumber);
    if (r.Length != 0) {  // the header was taken
        BtMsg_Visit(&r, PrintField, nullptr);
    }
    if (r.Length != 0 && r.Length < message.size()) {
        std::printf("(%zu bytes after the message ignored)\n", message.size() - r.Length);
    }
    if (info != BT_INFO_SUCCESS) {
        std::printf("decode failed: info 0x%04x\n", info);
        return 1;
    }
    return 0;
}
