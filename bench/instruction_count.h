#pragma once
// User-mode instructions the calling thread retires, read around a benchmark's timed loop: a cost
// per packet or message that the machine's load does not move. Reads 0 where the kernel refuses
// the counter (the benchmark then reports no instruction count).
#include <benchmark/benchmark.h>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

class InstructionCount {
public:
    InstructionCount() {
        perf_event_attr attr;
        std::memset(&attr, 0, sizeof(attr));
        attr.size = sizeof(attr);
        attr.type = PERF_TYPE_HARDWARE;
        attr.config = PERF_COUNT_HW_INSTRUCTIONS;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        m_fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~InstructionCount() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    InstructionCount(const InstructionCount&) = delete;
    InstructionCount& operator=(const InstructionCount&) = delete;

    uint64_t Read() const {
        uint64_t value = 0;
        if (m_fd < 0 || read(m_fd, &value, sizeof(value)) != sizeof(value)) {
            return 0;
        }
        return value;
    }
    // Counter `name` of `state`: the instructions since `start` per `units` (packets, messages).
    void Report(benchmark::State& state, const char* name, uint64_t start, double units) const {
        const uint64_t now = Read();
        if (now != 0 && units > 0) {
            state.counters[name] = static_cast<double>(now - start) / units;
        }
    }

private:
    int m_fd = -1;
};
