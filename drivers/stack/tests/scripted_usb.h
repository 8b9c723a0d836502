#pragma once
// A scripted USB transport object: it keeps every submitted request in flight until the test
// completes or fails it (except commands, which it reports at once as the real transport does
// unless told to hold them), and records the bytes of every out transfer.
#include <deque>
#include <functional>
#include <vector>

#include "os/Transport.h"

namespace zeq::stack::test {

using Bytes = std::vector<UCHAR>;

class ScriptedUsb : public CTransport {
public:
    ScriptedUsb() = default;
    ~ScriptedUsb() override;

    ULONG SelectAlternate(ULONG alternate) override;
    ULONG Start(TransportCompletion completion, TransportError error) override;
    ULONG Stop() override;
    TransportRequest* AllocRequest(ULONG kind, ULONG size) override;
    VOID FreeRequest(TransportRequest* request) override;
    ULONG MaxRequestSize() override { return 0x10000; }
    ULONG MaxTransfer(ULONG type) override;
    ULONG QueueDepth(ULONG) override { return 0; }
    VOID Submit(TransportRequest* request) override;
    ULONG AbortPipe(ULONG type) override;
    BOOLEAN IsConfigured() override { return m_configuration >= 0; }
    ULONG AbortAll() override;
    NTSTATUS SetConfiguration(LONG value) override;

    // ---- what the test sets

    BOOLEAN loaderMode = FALSE;       // no ACL-out pipe
    BOOLEAN holdCommands = FALSE;     // commands stay in flight until completed
    BOOLEAN refuseAlternate = FALSE;  // SelectAlternate fails
    LONG failAllocationAt = -1;       // the nth AllocRequest (from 0) answers null
    // Called with each command as it is submitted (stack lock held), before it is reported.
    std::function<void(const Bytes&)> onCommand;

    // ---- what the test reads

    LONG configuration() const { return m_configuration; }
    ULONG alternate() const { return m_alternate; }
    BOOLEAN started() const { return m_completion != nullptr; }
    size_t liveRequests() const { return m_live; }
    // Bytes of every transfer submitted of an out type (0 ACL, 2 command, 4 SCO), oldest first,
    // with the type byte in front for ACL and commands (as the stack wrote it).
    std::vector<Bytes> sent[kTransportRequestTypes];
    // Requests in flight of a type, oldest first.
    std::vector<TransportRequest*> InFlight(ULONG type) const;
    size_t InFlightCount(ULONG type) const { return InFlight(type).size(); }

    // ---- driving completions (each under the stack lock, as the transport's DPCs do)

    // Completes the oldest in-flight request of an in type with these bytes.
    void Receive(ULONG type, const Bytes& bytes);
    // Completes the given in-flight request successfully (out types) or with these bytes.
    void Complete(TransportRequest* request, const Bytes& bytes = {});
    // Completes the oldest in-flight request of a type successfully.
    void CompleteOldest(ULONG type);
    // Completes an isochronous-in request: frames with data (good) or without.
    void ReceiveIso(const std::vector<Bytes>& frames);
    // The request fails with code (kTransportFailed, kTransportCancelled).
    void Fail(TransportRequest* request, ULONG code);

private:
    void Record(TransportRequest* request);
    void Remove(TransportRequest* request);

    LONG m_configuration = -1;
    ULONG m_alternate = 0;
    LONG m_allocations = 0;
    size_t m_live = 0;
    std::deque<TransportRequest*> m_inFlight;
};

}  // namespace zeq::stack::test
