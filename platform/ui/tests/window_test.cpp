/*
 * Pins down how windows and window classes behave through the Win32 calls a program makes: class
 * registration, creation and destruction, parents and owners, stacking order, window data,
 * subclassing, show state and search. Tests make windows with the fixture's Make, whose class
 * procedure is Recorder::Proc, or register classes of their own. Recorder is shared state: On sets
 * the answer to a message before the call that triggers it, Log gives the received messages in
 * order, and Reset drops what earlier steps left. Where an error is checked, GetLastError is read
 * right after the failing call, since a later call may change it.
 */
#include <set>
#include <string>
#include <vector>

#include "platform/ui/tests/ui_test_support.h"
#include "platform/ui/wingdi.h"

namespace zeq::ui::test {
namespace {

using Windows = UiTest;

// A valid procedure that leaves Recorder alone, so windows of classes registered with it add
// nothing to its log.
LRESULT CALLBACK PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    return DefWindowProcA(w, m, wp, lp);
}

// The number is only cast, and no module is loaded at it. The class tests need nothing but handles
// that differ, such as 0x1000 and 0x2000.
HINSTANCE Module(uintptr_t n) {
    return reinterpret_cast<HINSTANCE>(n);
}

// Returns 0 when registration is refused and makes no further call, so the caller can still read
// the reason with GetLastError.
ATOM RegisterPlain(LPCSTR name, HINSTANCE module, UINT style = 0) {
    WNDCLASSA wc{};
    wc.style = style;
    wc.lpfnWndProc = PlainProc;
    wc.hInstance = module;
    wc.lpszClassName = name;
    return RegisterClassA(&wc);
}

TEST_F(Windows, ClassesBelongToTheirModuleUnlessGlobal) {
    const ATOM local = RegisterPlain("LocalClass", Module(0x1000));
    ASSERT_NE(local, 0);
    // Class names are compared without regard to case, so within one module this is a duplicate of
    // "LocalClass".
    EXPECT_EQ(RegisterPlain("localclass", Module(0x1000)), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // The atom stands for the name and not for one class, so both modules get the same value.
    // Looking a class up by atom therefore needs the module as well.
    EXPECT_EQ(RegisterPlain("LocalClass", Module(0x2000)),
              local);  // another module's class, same name
    ASSERT_NE(RegisterPlain("GlobalClass", Module(0x1000), CS_GLOBALCLASS), 0);

    HWND own = CreateWindowExA(0, "LOCALCLASS", "", 0, 0, 0, 1, 1, nullptr, nullptr, Module(0x1000),
                               nullptr);
    HWND byAtom = CreateWindowExA(0, MAKEINTATOM(local), "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  Module(0x1000), nullptr);
    // Module 0x3000 registered nothing itself. It finds GlobalClass through CS_GLOBALCLASS, while
    // the same module is refused LocalClass below.
    HWND global = CreateWindowExA(0, "GlobalClass", "", 0, 0, 0, 1, 1, nullptr, nullptr,
                                  Module(0x3000), nullptr);
    EXPECT_NE(own, nullptr);
    EXPECT_NE(byAtom, nullptr);
    EXPECT_NE(global, nullptr);
    EXPECT_EQ(CreateWindowExA(0, "LocalClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, Module(0x3000),
                              nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

    // A class can't go while a window of it exists. Both own and byAtom belong to module 0x1000's
    // class, so both must be destroyed before the call succeeds.
    EXPECT_FALSE(UnregisterClassA("LocalClass", Module(0x1000)));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(own);
    DestroyWindow(byAtom);
    DestroyWindow(global);
    EXPECT_TRUE(UnregisterClassA("LocalClass", Module(0x1000)));
    // Module 0x1000's class is already gone here, but the atom still names the class of module
    // 0x2000: removing one registration must leave the other usable.
    EXPECT_TRUE(UnregisterClassA(MAKEINTATOM(local), Module(0x2000)));
    EXPECT_TRUE(UnregisterClassA("GlobalClass", Module(0x1000)));
    EXPECT_FALSE(UnregisterClassA("GlobalClass", Module(0x1000)));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

// Every case spoils a single field of an otherwise good class, so a refusal can be put down to
// that field.
TEST_F(Windows, ClassRegistrationRefusesBadInput) {
    // 256 characters without the terminator must already be too long. The string has to outlive
    // the loop, because the spoiled class holds a pointer into it.
    std::string longName(256, 'x');
    WNDCLASSEXA good{};
    good.cbSize = sizeof good;
    good.lpfnWndProc = PlainProc;
    good.lpszClassName = "BadInput";
    struct Case {
        const char* what;
        std::function<void(WNDCLASSEXA&)> spoil;
    } cases[] = {
        {"size", [](WNDCLASSEXA& wc) { wc.cbSize = 12; }},
        {"no procedure", [](WNDCLASSEXA& wc) { wc.lpfnWndProc = nullptr; }},
        {"no name", [](WNDCLASSEXA& wc) { wc.lpszClassName = nullptr; }},
        {"empty name", [](WNDCLASSEXA& wc) { wc.lpszClassName = ""; }},
        {"long name", [&](WNDCLASSEXA& wc) { wc.lpszClassName = longName.c_str(); }},
        {"atom as name", [](WNDCLASSEXA& wc) { wc.lpszClassName = MAKEINTATOM(0xC001); }},
        {"negative extra", [](WNDCLASSEXA& wc) { wc.cbWndExtra = -4; }},
        {"huge class extra", [](WNDCLASSEXA& wc) { wc.cbClsExtra = 1 << 20; }},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps the damage of one from reaching the next, where it
        // could cause the refusal in place of the field under test.
        WNDCLASSEXA wc = good;
        c.spoil(wc);
        EXPECT_EQ(RegisterClassExA(&wc), 0) << c.what;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.what;
    }
}

TEST_F(Windows, ClassKeepsWhatDrawingWillUse) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = PlainProc;
    // Room for exactly one pointer-sized value, at offset 0.
    wc.cbClsExtra = 8;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    wc.lpszMenuName = "GenericMenu";
    wc.lpszClassName = "Painted";
    const ATOM atom = RegisterClassExA(&wc);
    ASSERT_NE(atom, 0);
    HWND w = CreateWindowExA(0, "Painted", "", WS_OVERLAPPEDWINDOW, 0, 0, 200, 150, nullptr,
                             nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(GetClassLongPtrA(w, GCL_STYLE), CS_HREDRAW | CS_VREDRAW);
    EXPECT_EQ(GetClassLongPtrA(w, GCW_ATOM), atom);
    EXPECT_EQ(reinterpret_cast<HCURSOR>(GetClassLongPtrA(w, GCLP_HCURSOR)),
              LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrA(w, GCLP_HICON)),
              LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_EQ(reinterpret_cast<HGDIOBJ>(GetClassLongPtrA(w, GCLP_HBRBACKGROUND)),
              GetStockObject(WHITE_BRUSH));
    // Compared by content, so the test does not demand that the class hands back the pointer it
    // was given.
    EXPECT_STREQ(reinterpret_cast<LPCSTR>(GetClassLongPtrA(w, GCLP_MENUNAME)), "GenericMenu");
    EXPECT_EQ(GetClassLongPtrA(w, 0), 0u);  // class extra bytes start zeroed
    // A value of eight bytes at offset 1 would cover bytes 1 to 8, but the class has only bytes 0
    // to 7. The read gives 0, which is also a valid value, so the error code on the next line
    // tells the two apart.
    EXPECT_EQ(GetClassLongPtrA(w, 1), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("Painted", nullptr));
}

TEST_F(Windows, SystemObjectsAreFixedHandlesOfThirtyTwoBits) {
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), LoadCursorA(nullptr, IDC_WAIT));
    EXPECT_NE(static_cast<void*>(LoadCursorA(nullptr, IDC_ARROW)),
              static_cast<void*>(LoadIconA(nullptr, IDI_APPLICATION)));
    EXPECT_EQ(GetStockObject(BLACK_BRUSH), GetStockObject(BLACK_BRUSH));
    // Cursors, icons and stock objects have different handle types; the casts to void* let one
    // loop check them together.
    for (void* h : {static_cast<void*>(LoadCursorA(nullptr, IDC_ARROW)),
                    static_cast<void*>(LoadIconA(nullptr, IDI_HAND)),
                    GetStockObject(DEFAULT_GUI_FONT), GetStockObject(WHITE_BRUSH)}) {
        // Skin code keeps these in 32-bit fields; none may look like a system colour given as a
        // brush.
        EXPECT_LE(reinterpret_cast<uintptr_t>(h), UINT32_MAX);
        EXPECT_GT(reinterpret_cast<uintptr_t>(h), 64u);
    }
    EXPECT_EQ(GetObjectType(GetStockObject(DEFAULT_GUI_FONT)), OBJ_FONT);
    // Deleting a stock object reports success yet must have no effect, which the type check after
    // it proves: the handle still names a brush.
    EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH)));  // stock objects never go
    EXPECT_EQ(GetObjectType(GetStockObject(BLACK_BRUSH)), OBJ_BRUSH);
    // -1 lies below the stock objects, 9 is the gap between NULL_PEN (8) and OEM_FIXED_FONT (10),
    // and 20 comes right after DC_PEN (19).
    for (int bad : {-1, 9, 20}) {
        EXPECT_EQ(GetStockObject(bad), nullptr) << bad;
    }
    EXPECT_EQ(LoadCursorA(nullptr, MAKEINTRESOURCEA(1)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);
    // There is no module behind this handle, so the load must come back with null.
    EXPECT_EQ(LoadIconA(Module(0x1000), MAKEINTRESOURCEA(100)), nullptr);
}

TEST_F(Windows, CreationSendsItsMessagesWithTheCreateStruct) {
    int object = 0;
    LPVOID seen = nullptr;
    // The handler must be in place before Make, because WM_CREATE is sent while the creating call
    // still runs. The create struct is looked at inside the handler, as it is only good for the
    // length of the message. Returning 0 lets the creation go on.
    Recorder::Get().On(WM_CREATE, [&](HWND, WPARAM, LPARAM lp) -> LRESULT {
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lp);
        seen = cs->lpCreateParams;
        EXPECT_EQ(cs->style, static_cast<LONG>(WS_VISIBLE | WS_CAPTION));
        EXPECT_STREQ(cs->lpszClass, kTestClass);
        EXPECT_EQ(cs->cx, 200);
        return 0;
    });
    HWND w = Make(nullptr, WS_VISIBLE | WS_CAPTION, "Hidden Title", &object);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(seen, &object);
    std::vector<UINT> order;
    // The whole sequence is compared, so an extra, missing or misplaced message fails the test.
    for (const Received& r : Recorder::Get().Log()) {
        order.push_back(r.message);
    }
    // Windows' own order for a visible top-level window: created, shown, activated and focused,
    // its frame and background painted at once, then told its size and place.
    EXPECT_EQ(order, (std::vector<UINT>{WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_SHOWWINDOW,
                                        WM_WINDOWPOSCHANGING, WM_ACTIVATEAPP, WM_NCACTIVATE,
                                        WM_ACTIVATE, WM_SETFOCUS, WM_NCPAINT, WM_ERASEBKGND,
                                        WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}));
    EXPECT_TRUE(IsWindowVisible(w));
    char title[64];
    // The count leaves out the terminator: "Hidden Title" is 6 + 1 + 5 = 12 characters.
    EXPECT_EQ(GetWindowTextA(w, title, sizeof title), 12);
    EXPECT_STREQ(title, "Hidden Title");
}

TEST_F(Windows, RefusedCreationLeavesNoWindow) {
    struct Case {
        // The two messages refuse in different ways: WM_NCCREATE with FALSE, WM_CREATE with -1. A
        // window refused at WM_NCCREATE gets WM_NCDESTROY but no WM_DESTROY; one refused at
        // WM_CREATE gets both.
        UINT refusedAt;
        LRESULT refusal;
        std::vector<UINT> sent;
    } cases[] = {
        {WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {WM_CREATE, -1, {WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        // This has to drop the handler of the previous case as well as its log. Otherwise the
        // second creation would already end at WM_NCCREATE.
        Recorder::Get().Reset();
        Recorder::Get().On(c.refusedAt, [&](HWND, WPARAM, LPARAM) { return c.refusal; });
        EXPECT_EQ(Make(), nullptr);
        std::vector<UINT> sent;
        for (const Received& r : Recorder::Get().Log()) {
            sent.push_back(r.message);
        }
        EXPECT_EQ(sent, c.sent);
        // Make returned null, so the log is the one place that still has the handle of the window
        // that was given up.
        EXPECT_FALSE(IsWindow(Recorder::Get().Log().front().window));
    }
}

TEST_F(Windows, ParentsOwnersAndChildren) {
    // The tree is top with the children first and second, and grandchild under first. For owned,
    // the way up from grandchild leads through first to top, which becomes its owner.
    HWND top = Make();
    HWND first = Make(top, WS_CHILD);
    HWND second = Make(top, WS_CHILD);
    HWND grandchild = Make(first, WS_CHILD);
    HWND owned = Make(grandchild);  // a non-child given a parent is owned by its top-level window
    ASSERT_TRUE(top && first && second && grandchild && owned);

    EXPECT_EQ(GetParent(first), top);
    EXPECT_EQ(GetParent(grandchild), first);
    // GetParent gives the owner for a window that is not a child, but IsChild below does not count
    // ownership as descent.
    EXPECT_EQ(GetParent(owned), top);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), top);
    EXPECT_EQ(GetParent(top), nullptr);
    EXPECT_EQ(GetWindow(top, GW_CHILD), first);  // children keep creation order
    EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), second);
    EXPECT_EQ(GetWindow(second, GW_HWNDNEXT), nullptr);
    EXPECT_EQ(GetWindow(second, GW_HWNDPREV), first);
    EXPECT_EQ(GetWindow(first, GW_HWNDLAST), second);
    EXPECT_EQ(GetWindow(owned, GW_HWNDFIRST), owned);  // the newest top-level window is on top
    EXPECT_EQ(GetWindow(owned, GW_HWNDNEXT), top);
    EXPECT_TRUE(IsChild(top, grandchild));
    EXPECT_FALSE(IsChild(top, owned));
    EXPECT_FALSE(IsChild(grandchild, top));

    // A child style needs a real parent. No parent and a handle that names no window are refused
    // with different errors.
    EXPECT_EQ(Make(nullptr, WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_TLW_WITH_WSCHILD);
    EXPECT_EQ(Make(reinterpret_cast<HWND>(0x7777), WS_CHILD), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// An owner brought to the top takes the windows it owns (and theirs) along above it, in their
// order; a window it does not own stays below; clicks at a place they share reach the owned one.
TEST_F(Windows, OwnedWindowsStayAboveTheirOwner) {
    const HWND owner = Make(nullptr, WS_POPUP | WS_VISIBLE);
    const HWND hidden = Make(owner, WS_POPUP);  // a dialog that never shows, owning another
    const HWND owned = Make(hidden, WS_POPUP | WS_VISIBLE);
    const HWND other = Make(nullptr, WS_POPUP | WS_VISIBLE);
    const HWND second = Make(owner, WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(owner && hidden && owned && other && second);
    // Walks from the topmost window down and keeps only the five of this test, so other top-level
    // windows can't disturb the comparison.
    const auto order = [&] {
        std::vector<HWND> z;
        for (HWND w = GetWindow(owner, GW_HWNDFIRST); w != nullptr; w = GetWindow(w, GW_HWNDNEXT)) {
            if (w == owner || w == hidden || w == owned || w == other || w == second) {
                z.push_back(w);
            }
        }
        return z;
    };
    // New windows go on top, so the starting order is the order of creation reversed.
    ASSERT_EQ(order(), (std::vector<HWND>{second, other, owned, hidden, owner}));
    // Raising the owner must carry its windows along both without activation and with it.
    for (const UINT flags : {SWP_NOACTIVATE, 0u}) {
        // Lifts other above the group first, so that each pass has something to change. Without
        // this the second pass would start in the order it expects and prove nothing.
        SetWindowPos(other, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | flags);
        EXPECT_EQ(order(), (std::vector<HWND>{second, owned, hidden, owner, other})) << flags;
        EXPECT_EQ(WindowFromPoint(POINT{20, 20}), second);
    }
    // Bringing a window to the foreground must move the group in the same way as SetWindowPos
    // does.
    SetForegroundWindow(other);
    SetForegroundWindow(owner);
    EXPECT_EQ(order(), (std::vector<HWND>{second, owned, hidden, owner, other}));
    DestroyWindow(second);
    EXPECT_EQ(WindowFromPoint(POINT{20, 20}), owned);
}

// A window made for a topmost owner (a dialog a topmost page opens) is topmost and lies above
// its owner, also when asked to go to the bottom; clicks at a place they share reach it.
TEST_F(Windows, AWindowOwnedByATopmostOneLiesAboveIt) {
    const HWND page = Make(nullptr, WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(page && SetWindowPos(page, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
    // Created after page, yet it must stay below it, since page is topmost and this window is not.
    const HWND plain = Make(nullptr, WS_POPUP | WS_VISIBLE);
    const HWND dialog = Make(page, WS_POPUP | WS_VISIBLE);
    ASSERT_TRUE(plain && dialog);
    EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), page);
    // Make was not asked for a topmost window here, so the style must have come from the owner.
    EXPECT_NE(GetWindowLongPtrA(dialog, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
    EXPECT_EQ(WindowFromPoint(POINT{20, 20}), dialog);
    // Asked to go to the bottom, the dialog must stop directly above its owner.
    SetWindowPos(dialog, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(GetWindow(dialog, GW_HWNDNEXT), page);
    // HWND_TOP raises plain only among windows that are not topmost, so the dialog still takes the
    // click.
    SetWindowPos(plain, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    EXPECT_EQ(WindowFromPoint(POINT{20, 20}), dialog);
}

TEST_F(Windows, DestructionGoesDownThenUpAndTakesOwnedWindows) {
    HWND top = Make();
    HWND child = Make(top, WS_CHILD);
    HWND grandchild = Make(child, WS_CHILD);
    HWND sibling = Make(top, WS_CHILD);
    HWND owned = Make(top);
    // Drops the messages of the five creations, so the log below holds the destruction alone.
    Recorder::Get().Reset();
    std::vector<bool> aliveInNcDestroy;
    // WM_NCDESTROY is the last message a window gets, and its handle must still be valid while
    // that message is handled.
    Recorder::Get().On(WM_NCDESTROY, [&](HWND w, WPARAM, LPARAM) -> LRESULT {
        aliveInNcDestroy.push_back(IsWindow(w) != FALSE);
        return 0;
    });
    EXPECT_TRUE(DestroyWindow(top));
    std::vector<std::pair<HWND, UINT>> order;
    for (const Received& r : Recorder::Get().Log()) {
        order.emplace_back(r.window, r.message);
    }
    // The owned window goes first and completely. Then WM_DESTROY runs from top down through the
    // children, and WM_NCDESTROY comes back up, a window's descendants before itself: grandchild,
    // child, sibling, top.
    const std::vector<std::pair<HWND, UINT>> expected{
        {owned, WM_DESTROY},        {owned, WM_NCDESTROY},    {top, WM_DESTROY},
        {child, WM_DESTROY},        {grandchild, WM_DESTROY}, {sibling, WM_DESTROY},
        {grandchild, WM_NCDESTROY}, {child, WM_NCDESTROY},    {sibling, WM_NCDESTROY},
        {top, WM_NCDESTROY}};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(aliveInNcDestroy, std::vector<bool>(5, true));
    for (HWND w : {top, child, grandchild, sibling, owned}) {
        EXPECT_FALSE(IsWindow(w));
    }
    EXPECT_FALSE(DestroyWindow(top));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, DestroyingWhileItsProcedureRunsIsSafe) {
    HWND w = Make();
    // The window destroys itself while its own procedure is still running. The procedure must be
    // able to finish, and its 5 must still reach the sender. A second DestroyWindow fails, as the
    // first has completed by then.
    Recorder::Get().On(WM_USER, [](HWND self, WPARAM, LPARAM) -> LRESULT {
        EXPECT_TRUE(DestroyWindow(self));
        EXPECT_TRUE(DestroyWindow(self) == FALSE && GetLastError() == ERROR_INVALID_WINDOW_HANDLE);
        return 5;
    });
    // Runs nested inside the first DestroyWindow of the handler above. A repeated call at this
    // point returns TRUE, unlike one made after the destruction is complete.
    Recorder::Get().On(WM_DESTROY, [](HWND self, WPARAM, LPARAM) -> LRESULT {
        EXPECT_TRUE(DestroyWindow(self));  // again during WM_DESTROY: already on its way
        return 0;
    });
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 0), 5);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Windows, OnlyTheOwnThreadDestroysAWindow) {
    HWND w = Make();
    // The last error belongs to the thread, so it is read inside the thread that made the call.
    // The join ensures that the attempt is over before the window is checked.
    std::thread([w] {
        EXPECT_FALSE(DestroyWindow(w));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }).join();
    EXPECT_TRUE(IsWindow(w));
}

TEST_F(Windows, HandlesOfDestroyedWindowsAreNotReusedSoon) {
    std::set<HWND> seen;
    HWND first = Make();
    seen.insert(first);
    DestroyWindow(first);
    // Destroying the window in each round frees its place at once, which gives the next creation
    // the chance to reuse a handle. The set must still take 2001 different ones, and the first
    // must stay dead throughout.
    for (int i = 0; i < 2000; ++i) {
        HWND w =
            CreateWindowExA(0, kTestClass, "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(seen.insert(w).second) << "handle reused after " << i;
        EXPECT_FALSE(IsWindow(first));
        DestroyWindow(w);
    }
    // These values have meanings of their own in window calls: 0 is HWND_TOP, 1 HWND_BOTTOM,
    // 0xFFFF HWND_BROADCAST and all bits set HWND_TOPMOST. None may pass for a window.
    for (uintptr_t special : {uintptr_t{0}, uintptr_t{1}, uintptr_t{0xFFFF}, ~uintptr_t{0}}) {
        EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(special))) << special;
    }
}

TEST_F(Windows, WindowLongsAndExtraBytes) {
    HWND top = Make();
    HWND child = Make(top, WS_CHILD);
    SetWindowLongPtrA(child, GWLP_ID, 275);
    EXPECT_EQ(GetWindowLongPtrA(child, GWLP_ID), 275);
    EXPECT_EQ(GetWindowLongPtrA(child, GWLP_HWNDPARENT), reinterpret_cast<LONG_PTR>(top));
    EXPECT_EQ(GetWindowLongPtrA(child, GWL_STYLE), static_cast<LONG_PTR>(WS_CHILD));

    HWND other = Make();
    // For a window that is not a child this index sets the owner. The call returns the previous
    // one, here 0 because there was none.
    EXPECT_EQ(SetWindowLongPtrA(other, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(top)), 0);
    EXPECT_EQ(GetWindow(other, GW_OWNER), top);
    EXPECT_EQ(SetWindowLongPtrA(other, GWLP_HWNDPARENT, 0x4242), 0);  // no such window
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SetWindowLongPtrA(child, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(other)),
              0);  // a child keeps its parent
    EXPECT_EQ(GetParent(child), top);

    int object = 0;
    // Both spellings of the index reach the same slot: the second call gets back the pointer the
    // first one stored.
    EXPECT_EQ(SetWindowLongPtrA(top, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&object)), 0);
    EXPECT_EQ(SetWindowLongPtrA(top, GWLP_USERDATA, 0), reinterpret_cast<LONG_PTR>(&object));

    // The test class has room for two values of eight bytes. Offset 8 covers bytes 8 to 15 and
    // fits; offset 9 would need byte 16. The negative indexes name no window field.
    struct Case {
        int index;
        bool valid;
    } cases[] = {{0, true}, {8, true}, {9, false}, {16, false}, {-2, false}, {-100, false}};
    for (const Case& c : cases) {
        // A return of 0 may be the previous value or a failure. Clearing the error first makes the
        // check after the calls tell which it was.
        SetLastError(0);
        const LONG_PTR previous = SetWindowLongPtrA(top, c.index, 0x1234);
        EXPECT_EQ(previous, 0) << c.index;
        EXPECT_EQ(GetWindowLongPtrA(top, c.index), c.valid ? 0x1234 : 0) << c.index;
        EXPECT_EQ(GetLastError(), c.valid ? 0u : ERROR_INVALID_INDEX) << c.index;
    }
    EXPECT_EQ(GetWindowLongPtrA(reinterpret_cast<HWND>(0x4242), GWL_STYLE), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

// A chain of two subclass procedures; each remembers the procedure it replaced.
struct Subclass {
    // A window procedure is a plain function without an object, so what the chain needs is kept in
    // statics. Both previous procedures must be set before a message reaches Inner or Outer, and
    // calls must be cleared by the test that reads it.
    static inline WNDPROC previousOuter = nullptr;
    static inline WNDPROC previousInner = nullptr;
    static inline std::vector<std::string> calls;
    // Adds 1 before passing WM_USER on, while Outer multiplies by 10. The two don't commute, so
    // the result shows the order in which they ran.
    static LRESULT CALLBACK Inner(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_USER) {
            calls.push_back("inner");
            return CallWindowProcA(previousInner, w, m, wp, lp + 1);
        }
        return CallWindowProcA(previousInner, w, m, wp, lp);
    }
    static LRESULT CALLBACK Outer(HWND w, UINT m, WPARAM wp, LPARAM lp) {
        if (m == WM_USER) {
            calls.push_back("outer");
            return CallWindowProcA(previousOuter, w, m, wp, lp * 10);
        }
        return CallWindowProcA(previousOuter, w, m, wp, lp);
    }
};

TEST_F(Windows, SubclassChainsCallThroughInOrder) {
    HWND w = Make();
    Recorder::Get().On(WM_USER, [](HWND, WPARAM, LPARAM lp) -> LRESULT { return lp; });
    const auto original = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(w, GWLP_WNDPROC));
    EXPECT_EQ(original, &Recorder::Proc);
    Subclass::calls.clear();
    // Inner is installed first, so Outer ends up in front of it. SetWindowLongPtrA returns the
    // procedure it replaced, and that value links the chain.
    Subclass::previousInner = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass::Inner)));
    Subclass::previousOuter = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass::Outer)));
    EXPECT_EQ(Subclass::previousInner, original);
    EXPECT_EQ(Subclass::previousOuter, &Subclass::Inner);

    // 4 * 10 + 1 = 41; in the opposite order it would be (4 + 1) * 10 = 50.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 4), 41);  // outer (x10), inner (+1), the class procedure
    EXPECT_EQ(Subclass::calls, (std::vector<std::string>{"outer", "inner"}));

    // Unhooking the outer procedure leaves the inner one in place.
    SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass::previousOuter));
    // Without Outer only the addition is left: 4 + 1 = 5.
    EXPECT_EQ(SendMessageA(w, WM_USER, 0, 4), 5);
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_WNDPROC, 0), 0);  // a window always has a procedure
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CallWindowProcA(nullptr, w, WM_USER, 0, 0), 0);
}

TEST_F(Windows, ShowStateAndVisibility) {
    HWND top = Make();
    HWND child = Make(top, WS_CHILD | WS_VISIBLE);
    EXPECT_FALSE(IsWindowVisible(child));  // its parent is hidden
    Recorder::Get().Reset();
    // The steps build on each other, each starting from the state the one before left. wasVisible
    // is the state before the command, which ShowWindow returns, and style is the complete style
    // after it. Hiding the maximized window keeps WS_MAXIMIZE, and SW_RESTORE then clears it.
    struct Step {
        int command;
        BOOL wasVisible;
        DWORD style;
    } steps[] = {
        {SW_HIDE, FALSE, 0},
        {SW_SHOWNORMAL, FALSE, WS_VISIBLE},
        {SW_SHOW, TRUE, WS_VISIBLE},
        {SW_MINIMIZE, TRUE, WS_VISIBLE | WS_MINIMIZE},
        {SW_SHOWMAXIMIZED, TRUE, WS_VISIBLE | WS_MAXIMIZE},
        {SW_HIDE, TRUE, WS_MAXIMIZE},
        {SW_RESTORE, FALSE, WS_VISIBLE},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(ShowWindow(top, s.command), s.wasVisible) << s.command;
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrA(top, GWL_STYLE)), s.style) << s.command;
    }
    std::vector<WPARAM> shows;
    for (const Received& r : Recorder::Get().Log()) {
        // Visibility changes three times in the seven steps: the first show, the hide after
        // maximizing, and the restore. Minimizing and maximizing a visible window send no
        // WM_SHOWWINDOW.
        if (r.message == WM_SHOWWINDOW) {
            shows.push_back(r.wParam);
        }
    }
    EXPECT_EQ(shows, (std::vector<WPARAM>{TRUE, FALSE, TRUE}));  // only when visibility changes
    EXPECT_TRUE(IsWindowVisible(child));
    // The window is visible here, so FALSE is not its earlier state but the sign that the command
    // is unknown.
    EXPECT_FALSE(ShowWindow(top, 42));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Windows, FindWindowByClassAndTitle) {
    HWND tray = Make(nullptr, 0, "ZeqTray_MainWnd");
    HWND other = Make(nullptr, 0, "Other");
    HWND parent = Make(nullptr, 0, "Dialog");
    HWND button1 = Make(parent, WS_CHILD, "OK");
    HWND button2 = Make(parent, WS_CHILD, "OK");
    EXPECT_EQ(FindWindowA(kTestClass, "zeqtray_mainwnd"), tray);
    EXPECT_EQ(FindWindowA(nullptr, "Other"), other);
    // Three top-level windows share this class, and the search goes from the top down, so the
    // newest, parent, is found.
    EXPECT_EQ(FindWindowA("zeqtestwindow", nullptr), parent);  // the topmost of the class
    EXPECT_EQ(FindWindowA(nullptr, "OK"), nullptr);            // children are not top-level
    EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
    const auto atom = static_cast<ATOM>(GetClassLongPtrA(tray, GCW_ATOM));
    EXPECT_EQ(FindWindowA(MAKEINTATOM(atom), "Other"), other);

    // The search starts after the child given as second argument: null finds the first button,
    // button1 leads to the second, and after button2 nothing is left.
    EXPECT_EQ(FindWindowExA(parent, nullptr, nullptr, "ok"), button1);
    EXPECT_EQ(FindWindowExA(parent, button1, nullptr, "OK"), button2);
    EXPECT_EQ(FindWindowExA(parent, button2, nullptr, "OK"), nullptr);
    // With no parent the search covers top-level windows. It starts below parent, the topmost of
    // the three, so other comes next and tray is not reached.
    EXPECT_EQ(FindWindowExA(nullptr, parent, kTestClass, nullptr), other);
}

TEST_F(Windows, TitleThroughMessages) {
    HWND w = Make(nullptr, 0, "abcdef");
    char buffer[4] = "xxx";
    EXPECT_EQ(GetWindowTextLengthA(w), 6);
    // Four bytes hold three characters and the terminator, so the title is cut and the count is
    // that of the copied characters.
    EXPECT_EQ(GetWindowTextA(w, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_TRUE(SetWindowTextA(w, "Kestrix"));
    EXPECT_EQ(FindWindowA(nullptr, "KESTRIX"), w);
    // GetWindowTextA must ask the window's procedure with WM_GETTEXT and not read a stored title.
    // The handler gets the buffer's size in wParam and its address in lParam, and the length it
    // returns becomes the caller's result.
    Recorder::Get().On(WM_GETTEXT, [](HWND, WPARAM size, LPARAM buffer) -> LRESULT {
        std::snprintf(reinterpret_cast<char*>(buffer), size, "own");
        return 3;
    });
    char own[16];
    EXPECT_EQ(GetWindowTextA(w, own, sizeof own), 3);
    EXPECT_STREQ(own, "own");
}

}  // namespace
}  // namespace zeq::ui::test
