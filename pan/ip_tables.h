#pragma once
// An IP Helper table read into a buffer of the size the call asks for.
#include <memory>
#include <new>

#include "platform/win32/iphlpapi.h"

namespace pan {

template <typename Table>
class IpTable {
public:
    using Getter = DWORD(WINAPI*)(Table*, PULONG, BOOL);

    // NO_ERROR, ERROR_NOT_ENOUGH_MEMORY, or the call's own failure. A table that grows between
    // asking for its size and reading it is asked for again.
    DWORD Read(Getter get, BOOL order) {
        ULONG size = 0;
        DWORD result = get(nullptr, &size, order);
        while (result == ERROR_INSUFFICIENT_BUFFER) {
            m_bytes.reset(new (std::nothrow) unsigned char[size]);
            if (m_bytes == nullptr) {
                return ERROR_NOT_ENOUGH_MEMORY;
            }
            result = get(reinterpret_cast<Table*>(m_bytes.get()), &size, order);
        }
        return result;
    }
    const Table* operator->() const { return reinterpret_cast<const Table*>(m_bytes.get()); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
};

}  // namespace pan
