/*
 * Keeps the stack's USB requests in memory in place of a device. Submit records the bytes of out
 * transfers, then completes a command at once or queues the request in m_inFlight, where it waits
 * for a test helper or an abort. Those take the request off the queue before they call back into
 * the stack, because the callback may free or resubmit it. Callbacks run under the stack lock, and
 * Start must have set them before a request can finish.
 */
#include "drivers/stack/tests/scripted_usb.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "os/StackInterface.h"

namespace zeq::stack::test {

namespace {

// Holds the stack lock for a scope, so it is released only after the callback made in that scope
// has returned.
class Locked {
public:
    Locked() { Bt_Lock(); }
    ~Locked() { Bt_Unlock(); }
};

}  // namespace

ScriptedUsb::~ScriptedUsb() = default;

ULONG ScriptedUsb::SelectAlternate(ULONG alternate) {
    if (refuseAlternate)
        return 0;
    m_alternate = alternate;
    return 1;
}

ULONG ScriptedUsb::Start(TransportCompletion completion, TransportError error) {
    m_completion = completion;
    m_error = error;
    return 1;
}

ULONG ScriptedUsb::Stop() {
    // Aborting has to come first: each cancelled request is reported through m_error, which is
    // cleared below.
    ULONG result = AbortAll();
    m_completion = nullptr;
    m_error = nullptr;
    return result;
}

TransportRequest* ScriptedUsb::AllocRequest(ULONG kind, ULONG size) {
    // Refused calls count too, so a value of 2 fails the third call only, and the default of -1
    // never matches.
    if (m_allocations++ == failAllocationAt)
        return nullptr;
    // Header and data share one block, the data right behind the header, so a single delete in
    // FreeRequest releases both. The header size depends on the kind because isochronous requests
    // carry extra fields.
    size_t header = kind == kRequestIso ? sizeof(TransportIsoRequest) : sizeof(TransportRequest);
    auto* memory = static_cast<UCHAR*>(::operator new(header + size));
    memset(memory, 0, header + size);
    auto* request = reinterpret_cast<TransportRequest*>(memory);
    request->transport = this;
    request->data = memory + header;
    request->capacity = size;
    request->kind = kind;
    ++m_live;
    return request;
}

// Does not touch m_inFlight, so a request must have left the queue before it is freed.
VOID ScriptedUsb::FreeRequest(TransportRequest* request) {
    --m_live;
    ::operator delete(request);
}

ULONG ScriptedUsb::MaxTransfer(ULONG type) {
    if (type == kAclDataOut && loaderMode)
        return 0;
    return 8192;
}

VOID ScriptedUsb::Submit(TransportRequest* request) {
    // Must run before the hook, which is handed the entry just added to sent.
    Record(request);
    if (request->type == kHciCommand && onCommand)
        onCommand(sent[kHciCommand].back());
    // Completed without entering the queue, so InFlight does not show such a command. An event
    // sent by the hook reaches the stack before this completion.
    if (request->type == kHciCommand && !holdCommands) {
        Locked lock;
        request->actual = request->length;
        m_completion(request);
        return;
    }
    m_inFlight.push_back(request);
}

void ScriptedUsb::Record(TransportRequest* request) {
    const UCHAR* bytes = request->data + request->offset;
    switch (request->type) {
    case kAclDataOut:
    case kHciCommand:
        // The stack leaves its type byte in front of the transfer.
        sent[request->type].emplace_back(bytes - 1, bytes + request->length);
        break;
    case kScoDataOut:
        // For isochronous requests length is the size of one frame and actual the number of
        // frames: 17 and 10 record 170 bytes.
        sent[kScoDataOut].emplace_back(bytes, bytes + request->length * request->actual);
        break;
    default:
        break;
    }
}

ULONG ScriptedUsb::AbortPipe(ULONG type) {
    ULONG cancelled = 0;
    // InFlight returns a copy, so removals during the loop do not disturb it, and requests the
    // error callback submits are not cancelled in this pass.
    for (TransportRequest* request : InFlight(type)) {
        Fail(request, kTransportCancelled);
        ++cancelled;
    }
    return cancelled;
}

ULONG ScriptedUsb::AbortAll() {
    ULONG cancelled = 0;
    for (ULONG type = 0; type < kTransportRequestTypes; ++type)
        cancelled += AbortPipe(type);
    return cancelled;
}

NTSTATUS ScriptedUsb::SetConfiguration(LONG value) {
    m_configuration = value;
    return 0;
}

std::vector<TransportRequest*> ScriptedUsb::InFlight(ULONG type) const {
    std::vector<TransportRequest*> requests;
    for (TransportRequest* request : m_inFlight)
        if (request->type == type)
            requests.push_back(request);
    return requests;
}

void ScriptedUsb::Remove(TransportRequest* request) {
    auto it = std::find(m_inFlight.begin(), m_inFlight.end(), request);
    if (it != m_inFlight.end())
        m_inFlight.erase(it);
}

void ScriptedUsb::Complete(TransportRequest* request, const Bytes& bytes) {
    Remove(request);
    // Out transfers report their full length and ignore the bytes given. For in transfers the
    // bytes must fit in the buffer behind the offset; an empty vector completes the request with
    // length 0.
    if (request->type == kAclDataOut || request->type == kHciCommand) {
        request->actual = request->length;
    } else if (request->kind != kRequestIso) {
        if (!bytes.empty())
            memcpy(request->data + request->offset, bytes.data(), bytes.size());
        request->actual = static_cast<ULONG>(bytes.size());
    }
    Locked lock;
    m_completion(request);
}

void ScriptedUsb::Receive(ULONG type, const Bytes& bytes) {
    // With no request of this type in flight the bytes are dropped, not kept for a later one.
    std::vector<TransportRequest*> requests = InFlight(type);
    if (!requests.empty())
        Complete(requests.front(), bytes);
}

void ScriptedUsb::CompleteOldest(ULONG type) {
    std::vector<TransportRequest*> requests = InFlight(type);
    if (!requests.empty())
        Complete(requests.front());
}

void ScriptedUsb::ReceiveIso(const std::vector<Bytes>& frames) {
    std::vector<TransportRequest*> requests = InFlight(kScoDataIn);
    if (requests.empty())
        return;
    auto* request = static_cast<TransportIsoRequest*>(requests.front());
    Remove(request);
    ULONG frameSize = request->length;
    ULONG good = 0;
    // Walks the frames the request asked for, not the frames given: missing or empty ones are
    // marked bad, and surplus ones are ignored.
    for (size_t i = 0; i < request->actual && i < kIsoPacketFlags; ++i) {
        bool data = i < frames.size() && !frames[i].empty();
        request->packetGood[i] = data ? 1 : 0;
        if (data) {
            // Each frame has a fixed slot, whatever the length of those before it: with a frame
            // size of 17, the third starts at byte 34. Longer data is cut to the slot.
            memcpy(request->data + i * frameSize, frames[i].data(),
                   std::min<size_t>(frameSize, frames[i].size()));
            ++good;
        }
    }
    request->goodPackets = good;
    Locked lock;
    m_completion(request);
}

void ScriptedUsb::Fail(TransportRequest* request, ULONG code) {
    Remove(request);
    Locked lock;
    m_error(code, request);
}

}  // namespace zeq::stack::test
