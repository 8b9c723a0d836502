#pragma once
// The IP Helper tables' common form: a count, then the rows, in a buffer of the caller's.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "platform/win32/iphlpapi.h"

namespace zeq::win32 {

// Copies the rows into the caller's table, sorted by `key` when asked; ERROR_INSUFFICIENT_BUFFER
// with *size set to what the table needs.
template <typename Table, typename Row>
DWORD CopyTable(Table* table, PULONG size, std::vector<Row> rows, bool order, DWORD Row::*key) {
    if (size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    const ULONG needed = static_cast<ULONG>(offsetof(Table, table) + std::max<size_t>(rows.size(), 1) * sizeof(Row));
    if (table == nullptr || *size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (order) {
        std::sort(rows.begin(), rows.end(), [key](const Row& a, const Row& b) { return a.*key < b.*key; });
    }
    table->dwNumEntries = static_cast<DWORD>(rows.size());
    std::copy(rows.begin(), rows.end(), table->table);
    return NO_ERROR;
}

}  // namespace zeq::win32
