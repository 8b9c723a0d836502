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

void CCmdUI::Enable(BOOL on) {
    m_bEnabled = on;
    m_bEnableChanged = TRUE;
}

void CCmdUI::SetCheck(int check) { m_nCheck = check; }

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler) {
    m_bEnableChanged = FALSE;
    const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    if (!handled && disableIfNoHandler && !m_bEnableChanged) {
        int probe = 0;
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, nullptr, &probe));
    }
    return handled;
}

BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    if (nCode == CN_UPDATE_COMMAND_UI || (nCode >= 0 && nCode <= 0xFFFF)) {
        const AFX_MSGMAP_ENTRY* e = FindMessageEntry(GetMessageMap(), WM_COMMAND, static_cast<UINT>(nCode), nID);
        if (!e || pHandlerInfo) {
            return e != nullptr;
        }
        LRESULT result = 0;
        return e->pfn(this, nID, 0, reinterpret_cast<LPARAM>(pExtra), &result);
    }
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
