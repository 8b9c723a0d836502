#pragma once
// A handle of the handle table for an address that travels in a 32-bit word, released with its
// holder.
#include "os/mem.h"
#include "platform/base/handle_table.h"

class CAddressHandle {
public:
    CAddressHandle() = default;
    ~CAddressHandle() { zeq::ReleaseHandle(m_handle); }
    CAddressHandle(const CAddressHandle&) = delete;
    CAddressHandle& operator=(const CAddressHandle&) = delete;

    // FALSE when the table is full (or the address null).
    BOOLEAN Register(PVOID address) {
        zeq::ReleaseHandle(m_handle);
        m_handle = zeq::RegisterAddress(address);
        return m_handle != 0;
    }
    ULONG Value() const { return m_handle; }

private:
    ULONG m_handle = 0;
};
