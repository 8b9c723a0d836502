#pragma once
// Platform tracing: off by default, switched on per tag by the environment.
//   ZEQ_TRACE=all | tag[,tag...]   tags to trace ("*" and "all" mean every tag)
//   ZEQ_TRACE_FILE=path            append there instead of standard error
// A disabled tag costs one relaxed load per ZEQ_TRACE; the arguments are not evaluated.
#include <atomic>
#include <functional>
#include <string>
#include <string_view>

namespace zeq {

class TraceTag {
public:
    explicit constexpr TraceTag(const char* name) : m_name(name) {}
    const char* Name() const { return m_name; }
    bool On() const;

private:
    const char* m_name;
    mutable std::atomic<unsigned> m_generation{0};  // filter generation the cached answer is for
    mutable std::atomic<bool> m_on{false};
};

void TraceLine(const TraceTag& tag, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Replaces the filter from the environment (tests, tools).
void SetTraceFilter(std::string_view filter);

// Receives every line that is traced (tag and text without the time prefix) instead of the
// output file; empty function restores the file. For tests that check trace lines.
using TraceSink = std::function<void(std::string_view tag, std::string_view text)>;
void SetTraceSink(TraceSink sink);

}  // namespace zeq

#define ZEQ_TRACE(tag, ...)                       \
    do {                                          \
        if ((tag).On()) {                         \
            ::zeq::TraceLine((tag), __VA_ARGS__); \
        }                                         \
    } while (0)
