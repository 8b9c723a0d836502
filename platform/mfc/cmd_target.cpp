#include "platform/mfc/cmd_target.h"

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, entries};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id,
                                                     const AFX_MSGMAP_ENTRY* after) {
    bool searching = after == nullptr;
    for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->nMessage != 0; ++e) {
            if (!searching) {
                searching = e == after;
                continue;
            }
            if (e->nMessage == message && e->nCode == code && id >= e->nID && id <= e->nLastID) {
                return e;
            }
        }
    }
    return nullptr;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void*) {
    // A notification's code is the header's (the codes are negative: a word would not hold them).
    auto* notify = static_cast<AFX_NOTIFY*>(pExtra);
    if (HIWORD(static_cast<DWORD>(nCode)) != WM_NOTIFY || !notify || !notify->pNMHDR) {
        return FALSE;
    }
    const UINT code = notify->pNMHDR->code;
    const AFX_MSGMAP* map = GetMessageMap();
    for (const AFX_MSGMAP_ENTRY* e = FindMessageEntry(map, WM_NOTIFY, code, nID); e;
         e = FindMessageEntry(map, WM_NOTIFY, code, nID, e)) {
        if (e->pfn(this, nID, 0, reinterpret_cast<LPARAM>(notify->pNMHDR), notify->pResult)) {
            return TRUE;
        }
    }
    return FALSE;
}
