#pragma once
// The buffer objects handed to the CAPI core with each request, and the notification sink through
// which the core wakes an application's reader.
#include "os/syslayer.h"

// A buffer the core binds to a message, to data or to a caller's output: data pointer, capacity
// (kUnlimited: any length), current length, and whether it owns its storage.
class CCapiBuffer : public CPoolObject {
public:
    static constexpr ULONG kUnlimited = 0xFFFFFFFF;

    // Unset; with allocate, owns a new zero-filled pool block of the capacity at once (check
    // IsValid).
    explicit CCapiBuffer(ULONG capacity = kUnlimited, BOOLEAN allocate = FALSE);
    virtual ~CCapiBuffer();
    CCapiBuffer(const CCapiBuffer&) = delete;
    CCapiBuffer& operator=(const CCapiBuffer&) = delete;

    virtual BOOLEAN IsValid() const { return m_data != nullptr; }
    // Takes the message when the capacity is at least 2 and not below its own length word.
    virtual BOOLEAN SetFromMessage(PVOID message);
    // Takes data and length when data is not null and the capacity is not below the length.
    virtual BOOLEAN SetBuffer(PVOID data, ULONG length);
    virtual PUCHAR Buffer() const { return m_data; }
    // Maps an address inside the buffer for the application: identity for every buffer here.
    virtual PVOID Translate(PVOID address) const { return address; }
    // Not bound by the 65535-byte registration limit: true for every buffer here.
    virtual BOOLEAN IsExempt() const { return TRUE; }

    ULONG Capacity() const { return m_capacity; }
    ULONG Length() const { return m_length; }

protected:
    PUCHAR m_data = nullptr;
    ULONG m_length = 0;

private:
    const ULONG m_capacity;
    const BOOLEAN m_owns;
};

// The buffer of a DATA_B3_REQ's data: the object comes from the "bufadr" store and SetBuffer
// copies the data into a "bufadr::data" block, whose address the message carries to the stack as
// a handle of the handle table. Deleting the object returns both blocks and ends the handle.
class CBufAdrBuffer : public CCapiBuffer {
public:
    CBufAdrBuffer() = default;
    ~CBufAdrBuffer() override;

    // From the "bufadr" store; null when the stores do not exist or have no block.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    BOOLEAN SetFromMessage(PVOID) override { return FALSE; }
    BOOLEAN SetBuffer(PVOID data, ULONG length) override;
    // The handle of the data copy (0 before SetBuffer).
    ULONG DataHandle() const { return m_handle; }

private:
    ULONG m_handle = 0;
};

// The stores of the DATA_B3 data copies; the stack device creates them before the core and frees
// them after it. FALSE when a store cannot be made (nothing is left behind).
BOOLEAN CreateBufAdrStores();
VOID FreeBufAdrStores();

// How the core wakes an application's reader. Owned by the application once registered.
class CNotifySink : public CPoolObject {
public:
    virtual ~CNotifySink() = default;
    // A null owner unbinds.
    virtual VOID Bind(ULONG dialect, ULONG applId, PVOID owner, PVOID context) = 0;
    virtual BOOLEAN IsBound() const = 0;
    virtual VOID Notify() = 0;
};
