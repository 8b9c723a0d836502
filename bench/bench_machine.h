#pragma once
// A machine of the benchmark's own: a temporary root whose named objects and folder go with it.
#include <filesystem>

#include "platform/base/machine.h"
#include "platform/win32/kernel_objects.h"

namespace zeq::bench {

class BenchMachine {
public:
    BenchMachine() {
        char pattern[] = "/tmp/zeq-bench-XXXXXX";
        m_root = ::mkdtemp(pattern);
        zeq::SetMachineRoot(m_root);
    }
    ~BenchMachine() {
        zeq::win32::RemoveMachineObjects(m_root.string());
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    BenchMachine(const BenchMachine&) = delete;
    BenchMachine& operator=(const BenchMachine&) = delete;

private:
    std::filesystem::path m_root;
};

}  // namespace zeq::bench
