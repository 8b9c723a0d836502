#include "client/ErrorText.h"

namespace {

// One family of info codes: the codes base..base + count - 1 take the ids from firstId on, the
// code base + 0xFF (when it has one) takes lastId.
struct CodeFamily {
    DWORD base;
    DWORD count;
    UiTextId firstId;
    UiTextId lastId;  // 0: the family's 0xFF code has no text of its own
};

constexpr CodeFamily kFamilies[] = {
    {0x6400, 0x2A, 236, 0},    // HCI status 0x00-0x29 (Bluetooth Core, HCI error codes)
    {0x6500, 0x06, 278, 0},    // lower-layer outcomes
    {0x6600, 0x06, 284, 290},  // L2CAP outcomes
    {0x6700, 0x0D, 291, 304},  // profile connection errors
    {0x6800, 0x0D, 305, 318},  // HCI manager results (0x6800 plus the result class)
};

}  // namespace

CErrorText::CErrorText(CTextTable* table) : m_table(table), m_result("", CTextTable::kTextSize) {}

UiTextId CErrorText::TextIdOf(DWORD code) {
    for (const CodeFamily& family : kFamilies) {
        if (code < family.base || code > family.base + 0xFF) {
            continue;
        }
        const DWORD offset = code - family.base;
        if (offset < family.count) {
            return family.firstId + static_cast<UiTextId>(offset);
        }
        return offset == 0xFF ? family.lastId : 0;
    }
    return 0;
}

LPCSTR CErrorText::GetErrorText(DWORD code) {
    if (m_table == nullptr || code < kFirstFamilyCode || code >= kEndOfFamilies) {
        return m_result.sprintf("Unknown Error (0x%x)", code);
    }
    return m_result.sprintf("%s (0x%x)", m_table->GetText(TextIdOf(code)), code);
}
