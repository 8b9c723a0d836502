#pragma once
// A transport that moves nothing and only remembers its configuration values.
#include <vector>

#include "os/Transport.h"

namespace zeq::os::test {

class FakeTransport : public CTransport {
public:
    explicit FakeTransport(std::vector<LONG>* configurations = nullptr)
        : m_configurations(configurations) {}
    ULONG SelectAlternate(ULONG) override { return 0; }
    ULONG Start(TransportCompletion, TransportError) override { return 1; }
    ULONG Stop() override { return 0; }
    TransportRequest* AllocRequest(ULONG, ULONG) override { return nullptr; }
    VOID FreeRequest(TransportRequest*) override {}
    ULONG MaxRequestSize() override { return 0x10000; }
    ULONG MaxTransfer(ULONG) override { return 0; }
    ULONG QueueDepth(ULONG) override { return 0; }
    VOID Submit(TransportRequest*) override {}
    ULONG AbortPipe(ULONG) override { return 0; }
    BOOLEAN IsConfigured() override { return m_value != -1; }
    ULONG AbortAll() override { return 0; }
    NTSTATUS SetConfiguration(LONG value) override {
        if (m_configurations != nullptr) {
            m_configurations->push_back(value);
        }
        m_value = value;
        return STATUS_SUCCESS;
    }

private:
    std::vector<LONG>* m_configurations;
    LONG m_value = -1;
};

}  // namespace zeq::os::test
