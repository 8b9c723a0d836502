// The server's answers: Service Search (2), Service Attribute (4) and Service Search Attribute
// (6) Requests from the local record database, with continuation and Error Responses.
#include "drivers/stack/sdp/sdp_server.h"

#include <algorithm>

#include "drivers/stack/sdp/sdp_codec.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "platform/base/byteorder.h"
#include "platform/base/trace.h"

using zeq::ReadBe16;
using zeq::ReadBe32;
using zeq::WriteBe16;
using zeq::WriteBe32;

namespace {

const zeq::TraceTag kTag("sdp.server");

constexpr uint32_t kMaxPatternUuids = 12;
constexpr uint32_t kMaxHandles = 12;
constexpr uint32_t kListStart = SDP_PDU_HEADER + 2;  // behind the attribute list byte count
constexpr uint32_t kPieceOverhead = SDP_PDU_HEADER + 2 + 3;  // count and continuation 02 + u16

// The complete attribute response, and the piece of it that goes out; made on first use.
uint8_t* g_response = nullptr;
uint8_t* g_piece = nullptr;

struct Request {
    SdpConnection* Connection;
    uint16_t Transaction;
    SdpCursor Parameters;
};

// Where to continue from: none, or the handle index or byte offset the peer sent back.
struct Continuation {
    bool Present = false;
    uint16_t Value = 0;
};

struct IdRange {
    uint16_t First;
    uint16_t Last;
};

// An attribute ID list as the peer sent it, in memory of its own.
class IdList {
public:
    IdList() = default;
    IdList(const IdList&) = delete;
    IdList& operator=(const IdList&) = delete;
    ~IdList() { Os_Free(m_ranges); }
    // 0 or the error code.
    uint16_t Read(SdpCursor& cursor);
    bool Holds(uint16_t id) const {
        for (uint32_t i = 0; i < m_count; ++i) {
            if (id >= m_ranges[i].First && id <= m_ranges[i].Last) {
                return true;
            }
        }
        return false;
    }

private:
    IdRange* m_ranges = nullptr;
    uint32_t m_count = 0;
};

uint16_t IdList::Read(SdpCursor& cursor) {
    uint8_t header = 0;
    uint32_t length = 0;
    if (!Sdp_ReadElementHeader(cursor, &header, &length) || Sdp_Type(header) != SDP_TYPE_SEQUENCE) {
        return SDP_ERR_SYNTAX;
    }
    SdpCursor ids(cursor.Take(length), length);
    m_ranges = static_cast<IdRange*>(Os_Alloc(static_cast<ULONG>(sizeof(IdRange) * (length / 3 + 1))));
    if (m_ranges == nullptr) {
        return SDP_ERR_RESOURCES;
    }
    while (ids.Left() != 0) {
        uint8_t type = 0;
        uint16_t first = 0;
        uint16_t last = 0;
        if (!ids.U8(&type)) {
            return SDP_ERR_SYNTAX;
        }
        if (type == SDP_UINT16 && ids.U16(&first)) {
            m_ranges[m_count++] = {first, first};
        } else if (type == SDP_UINT32 && ids.U16(&first) && ids.U16(&last)) {
            m_ranges[m_count++] = {first, last};
        } else {
            return SDP_ERR_SYNTAX;
        }
    }
    return 0;
}

// The UUIDs of a search pattern: 0 or the error code.
uint16_t ReadPattern(SdpCursor& cursor, SdpUuid (&uuids)[kMaxPatternUuids], uint32_t* count) {
    uint8_t header = 0;
    uint32_t length = 0;
    *count = 0;
    if (!Sdp_ReadElementHeader(cursor, &header, &length) || Sdp_Type(header) != SDP_TYPE_SEQUENCE) {
        return SDP_ERR_SYNTAX;
    }
    SdpCursor pattern(cursor.Take(length), length);
    while (pattern.Left() != 0) {
        if (!Sdp_ReadElementHeader(pattern, &header, &length)) {
            return SDP_ERR_SYNTAX;
        }
        const uint8_t* value = pattern.Take(length);
        if (Sdp_Type(header) != SDP_TYPE_UUID) {
            continue;  // other elements are skipped
        }
        if (*count == kMaxPatternUuids) {
            return SDP_ERR_SYNTAX;
        }
        uuids[(*count)++] = Sdp_WireUuid(value, length);
    }
    return 0;
}

// 0 or the error code: too short for the state's length is a syntax error, a state that is not
// empty or 2 bytes an invalid continuation.
uint16_t ReadContinuation(SdpCursor& cursor, Continuation* continuation) {
    uint8_t length = 0;
    if (!cursor.U8(&length)) {
        return SDP_ERR_SYNTAX;
    }
    if (length == 0) {
        return 0;
    }
    continuation->Present = true;
    return length == 2 && cursor.U16(&continuation->Value) ? 0 : SDP_ERR_CONTINUATION;
}

bool ChainHolds(const SdpDataElement* chain, const SdpUuid& uuid) {
    for (const SdpDataElement* e = chain; e != nullptr; e = e->Next) {
        SdpUuid found{};
        if (Sdp_ElementUuid(*e, &found) ? Sdp_UuidEqual(found, uuid) != 0
                                        : Sdp_IsContainer(e->Header) &&
                                              ChainHolds(static_cast<const SdpDataElement*>(e->Value), uuid)) {
            return true;
        }
    }
    return false;
}

bool Matches(const SdpRecord& record, const SdpUuid* uuids, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        bool found = false;
        for (const SdpAttribute* a = record.Attributes; a != nullptr && !found; a = a->Next) {
            found = ChainHolds(a->Value, uuids[i]);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// The matching records, at most 12, in database order.
uint32_t Match(const SdpUuid* uuids, uint32_t count, const SdpRecord* (&matched)[kMaxHandles]) {
    uint32_t n = 0;
    for (const SdpRecord* r = Sdp_Records(); r != nullptr && n < kMaxHandles; r = r->Next) {
        if (Matches(*r, uuids, count)) {
            matched[n++] = r;
        }
    }
    return n;
}

void Header(SdpWriter& w, uint8_t pdu, uint16_t transaction, uint16_t parameterLength) {
    w.U8(pdu);
    w.U16(transaction);
    w.U16(parameterLength);
}

void SendError(const Request& request, uint16_t code) {
    ZEQ_TRACE(kTag, "connection %u, transaction 0x%04x: Error Response %u", request.Connection->Number,
              request.Transaction, code);
    uint8_t pdu[SDP_PDU_HEADER + 3];
    SdpWriter w(pdu, sizeof pdu);
    Header(w, SDP_ERROR_RESPONSE, request.Transaction, 3);
    w.U16(code);
    w.U8(0);
    Sdp_Send(request.Connection, pdu, w.Length());
}

// ---- Attribute lists

uint32_t RecordContentLength(const SdpRecord& record, const IdList& ids) {
    uint32_t length = 0;
    for (const SdpAttribute* a = record.Attributes; a != nullptr; a = a->Next) {
        length += ids.Holds(a->Id) ? 3 + Sdp_ChainLength(a->Value) : 0;
    }
    return length;
}

void WriteRecord(SdpWriter& w, const SdpRecord& record, const IdList& ids) {
    w.SequenceHeader(RecordContentLength(record, ids));
    for (const SdpAttribute* a = record.Attributes; a != nullptr; a = a->Next) {
        if (ids.Holds(a->Id)) {
            w.U8(SDP_UINT16);
            w.U16(a->Id);
            w.Chain(a->Value);
        }
    }
}

bool Buffers() {
    if (g_response == nullptr) {
        g_response = static_cast<uint8_t*>(Os_Alloc(SDP_RESPONSE_BYTES));
    }
    if (g_piece == nullptr) {
        // A piece is never longer than the complete response, whatever the peer's MTU.
        g_piece = static_cast<uint8_t*>(Os_Alloc(SDP_RESPONSE_BYTES + kPieceOverhead));
    }
    return g_response != nullptr && g_piece != nullptr;
}

// Sends the attribute list of `length` bytes at g_response + kListStart: whole, or the piece
// from the continuation offset.
void SendAttributeList(const Request& request, uint8_t pdu, uint32_t length, uint16_t maximumBytes,
                       const Continuation& continuation) {
    const uint32_t mtu = request.Connection->PeerMtu;
    const uint32_t offset = continuation.Present ? continuation.Value : 0;
    if (offset >= length) {
        // The offset must lie inside the list: past it the peer would read the buffer's rest.
        SendError(request, SDP_ERR_CONTINUATION);
        return;
    }
    const uint32_t rest = length - offset;
    const bool last = rest + SDP_PDU_HEADER + 3 <= mtu && rest <= maximumBytes;
    const uint32_t piece =
        last ? rest : std::min<uint32_t>(mtu > kPieceOverhead ? mtu - kPieceOverhead : 1, maximumBytes);
    SdpWriter w(g_piece, SDP_RESPONSE_BYTES + kPieceOverhead);
    Header(w, pdu, request.Transaction, static_cast<uint16_t>(2 + piece + (last ? 1 : 3)));
    w.U16(static_cast<uint16_t>(piece));
    w.Bytes(g_response + kListStart + offset, piece);
    if (last) {
        w.U8(0);
    } else {
        w.U8(2);
        w.U16(static_cast<uint16_t>(offset + piece));
    }
    Sdp_Send(request.Connection, g_piece, w.Length());
}

// ---- The requests

void ServiceSearch(Request& request) {
    SdpCursor& p = request.Parameters;
    SdpUuid uuids[kMaxPatternUuids];
    uint32_t count = 0;
    uint16_t maximum = 0;
    Continuation continuation;
    uint16_t error = p.Left() > 7 ? ReadPattern(p, uuids, &count) : SDP_ERR_SYNTAX;
    if (error == 0 && !p.U16(&maximum)) {
        error = SDP_ERR_SYNTAX;
    }
    if (error == 0) {
        error = ReadContinuation(p, &continuation);
    }
    const SdpRecord* matched[kMaxHandles];
    const uint32_t total = std::min<uint32_t>(maximum, Match(uuids, count, matched));
    if (error == 0 && continuation.Present && continuation.Value >= total) {
        error = SDP_ERR_CONTINUATION;  // the index must name a handle still to send
    }
    if (error != 0) {
        SendError(request, error);
        return;
    }
    const uint32_t mtu = request.Connection->PeerMtu;
    uint32_t first = 0;
    uint32_t n = total;
    if (SDP_PDU_HEADER + 5 + 4 * total > mtu || continuation.Present) {
        first = continuation.Value;
        n = std::min<uint32_t>(total - first, mtu > 12 ? (mtu - 12) / 4 : 0);
    }
    const bool more = first + n < total;
    uint8_t pdu[SDP_PDU_HEADER + 4 + 4 * kMaxHandles + 3];
    SdpWriter w(pdu, sizeof pdu);
    Header(w, SDP_SEARCH_RESPONSE, request.Transaction, static_cast<uint16_t>(4 + 4 * n + (more ? 3 : 1)));
    w.U16(static_cast<uint16_t>(total));
    w.U16(static_cast<uint16_t>(n));
    for (uint32_t i = first; i < first + n; ++i) {
        w.U32(matched[i]->Handle);
    }
    if (more) {
        w.U8(2);
        w.U16(static_cast<uint16_t>(first + n));
    } else {
        w.U8(0);
    }
    Sdp_Send(request.Connection, pdu, w.Length());
}

// The byte count, the ID list and the continuation of requests 4 and 6: 0 or the error code.
uint16_t ReadAttributeFields(SdpCursor& p, uint16_t* maximumBytes, IdList& ids, Continuation* continuation) {
    if (!p.U16(maximumBytes) || *maximumBytes < 7) {
        return SDP_ERR_SYNTAX;
    }
    const uint16_t error = ids.Read(p);
    return error != 0 ? error : ReadContinuation(p, continuation);
}

void ServiceAttribute(Request& request) {
    SdpCursor& p = request.Parameters;
    uint32_t handle = 0;
    uint16_t maximumBytes = 0;
    IdList ids;
    Continuation continuation;
    uint16_t error = p.Left() > 10 && p.U32(&handle) ? ReadAttributeFields(p, &maximumBytes, ids, &continuation)
                                                     : SDP_ERR_SYNTAX;
    const SdpRecord* record = Sdp_FindRecord(handle);
    if (error == 0 && record == nullptr) {
        error = SDP_ERR_BAD_HANDLE;
    }
    if (error == 0 && !Buffers()) {
        error = SDP_ERR_RESOURCES;
    }
    if (error != 0) {
        SendError(request, error);
        return;
    }
    SdpWriter w(g_response + kListStart, SDP_RESPONSE_BYTES - kListStart - 1);
    WriteRecord(w, *record, ids);
    if (w.Failed()) {
        SendError(request, SDP_ERR_RESOURCES);
        return;
    }
    SendAttributeList(request, SDP_ATTRIBUTE_RESPONSE, w.Length(), maximumBytes, continuation);
}

void ServiceSearchAttribute(Request& request) {
    SdpCursor& p = request.Parameters;
    SdpUuid uuids[kMaxPatternUuids];
    uint32_t count = 0;
    uint16_t maximumBytes = 0;
    IdList ids;
    Continuation continuation;
    uint16_t error = p.Left() >= 13 ? ReadPattern(p, uuids, &count) : SDP_ERR_SYNTAX;
    if (error == 0) {
        error = ReadAttributeFields(p, &maximumBytes, ids, &continuation);
    }
    if (error == 0 && !Buffers()) {
        error = SDP_ERR_RESOURCES;
    }
    if (error != 0) {
        SendError(request, error);
        return;
    }
    const SdpRecord* matched[kMaxHandles];
    const uint32_t n = Match(uuids, count, matched);
    uint32_t content = 0;
    for (uint32_t i = 0; i < n; ++i) {
        content += Sdp_SequenceLength(RecordContentLength(*matched[i], ids));
    }
    SdpWriter w(g_response + kListStart, SDP_RESPONSE_BYTES - kListStart - 1);
    w.SequenceHeader(content);
    for (uint32_t i = 0; i < n; ++i) {
        WriteRecord(w, *matched[i], ids);
    }
    if (w.Failed()) {
        SendError(request, SDP_ERR_RESOURCES);  // never written past the 2048 bytes
        return;
    }
    SendAttributeList(request, SDP_SEARCH_ATTRIBUTE_RESPONSE, w.Length(), maximumBytes, continuation);
}

}  // namespace

void Sdp_ServerReceive(SdpConnection* connection, const uint8_t* pdu, uint32_t length) {
    if (length <= 4) {
        return;
    }
    SdpCursor header(pdu, length);
    uint8_t id = 0;
    uint16_t transaction = 0;
    uint16_t parameterLength = 0;
    header.U8(&id);
    header.U16(&transaction);
    const bool whole = header.U16(&parameterLength) && parameterLength == length - SDP_PDU_HEADER;
    Request request{connection, transaction, SdpCursor(pdu + SDP_PDU_HEADER, whole ? parameterLength : 0)};
    if (id != SDP_SEARCH_REQUEST && id != SDP_ATTRIBUTE_REQUEST && id != SDP_SEARCH_ATTRIBUTE_REQUEST) {
        return;
    }
    if (!whole) {
        SendError(request, SDP_ERR_PDU_SIZE);
        return;
    }
    ZEQ_TRACE(kTag, "connection %u: request 0x%02x, transaction 0x%04x, %u bytes", connection->Number, id, transaction,
              parameterLength);
    switch (id) {
        case SDP_SEARCH_REQUEST: ServiceSearch(request); break;
        case SDP_ATTRIBUTE_REQUEST: ServiceAttribute(request); break;
        default: ServiceSearchAttribute(request); break;
    }
}

void Sdp_ServerExit() {
    Os_Free(g_response);
    Os_Free(g_piece);
    g_response = nullptr;
    g_piece = nullptr;
}
