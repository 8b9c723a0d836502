#pragma once
// CObject and CCmdTarget with their message maps: each class that handles messages has a static
// table of entries chained to its base class's table. A window looks a message up from the most
// derived table down to CCmdTarget's (empty) one. Commands (menu items, accelerators, buttons) and
// WM_NOTIFY go through the virtual OnCmdMsg, which frames extend to route a command from the
// active view and its document to the frame and the application; an update handler
// (ON_UPDATE_COMMAND_UI) tells through a CCmdUI whether a command is enabled and checked.
//
//   // in the class:                        // in its source:
//   DECLARE_MESSAGE_MAP()                    BEGIN_MESSAGE_MAP(CMyList, CListCtrl)
//                                              ON_WM_LBUTTONDOWN()
//                                              ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFF, OnTip)
//                                              ON_COMMAND(ID_EDIT_COPY, OnCopy)
//                                              ON_UPDATE_COMMAND_UI(ID_EDIT_COPY, OnUpdateCopy)
//                                            END_MESSAGE_MAP()
#include "platform/mfc/geometry.h"
#include "platform/ui/winuser.h"

class CObject;

// A class's name and how to make an object of it (DECLARE_DYNCREATE): what document templates
// make documents, frames and views from.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

#define DECLARE_DYNCREATE(theClass)                  \
public:                                              \
    static CObject* CreateObject();                  \
    static const CRuntimeClass class##theClass;
#define IMPLEMENT_DYNCREATE(theClass, baseClass)                          \
    CObject* theClass::CreateObject() { return new theClass; }            \
    const CRuntimeClass theClass::class##theClass = {#theClass, &theClass::CreateObject};
#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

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

// OnCmdMsg's codes besides a control's notification codes: a command, and the update of its state.
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

// The state of one command as an update handler sets it: on a menu item, a toolbar button, or
// only asked (the base).
class CCmdUI {
public:
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    // 0 unchecked, 1 checked.
    virtual void SetCheck(int check = 1);
    // Asks the target's update handler; with none, and disableIfNoHandler, the command is
    // enabled exactly when the target has a handler for it. TRUE when a handler answered.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);

    UINT m_nID = 0;
    BOOL m_bEnableChanged = FALSE;
    BOOL m_bEnabled = TRUE;  // as the last Enable set it
    int m_nCheck = 0;        // as the last SetCheck set it
};

// What OnCmdMsg gets as pExtra for a WM_NOTIFY.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

class CCmdTarget : public CObject {
public:
    // nCode: CN_COMMAND (or a control's notification code), CN_UPDATE_COMMAND_UI with pExtra the
    // CCmdUI, or MAKELONG(notification code, WM_NOTIFY) with pExtra an AFX_NOTIFY (the header
    // holds the full code). TRUE when an entry of the maps handled it; with pHandlerInfo set a
    // command is not run, only whether a handler exists is told.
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
// void memberFxn()
#define ON_COMMAND(id, memberFxn)                                                       \
    {WM_COMMAND, static_cast<UINT>(CN_COMMAND), id, id,                                 \
     [](CCmdTarget* t, UINT, WPARAM, LPARAM, LRESULT*) -> BOOL {                       \
         static_cast<ThisClass*>(t)->memberFxn();                                       \
         return TRUE;                                                                   \
     }},
// void memberFxn(UINT id)
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                         \
    {WM_COMMAND, static_cast<UINT>(CN_COMMAND), id, idLast,                             \
     [](CCmdTarget* t, UINT i, WPARAM, LPARAM, LRESULT*) -> BOOL {                     \
         static_cast<ThisClass*>(t)->memberFxn(i);                                      \
         return TRUE;                                                                   \
     }},
// void memberFxn(CCmdUI* cmdUI)
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                             \
    {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), id, id,                       \
     [](CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT*) -> BOOL {                     \
         static_cast<ThisClass*>(t)->memberFxn(reinterpret_cast<CCmdUI*>(l));           \
         return TRUE;                                                                   \
     }},
// void memberFxn(CCmdUI* cmdUI), cmdUI->m_nID the command
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                               \
    {WM_COMMAND, static_cast<UINT>(CN_UPDATE_COMMAND_UI), id, idLast,                   \
     [](CCmdTarget* t, UINT, WPARAM, LPARAM l, LRESULT*) -> BOOL {                     \
         static_cast<ThisClass*>(t)->memberFxn(reinterpret_cast<CCmdUI*>(l));           \
         return TRUE;                                                                   \
     }},
