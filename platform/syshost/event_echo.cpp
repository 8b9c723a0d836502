#include "platform/syshost/event_echo.h"

#include <cstdio>

#include "platform/base/codepage.h"
#include "tools/zeqevents/render.h"

namespace zeq::syshost {

std::string EchoLine(const eventlog::EventRecord& record) {
    if (record.eventType != eventlog::kError && record.eventType != eventlog::kWarning) {
        return {};
    }
    std::string text = Utf16ToUtf8(events::Describe(record, events::LanguageIdOf("English")));
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    for (char& c : text) {
        c = c == '\n' ? ' ' : c;
    }
    if (const std::string hint = events::Hint(record); !hint.empty()) {
        text += " " + hint;
    }
    return "syshost: " + Utf16ToUtf8(record.source) + ": " + text;
}

EventEcho::EventEcho()
    : m_watch([](const eventlog::EventRecord& record) {
          if (const std::string line = EchoLine(record); !line.empty()) {
              std::fprintf(stderr, "%s\n", line.c_str());
          }
      }) {}

}  // namespace zeq::syshost
