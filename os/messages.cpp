// The driver's message table: the texts of each language are a message file in that language's
// ANSI code page (os/messages/*.mc), read once into UTF-16 when a text is first asked for.
#include "os/messages.h"

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/codepage.h"

// Turns the embedded message files into UTF-16 tables and finds a text by message id. FindMessage
// reduces the language id to its primary part and asks Find, whose first call makes Tables run
// Parse over each entry of kFiles. The tables stay unchanged after that, so a returned pointer
// remains valid as long as they exist.
#define ZEQ_MESSAGE_FILE(language)                       \
    extern const unsigned char kMessageFile_##language[]; \
    extern const std::size_t kMessageFileSize_##language;
ZEQ_MESSAGE_FILE(english)
ZEQ_MESSAGE_FILE(german)
ZEQ_MESSAGE_FILE(french)
ZEQ_MESSAGE_FILE(spanish)
ZEQ_MESSAGE_FILE(italian)
ZEQ_MESSAGE_FILE(dutch)
ZEQ_MESSAGE_FILE(polish)
#undef ZEQ_MESSAGE_FILE

namespace {

using zeq::CodePage;

// Primary language ids (the low 10 bits of a language id).
constexpr USHORT kPrimaryEnglish = 0x09;
constexpr USHORT kPrimaryLanguageMask = 0x3FF;

struct MessageFile {
    USHORT primaryLanguage;
    CodePage codePage;
    const unsigned char* bytes;
    // Bound to the extern object without reading it, so kFiles does not depend on the order in
    // which source files are initialised.
    const std::size_t& size;
};

const MessageFile kFiles[] = {
    {kPrimaryEnglish, CodePage::Windows1252, kMessageFile_english, kMessageFileSize_english},
    {0x07, CodePage::Windows1252, kMessageFile_german, kMessageFileSize_german},
    {0x0C, CodePage::Windows1252, kMessageFile_french, kMessageFileSize_french},
    {0x0A, CodePage::Windows1252, kMessageFile_spanish, kMessageFileSize_spanish},
    {0x10, CodePage::Windows1252, kMessageFile_italian, kMessageFileSize_italian},
    {0x13, CodePage::Windows1252, kMessageFile_dutch, kMessageFileSize_dutch},
    {0x15, CodePage::Windows1250, kMessageFile_polish, kMessageFileSize_polish},
};

struct Message {
    ULONG id;
    std::u16string text;
};

struct Table {
    USHORT primaryLanguage;
    std::vector<Message> messages;
};

constexpr std::string_view kIdPrefix = "MessageId=0x";

// A message file: comment lines start with ';'; a message is its "MessageId=0x..." line, its text
// lines, and a line holding a single full stop.
std::vector<Message> Parse(const MessageFile& file) {
    std::vector<Message> messages;
    const std::string_view bytes(reinterpret_cast<const char*>(file.bytes), file.size);
    // Points into messages. push_back runs only while this is null, so a growing vector cannot
    // leave it dangling.
    Message* open = nullptr;
    for (size_t at = 0; at < bytes.size();) {
        // Without a final newline find answers npos, and min cuts the last line at the end of the
        // file.
        const size_t end = std::min(bytes.find('\n', at), bytes.size());
        const std::string_view line = bytes.substr(at, end - at);
        at = end + 1;
        if (open == nullptr) {
            // Outside a message, lines without the prefix are skipped; inside one, even a line
            // starting with ';' is text.
            if (line.substr(0, kIdPrefix.size()) == kIdPrefix) {
                const std::string hex(line.substr(kIdPrefix.size()));
                messages.push_back({static_cast<ULONG>(std::stoul(hex, nullptr, 16)), {}});
                open = &messages.back();
            }
        } else if (line == ".") {
            open = nullptr;
        } else {
            // The split removed the newline, so each line gets its ending back; an empty line adds
            // just "\r\n".
            open->text += zeq::CodePageToUtf16(file.codePage, line) + u"\r\n";
        }
    }
    return messages;
}

const std::vector<Table>& Tables() {
    static const std::vector<Table> tables = [] {
        std::vector<Table> made;
        for (const MessageFile& file : kFiles) {
            made.push_back({file.primaryLanguage, Parse(file)});
        }
        return made;
    }();
    return tables;
}

PCWSTR Find(USHORT primaryLanguage, ULONG id) {
    for (const Table& table : Tables()) {
        if (table.primaryLanguage != primaryLanguage) {
            continue;
        }
        // With duplicate ids in a file the first one wins.
        for (const Message& message : table.messages) {
            if (message.id == id) {
                return reinterpret_cast<PCWSTR>(message.text.c_str());
            }
        }
    }
    return nullptr;
}

}  // namespace

PCWSTR FindMessage(ULONG id, USHORT languageId) {
    // The mask drops the sublanguage: 0x0C07 becomes 0x07 and finds the German table.
    const PCWSTR text = Find(languageId & kPrimaryLanguageMask, id);
    return text != nullptr ? text : Find(kPrimaryEnglish, id);
}
