// Drag and drop between two list views of one window, as the file panes use it: the dragged
// item's text as CF_TEXT, copy or move by Shift, Escape cancelling, a drop where no target is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/input_injector.h"
#include "platform/ui/ole2.h"
#include "platform/ui/system_tables.h"
#include "platform/ui/tests/ui_test_support.h"

namespace zeq::ui::test {
namespace {

// Reference counts of objects that live on the test's stack.
template <class Interface>
class Counted : public Interface {
public:
    // Offers no further interface. The out pointer is nulled before failing, as COM asks, so a
    // caller that ignores the result doesn't use a stale pointer.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references; }
    // Doesn't delete at zero, since the object belongs to a stack frame; the count is there to be
    // compared afterwards.
    ULONG Release() override { return --references; }
    // Starts at 1 for the test's own hold, so a reading of 1 after a drag or a revoke means that
    // AddRef and Release were balanced.
    ULONG references = 1;
};

class TextData final : public Counted<IDataObject> {
public:
    explicit TextData(std::string text) : m_text(std::move(text)) {}
    // Refuses what QueryGetData refuses, then hands out a fresh global block per call. The medium
    // carries a null pUnkForRelease, which makes the receiver the owner: its ReleaseStgMedium
    // frees the block.
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (QueryGetData(format) != S_OK) {
            return DV_E_FORMATETC;
        }
        // One byte more than the text, for the terminating zero that CF_TEXT needs: "a.txt" takes
        // 6 bytes.
        HGLOBAL block = GlobalAlloc(GHND, m_text.size() + 1);
        std::memcpy(GlobalLock(block), m_text.c_str(), m_text.size() + 1);
        GlobalUnlock(block);
        *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
        return S_OK;
    }
    HRESULT QueryGetData(FORMATETC* format) override {
        // tymed is a set of bits, so a caller that accepts several media still matches as long as
        // TYMED_HGLOBAL is among them.
        return format->cfFormat == CF_TEXT && (format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
    }

private:
    std::string m_text;
};

// What a source without a will of its own does: drop when the left button goes up, cancel on
// Escape.
class DefaultSource final : public Counted<IDropSource> {
public:
    HRESULT QueryContinueDrag(BOOL escape, DWORD keys) override {
        // Escape is looked at before the button, so with both Escape pressed and the button
        // released the drag is cancelled, not dropped. The "escape" case below relies on this.
        return escape ? DRAGDROP_S_CANCEL : (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT GiveFeedback(DROPEFFECT effect) override {
        feedback.push_back(effect);
        return DRAGDROP_S_USEDEFAULTCURSORS;
    }
    std::vector<DROPEFFECT> feedback;
};

// The pane's rule: move with Shift, else copy; a drop inserts the CF_TEXT as an item.
class ListTarget final : public Counted<IDropTarget> {
public:
    explicit ListTarget(HWND list) : m_list(list) {}
    // On entry the effect holds what the source offers; on return, the one effect this target
    // would carry out with the present keys.
    HRESULT DragEnter(IDataObject*, DWORD keys, POINTL, DWORD* effect) override {
        events.push_back("enter");
        *effect = Choose(keys, *effect);
        return S_OK;
    }
    HRESULT DragOver(DWORD keys, POINTL, DWORD* effect) override {
        *effect = Choose(keys, *effect);
        return S_OK;
    }
    HRESULT DragLeave() override {
        events.push_back("leave");
        return S_OK;
    }
    // Fetches the text through the data object, inserts it into the list and reports the effect
    // done, which the source reads to decide whether to delete its item. If the data can't be had,
    // the effect is none, so a move deletes nothing.
    HRESULT Drop(IDataObject* data, DWORD keys, POINTL point, DWORD* effect) override {
        events.push_back("drop");
        FORMATETC format{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (FAILED(data->GetData(&format, &medium))) {
            *effect = DROPEFFECT_NONE;
            return S_OK;
        }
        // iItem stays 0, so a dropped item goes in at the top of the list.
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        item.pszText = static_cast<LPSTR>(GlobalLock(medium.hGlobal));
        SendMessageA(m_list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        // Comes after the insertion because pszText points into this block, which is freed here.
        ReleaseStgMedium(&medium);
        droppedAt = point;
        *effect = Choose(keys, *effect);
        return S_OK;
    }
    std::vector<std::string> events;
    POINTL droppedAt{};

private:
    // Masks the wish with the offer: copy and move offered (1 | 2) with Shift down gives 2, a
    // move. An effect that wasn't offered comes out as 0, which is DROPEFFECT_NONE.
    static DWORD Choose(DWORD keys, DWORD offered) {
        return offered & ((keys & MK_SHIFT) ? DROPEFFECT_MOVE : DROPEFFECT_COPY);
    }
    HWND m_list;
};

class DragDropTest : public UiTest {
protected:
    // OLE has to be initialised on this thread before a window can be registered as a target, and
    // the list view class has to exist before MakeList creates windows of it.
    void SetUp() override {
        UiTest::SetUp();
        ResetSystemTables();
        ASSERT_EQ(OleInitialize(nullptr), S_OK);
        INITCOMMONCONTROLSEX init{sizeof init, ICC_LISTVIEW_CLASSES};
        ASSERT_TRUE(InitCommonControlsEx(&init));
        m_parent = MakeAt(100, 100, 420, 200, WS_POPUP | WS_VISIBLE);
        m_local = MakeList(0);
        // The first list covers x 0 to 200 of the parent, so 210 leaves a gap of 10 pixels between
        // the two.
        m_remote = MakeList(210);
        for (const char* name : {"a.txt", "b.txt"}) {
            Insert(m_local, name);
        }
    }
    // Lifts the keys a test may have left down and pumps those events while the windows and OLE
    // are still there.
    void TearDown() override {
        for (BYTE key : {VK_SHIFT, VK_ESCAPE}) {
            InjectKey(key, false);
        }
        PumpPending();
        OleUninitialize();
        UiTest::TearDown();
    }
    HWND MakeList(int x) {
        HWND list = Keep(CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, x, 0, 200,
                                         200, m_parent, nullptr, nullptr, nullptr));
        // A report view shows its items in columns, so it needs one before the items have a place
        // to be clicked.
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = const_cast<LPSTR>("Name");
        column.cx = 150;
        SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
        return list;
    }
    static void Insert(HWND list, const char* text) {
        LVITEMA item{};
        item.mask = LVIF_TEXT;
        // The current count as the index appends, which keeps the items in the order they were
        // inserted.
        item.iItem = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        item.pszText = const_cast<LPSTR>(text);
        SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    static std::vector<std::string> Items(HWND list) {
        std::vector<std::string> out;
        const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            char text[64] = "";
            LVITEMA item{};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            out.emplace_back(text);
        }
        return out;
    }
    static POINT CentreOfItem(HWND list, int index) {
        RECT r{};
        // LVM_GETITEMRECT reads from the left field which part of the item is wanted, then
        // overwrites the rectangle with client coordinates; hence the conversion to screen
        // coordinates for the injected mouse.
        r.left = LVIR_BOUNDS;
        SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
        POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ClientToScreen(list, &p);
        return p;
    }
    static POINT CentreOf(HWND window) {
        RECT r{};
        GetWindowRect(window, &r);
        // 20 pixels below the middle: 120 from the top of a list 200 high.
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2 + 20};
    }

    ScopedVirtualClock m_clock;
    HWND m_parent = nullptr;
    HWND m_local = nullptr;
    HWND m_remote = nullptr;
};

TEST_F(DragDropTest, ADragFromOneListToTheOtherCopiesOrMovesByShift) {
    ListTarget target(m_remote);
    ASSERT_EQ(RegisterDragDrop(m_remote, &target), S_OK);
    struct Case {
        const char* name;
        bool shift;
        bool escape;
        bool overTarget;  // released over the other list, else over the dragged one
        HRESULT result;
        DWORD effect;
        std::vector<std::string> local;
        std::vector<std::string> remote;
        std::vector<std::string> events;
    };
    // The cases share the two lists and run in order, each starting from what the one before left.
    // The copy leaves a.txt in both lists; the move takes it from the first and gives the second
    // another; the last two then drag b.txt and change nothing. In "nowhere" the source asks for a
    // drop, but with no target under the mouse the result is a cancel and the target sees no
    // events.
    const Case cases[] = {
        {"copy", false, false, true, DRAGDROP_S_DROP, DROPEFFECT_COPY, {"a.txt", "b.txt"}, {"a.txt"}, {"enter", "drop"}},
        {"move", true, false, true, DRAGDROP_S_DROP, DROPEFFECT_MOVE, {"b.txt"}, {"a.txt", "a.txt"}, {"enter", "drop"}},
        {"escape", true, true, true, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, {"b.txt"}, {"a.txt", "a.txt"}, {"enter", "leave"}},
        {"nowhere", false, false, false, DRAGDROP_S_CANCEL, DROPEFFECT_NONE, {"b.txt"}, {"a.txt", "a.txt"}, {}},
    };
    for (const Case& c : cases) {
        target.events.clear();
        DefaultSource source;
        // Neither this nor 0xFF is expected by any case, so a drag that didn't start shows up as a
        // failure.
        HRESULT result = E_FAIL;
        DWORD effect = 0xFF;
        const POINT drop = c.overTarget ? CentreOf(m_remote) : CentreOfItem(m_local, 0);
        // The handler refers to locals of this pass of the loop, so it is set anew for each case.
        Recorder::Get().On(WM_NOTIFY, [&](HWND, WPARAM, LPARAM lParam) -> LRESULT {
            const auto* n = reinterpret_cast<const NMLISTVIEW*>(lParam);
            if (n->hdr.code != LVN_BEGINDRAG) {
                return 0;
            }
            // The user goes on while the drag runs.
            InjectMouseMove(drop.x, drop.y);
            // The keys go down before the button goes up, so that they already count when the drop
            // is decided.
            if (c.shift) {
                InjectKey(VK_SHIFT, true);
            }
            if (c.escape) {
                InjectKey(VK_ESCAPE, true);
            }
            InjectMouseButton(VK_LBUTTON, false);
            char text[64] = "";
            LVITEMA item{};
            item.pszText = text;
            item.cchTextMax = sizeof text;
            SendMessageA(m_local, LVM_GETITEMTEXTA, static_cast<WPARAM>(n->iItem), reinterpret_cast<LPARAM>(&item));
            TextData data(text);
            // Runs its own loop until the source ends the drag, so the input for it had to be
            // injected beforehand. The data can live on the stack because the call is over before
            // it goes away.
            result = DoDragDrop(&data, &source, DROPEFFECT_COPY | DROPEFFECT_MOVE, &effect);
            // The target just inserts; removing the original is the source's part of a move, and
            // is done only after a completed drop.
            if (result == DRAGDROP_S_DROP && effect == DROPEFFECT_MOVE) {
                SendMessageA(m_local, LVM_DELETEITEM, static_cast<WPARAM>(n->iItem), 0);
            }
            EXPECT_EQ(data.references, 1u) << c.name;
            return 0;
        });
        const POINT from = CentreOfItem(m_local, 0);
        InjectMouseMove(from.x, from.y);
        InjectMouseButton(VK_LBUTTON, true);
        // Moving 12 pixels with the button down goes past the drag threshold, which makes the list
        // send LVN_BEGINDRAG.
        InjectMouseMove(from.x + 12, from.y);
        // The notification, and the whole drag inside its handler, run within this call, so the
        // results can be checked right after it.
        PumpPending();
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(effect, c.effect) << c.name;
        EXPECT_EQ(Items(m_local), c.local) << c.name;
        EXPECT_EQ(Items(m_remote), c.remote) << c.name;
        EXPECT_EQ(target.events, c.events) << c.name;
        EXPECT_EQ(GetCapture(), nullptr) << c.name;
        EXPECT_FALSE(source.feedback.empty()) << c.name;
        // A Shift left down would turn the next case's copy into a move.
        for (BYTE key : {VK_SHIFT, VK_ESCAPE}) {
            InjectKey(key, false);
        }
        PumpPending();
        m_clock->AdvanceMs(1000);  // no double click with the next case
    }
    // Set by the last completed drop, the move; the two cancelled cases didn't touch it.
    EXPECT_EQ(target.droppedAt.x, CentreOf(m_remote).x);
    // Gives back the registration's reference before the target leaves the stack; the count below
    // is then the test's own.
    EXPECT_EQ(RevokeDragDrop(m_remote), S_OK);
    EXPECT_EQ(target.references, 1u);
}

TEST_F(DragDropTest, RegistrationNeedsOleAWindowAndOneTargetAtATime) {
    ListTarget target(m_remote);
    HRESULT other = S_OK;
    // OLE is initialised per thread, and this new one hasn't done so, though the fixture's thread
    // has. The join comes before the result is read.
    std::thread([&] { other = RegisterDragDrop(m_remote, &target); }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    EXPECT_EQ(RegisterDragDrop(reinterpret_cast<HWND>(0x1234), &target), DRAGDROP_E_INVALIDHWND);
    EXPECT_EQ(RegisterDragDrop(m_remote, &target), S_OK);
    EXPECT_EQ(RegisterDragDrop(m_remote, &target), DRAGDROP_E_ALREADYREGISTERED);
    EXPECT_EQ(RevokeDragDrop(m_remote), S_OK);
    EXPECT_EQ(RevokeDragDrop(m_remote), DRAGDROP_E_NOTREGISTERED);
    // The refused registrations and the second revoke left no reference behind.
    EXPECT_EQ(target.references, 1u);
    DWORD effect = 0;
    DefaultSource source;
    EXPECT_EQ(DoDragDrop(nullptr, &source, DROPEFFECT_COPY, &effect), E_INVALIDARG);
}

}  // namespace
}  // namespace zeq::ui::test
