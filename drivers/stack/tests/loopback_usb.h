#pragma once
// A transport object whose controller takes every transfer at once, for harnesses that drive the
// stack in process without a device: commands and ACL data out complete as they are submitted.
// With loopback on, every ACL packet sent comes back on its handle as received data, and its
// buffer is given back at once with a Number Of Completed Packets (one event for what completed
// meanwhile). Received packets wait in a fixed ring until the stack posts an in request; the
// completions run with the stack lock held, as the transport's do.
#include <array>
#include <cstring>
#include <deque>

#include "os/CtlrInterface.h"
#include "os/StackInterface.h"
#include "os/Transport.h"

namespace zeq::stack::test {

class LoopbackUsb final : public CTransport {
public:
    bool loopback = true;

    ULONG SelectAlternate(ULONG) override { return 1; }
    ULONG Start(TransportCompletion completion, TransportError error) override {
        m_completion = completion;
        m_error = error;
        return 1;
    }
    ULONG Stop() override {
        m_aclIn.clear();
        m_eventIn.clear();
        return 0;
    }
    TransportRequest* AllocRequest(ULONG kind, ULONG size) override {
        const size_t header = kind == kRequestIso ? sizeof(TransportIsoRequest) : sizeof(TransportRequest);
        auto* memory = new UCHAR[header + size]();
        auto* request = reinterpret_cast<TransportRequest*>(memory);
        request->transport = this;
        request->data = memory + header;
        request->capacity = size;
        request->kind = kind;
        return request;
    }
    VOID FreeRequest(TransportRequest* request) override { delete[] reinterpret_cast<UCHAR*>(request); }
    ULONG MaxRequestSize() override { return 0x10000; }
    ULONG MaxTransfer(ULONG) override { return 8192; }
    ULONG QueueDepth(ULONG) override { return 0; }
    VOID Submit(TransportRequest* request) override {
        CStackLockScope lock;
        switch (request->type) {
            case kAclDataIn:
                m_aclIn.push_back(request);
                break;
            case kHciEvent:
                m_eventIn.push_back(request);
                break;
            case kAclDataOut:
                if (loopback) {
                    Loop(request->data + request->offset, request->length);
                }
                [[fallthrough]];
            case kHciCommand:
                request->actual = request->length;
                m_completion(request);
                break;
            default:
                break;
        }
        Deliver();
    }
    ULONG AbortPipe(ULONG) override { return 0; }
    BOOLEAN IsConfigured() override { return TRUE; }
    ULONG AbortAll() override { return 0; }
    NTSTATUS SetConfiguration(LONG) override { return 0; }

    // An ACL packet (header and data) the controller sends up.
    void Receive(const UCHAR* packet, ULONG length) {
        CStackLockScope lock;
        Queue(packet, length);
        Deliver();
    }

private:
    static constexpr size_t kRing = 64;
    static constexpr size_t kPacketBytes = 4 + 4097;

    struct Received {
        ULONG length;
        std::array<UCHAR, kPacketBytes> bytes;
    };

    // An ACL packet waits for an in request; a full ring loses it.
    void Queue(const UCHAR* packet, ULONG length) {
        if (m_count == kRing || length > kPacketBytes) {
            return;
        }
        Received& slot = m_ring[(m_first + m_count++) % kRing];
        slot.length = length;
        std::memcpy(slot.bytes.data(), packet, length);
    }
    // An ACL packet sent (header and data): it comes back, and its buffer is counted free (the
    // harnesses run one link).
    void Loop(const UCHAR* packet, ULONG length) {
        Queue(packet, length);
        m_completedHandle = static_cast<USHORT>((packet[0] | packet[1] << 8) & 0x0FFF);
        ++m_completed;
    }
    // Hands what waits to the in requests posted.
    void Deliver() {
        while (m_count != 0 && !m_aclIn.empty()) {
            TransportRequest* request = m_aclIn.front();
            m_aclIn.pop_front();
            const Received& slot = m_ring[m_first];
            m_first = (m_first + 1) % kRing;
            --m_count;
            std::memcpy(request->data + request->offset, slot.bytes.data(), slot.length);
            request->actual = slot.length;
            m_completion(request);
        }
        if (m_completed != 0 && !m_eventIn.empty()) {
            TransportRequest* request = m_eventIn.front();
            m_eventIn.pop_front();
            const UCHAR event[] = {0x13, 5, 1, static_cast<UCHAR>(m_completedHandle), static_cast<UCHAR>(m_completedHandle >> 8),
                                   static_cast<UCHAR>(m_completed), static_cast<UCHAR>(m_completed >> 8)};
            m_completed = 0;
            std::memcpy(request->data + request->offset, event, sizeof(event));
            request->actual = sizeof(event);
            m_completion(request);
        }
    }

    std::deque<TransportRequest*> m_aclIn;
    std::deque<TransportRequest*> m_eventIn;
    std::array<Received, kRing> m_ring{};
    size_t m_first = 0;
    size_t m_count = 0;
    USHORT m_completedHandle = 0;
    USHORT m_completed = 0;
};

// The hardware controller of controller 0 that owns the transport.
class LoopbackController final : public CCtlrInterface {
public:
    LoopbackController() { Register(0); }
    CTransport* Transport(ULONG n) override { return n == 0 ? &usb : nullptr; }
    LoopbackUsb usb;
};

}  // namespace zeq::stack::test
