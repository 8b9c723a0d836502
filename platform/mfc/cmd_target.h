#pragma once
// CObject and CCmdTarget with their message maps: each class that handles messages has a static
// table of entries chained to its base class's table. A window looks a message up from the most
// derived table down to CCmdTarget's (empty) one; WM_NOTIFY goes through the virtual OnCmdMsg,
// which command routing extends.
//
//   // in the class:                        // in its source:
//   DECLARE_MESSAGE_MAP()                    BEGIN_MESSAGE_MAP(CMyList, CListCtrl)
//                                              ON_WM_LBUTTONDOWN()
//                                              ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, OnTip)
//                                            END_MESSAGE_MAP()
#include "platform/mfc/geometry.h"
#include "platform/ui/winuser.h"

class CObject {
public:
    virtual ~CObject() = default;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

class CCmdTarget;

// An entry's handler unpacks wParam and lParam for the member it calls; FALSE: not handled (an
// _EX notification handler that declined), and the search goes on.
using AFX_PMSG = BOOL (*)(CCmdTarget* target, UINT id, WPARAM wParam, LPARAM lParam, LRESULT* result);

struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // the window message; 0 ends the table
    UINT nCode;     // WM_NOTIFY: the notification code
    UINT nID;       // WM_NOTIFY: the first and last control or tool id
    UINT nLastID;
    AFX_PMSG pfn;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();  // null for CCmdTarget's own map
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// What OnCmdMsg gets as pExtra for a WM_NOTIFY.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

class CCmdTarget : public CObject {
public:
    // nCode: MAKELONG(notification code, WM_NOTIFY) with pExtra an AFX_NOTIFY (the header holds
    // the full code). TRUE when an entry
    // of the maps handled it. pHandlerInfo is kept for command routing (null today).
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

    // The first entry for (message, code, id), from this map down through its bases; null when
    // none. `after` continues a search behind an entry that declined.
    static const AFX_MSGMAP_ENTRY* FindMessageEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id,
                                                    const AFX_MSGMAP_ENTRY* after = nullptr);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

#define DECLARE_MESSAGE_MAP()                   \
protected:                                      \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                \
        using ThisClass [[maybe_unused]] = theClass;                                 \
        using TheBaseClass = baseClass;                                              \
        static const AFX_MSGMAP_ENTRY messageEntries[] = {
#define END_MESSAGE_MAP()                                                                  \
    { 0, 0, 0, 0, nullptr }                                                                \
    }                                                                                      \
    ;                                                                                      \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, messageEntries}; \
    return &messageMap;                                                                    \
    }

// void OnLButtonDown(UINT flags, CPoint point)
#define ON_WM_LBUTTONDOWN()                                                                             \
    {WM_LBUTTONDOWN, 0, 0, 0, [](CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) -> BOOL {          \
         static_cast<ThisClass*>(t)->OnLButtonDown(static_cast<UINT>(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l))); \
         return TRUE;                                                                                   \
     }},
// void OnChar(UINT ch, UINT repeat, UINT flags)
#define ON_WM_CHAR()                                                                               \
    {WM_CHAR, 0, 0, 0, [](CCmdTarget* t, UINT, WPARAM w, LPARAM l, LRESULT*) -> BOOL {           \
         static_cast<ThisClass*>(t)->OnChar(static_cast<UINT>(w), LOWORD(l), HIWORD(l));          \
         return TRUE;                                                                              \
     }},
// void OnEnable(BOOL enable)
#define ON_WM_ENABLE()                                                                     \
    {WM_ENABLE, 0, 0, 0, [](CCmdTarget* t, UINT, WPARAM w, LPARAM, LRESULT*) -> BOOL {   \
         static_cast<ThisClass*>(t)->OnEnable(static_cast<BOOL>(w));                       \
         return TRUE;                                                                      \
     }},
// BOOL memberFxn(UINT id, NMHDR* header, LRESULT* result): FALSE passes the notification on.
#define ON_NOTIFY_EX_RANGE(code, id, idLast, memberFxn)                                          \
    {WM_NOTIFY, static_cast<UINT>(code), id, idLast,                                             \
     [](CCmdTarget* t, UINT i, WPARAM, LPARAM l, LRESULT* r) -> BOOL {                          \
         return static_cast<ThisClass*>(t)->memberFxn(i, reinterpret_cast<NMHDR*>(l), r);       \
     }},
