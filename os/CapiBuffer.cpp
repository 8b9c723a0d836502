// Buffer objects of the CAPI core.
#include "os/CapiBuffer.h"

#include "os/CapiDialect.h"
#include "platform/base/handle_table.h"

namespace {

constexpr ULONG kBufAdrElement = 8;         // the buffer objects
constexpr ULONG kBufAdrDataElement = 2052;  // the data copies

CStore* g_bufAdr = nullptr;
CStore* g_bufAdrData = nullptr;

}  // namespace

CCapiBuffer::CCapiBuffer(ULONG capacity, BOOLEAN allocate)
    : m_capacity(capacity), m_owns(allocate) {
    if (allocate) {
        m_data = static_cast<PUCHAR>(MemAlloc(capacity));
        m_length = m_data != nullptr ? capacity : 0;
    }
}

// Only storage the constructor allocated is freed here; data bound through SetFromMessage or
// SetBuffer still belongs to the caller.
CCapiBuffer::~CCapiBuffer() {
    if (m_owns) {
        MemFree(m_data);
    }
}

BOOLEAN CCapiBuffer::SetFromMessage(PVOID message) {
    if (message == nullptr || m_capacity < 2 || m_capacity < MsgLength(message)) {
        return FALSE;
    }
    m_data = static_cast<PUCHAR>(message);
    m_length = MsgLength(message);
    return TRUE;
}

BOOLEAN CCapiBuffer::SetBuffer(PVOID data, ULONG length) {
    if (data == nullptr || m_capacity < length) {
        return FALSE;
    }
    m_data = static_cast<PUCHAR>(data);
    m_length = length;
    return TRUE;
}

// m_data is set only once the copy and its handle both exist, so one test covers both. The handle
// ends before the block goes back to the store, so it cannot resolve to a block already reused.
// The base destructor frees nothing, because a default-constructed base does not own its data.
CBufAdrBuffer::~CBufAdrBuffer() {
    if (m_data != nullptr) {
        zeq::ReleaseHandle(m_handle);
        g_bufAdrData->Free(m_data);
    }
}

void* CBufAdrBuffer::operator new(size_t size) noexcept {
    return g_bufAdr != nullptr ? g_bufAdr->Alloc(static_cast<ULONG>(size)) : nullptr;
}

void CBufAdrBuffer::operator delete(void* block) noexcept {
    if (block != nullptr) {
        g_bufAdr->Free(block);
    }
}

// Works once per object: a second call fails while a copy is held. The members change only after
// both block and handle were obtained, so a failure leaves the object as it was.
BOOLEAN CBufAdrBuffer::SetBuffer(PVOID data, ULONG length) {
    if (data == nullptr || m_data != nullptr) {
        return FALSE;
    }
    auto* copy = static_cast<PUCHAR>(g_bufAdrData->Alloc(length + 1));
    if (copy == nullptr) {
        return FALSE;
    }
    const ULONG handle = zeq::RegisterAddress(copy);
    if (handle == 0) {
        g_bufAdrData->Free(copy);
        return FALSE;
    }
    CopyBytes(copy, data, length);
    m_data = copy;
    m_length = length;
    m_handle = handle;
    return TRUE;
}

BOOLEAN CreateBufAdrStores() {
    g_bufAdr = new CStore(kBufAdrElement, "bufadr");
    g_bufAdrData = new CStore(kBufAdrDataElement, "bufadr::data");
    if (g_bufAdr == nullptr || g_bufAdrData == nullptr) {
        // Deleting a null pointer is allowed, so this also cleans up when just one store was made.
        FreeBufAdrStores();
        return FALSE;
    }
    return TRUE;
}

VOID FreeBufAdrStores() {
    delete g_bufAdr;
    delete g_bufAdrData;
    g_bufAdr = nullptr;
    g_bufAdrData = nullptr;
}
