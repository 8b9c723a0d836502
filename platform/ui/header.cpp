// The header control ("SysHeader32"): a row of column titles whose dividers the mouse drags to
// change a column's width, each step told to the parent, which may refuse the change.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

namespace zeq::ui {
namespace {

// Keeps an ordered list of columns and turns mouse input and HDM_ messages into changes to it,
// with positions worked out afresh from the widths whenever they are needed. A press records
// either a divider being dragged or a column held down as a button. Moves during a drag only
// report a proposed width, and the release, or the loss of the capture, sends that width through
// the same path as HDM_SETITEMA. That path asks the parent before the column changes and tells it
// afterwards. Painting reads the same list and rectangles, so what is drawn and what is hit agree.
constexpr int kDividerSlop = 4;  // pixels either side of a divider that grab it

struct Column {
    std::string text;
    int width = 0;
    int fmt = HDF_LEFT | HDF_STRING;
    LPARAM lParam = 0;
    int image = -1;
    HBITMAP bitmap = nullptr;
};

class Header : public Control {
public:
    Header(HWND window, const CREATESTRUCTA&) : Control(window) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Signed on purpose: HitTest counts down from Count() - 1 and stops once its index goes below
    // zero, which also covers a header without columns.
    int Count() const { return static_cast<int>(m_columns.size()); }
    RECT ItemRect(int index) const;
    // The item under the point, and whether it is on that item's right divider.
    int HitTest(POINT p, bool& divider) const;
    // WM_NOTIFY in the character set the parent asked for; the parent's answer.
    LRESULT NotifyItem(UINT codeA, UINT codeW, int index, const HDITEMA* item);
    void Apply(Column& c, const HDITEMA& item);
    LRESULT Insert(WPARAM index, const HDITEMA* item);
    LRESULT Get(int index, HDITEMA* item) const;
    LRESULT Set(int index, const HDITEMA* item);
    void Paint(HDC dc) override;

    std::vector<Column> m_columns;
    // Only the handle is held: the header never destroys a list, so whoever set it must keep it
    // alive while it is in use here.
    HIMAGELIST m_images = nullptr;
    int m_tracking = -1;  // the item whose divider is dragged
    // The width last proposed in the drag. The column keeps its old width until the drag ends.
    int m_trackWidth = 0;
    int m_pressed = -1;  // the item pressed as a button
    // Chooses the notification code only; the column text is held as char strings either way.
    bool m_unicode = false;
};

// The index must be valid, as nothing is checked here. The left edge is the sum of the widths
// before it, so with widths 50, 30 and 20, item 2 spans 80 to 100. Nothing is stored, so a new
// width or a deleted column moves everything right of it by itself.
RECT Header::ItemRect(int index) const {
    const RECT c = Client();
    int left = 0;
    for (int i = 0; i < index; ++i) {
        left += m_columns[static_cast<size_t>(i)].width;
    }
    return RECT{left, c.top, left + m_columns[static_cast<size_t>(index)].width, c.bottom};
}

int Header::HitTest(POINT p, bool& divider) const {
    divider = false;
    // Going from the right lets a column of width 0 be pulled open again. With widths 50 and 0
    // both dividers lie at x = 50, and item 1 is found first; from the left, item 0 would always
    // take the grab.
    for (int i = Count() - 1; i >= 0; --i) {  // a divider wins over the item right of it
        const RECT r = ItemRect(i);
        if (std::abs(p.x - r.right) <= kDividerSlop) {
            divider = true;
            return i;
        }
    }
    for (int i = 0; i < Count(); ++i) {
        const RECT r = ItemRect(i);
        // The right edge belongs to the next column, and a column of width 0 can't be hit here at
        // all.
        if (p.x >= r.left && p.x < r.right) {
            return i;
        }
    }
    return -1;
}

LRESULT Header::NotifyItem(UINT codeA, UINT codeW, int index, const HDITEMA* item) {
    // The forms differ only in the text's type, which these notifications leave null.
    HDITEMA copy = item ? *item : HDITEMA{};
    // The parent gets a local copy, so whatever it writes there is gone on return; only its answer
    // counts. Without an item, as for a click, it gets a null item pointer.
    copy.pszText = nullptr;
    NMHEADERA info{{}, index, 0, item ? &copy : nullptr};
    return Notify(info.hdr, m_unicode ? codeW : codeA);
}

// Takes over just the fields the mask names. Insert uses it on a fresh column, so fields left out
// keep the defaults of Column; Set uses it on an existing one, which keeps its old values.
void Header::Apply(Column& c, const HDITEMA& item) {
    if (item.mask & HDI_WIDTH) {
        c.width = std::max(0, item.cxy);
    }
    // LPSTR_TEXTCALLBACKA is a marker value and not a readable string, so it must be ruled out
    // before the text is copied. With it, or with null, the old text stays.
    if ((item.mask & HDI_TEXT) && item.pszText && item.pszText != LPSTR_TEXTCALLBACKA) {
        c.text = item.pszText;
    }
    if (item.mask & HDI_FORMAT) {
        c.fmt = item.fmt;
    }
    if (item.mask & HDI_LPARAM) {
        c.lParam = item.lParam;
    }
    if (item.mask & HDI_IMAGE) {
        c.image = item.iImage;
    }
    if (item.mask & HDI_BITMAP) {
        c.bitmap = item.hbm;
    }
    Invalidate();
}

LRESULT Header::Insert(WPARAM index, const HDITEMA* item) {
    if (!item) {
        return -1;
    }
    // An index past the end appends: 10 in a header of three columns gives 3, which is also the
    // answer.
    const int at = std::min(static_cast<int>(index), Count());
    Column c;
    Apply(c, *item);
    m_columns.insert(m_columns.begin() + at, std::move(c));
    return at;
}

LRESULT Header::Get(int index, HDITEMA* item) const {
    if (!item || index < 0 || index >= Count()) {
        return FALSE;
    }
    const Column& c = m_columns[static_cast<size_t>(index)];
    if (item->mask & HDI_WIDTH) {
        item->cxy = c.width;
    }
    if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
        // One place is kept for the terminator, so "Name" read into a buffer of 3 comes back as
        // "Na". The text is cut without any error.
        const size_t n = std::min(c.text.size(), static_cast<size_t>(item->cchTextMax - 1));
        std::memcpy(item->pszText, c.text.data(), n);
        item->pszText[n] = 0;
    }
    if (item->mask & HDI_FORMAT) {
        item->fmt = c.fmt;
    }
    if (item->mask & HDI_LPARAM) {
        item->lParam = c.lParam;
    }
    if (item->mask & HDI_IMAGE) {
        item->iImage = c.image;
    }
    if (item->mask & HDI_BITMAP) {
        item->hbm = c.bitmap;
    }
    return TRUE;
}

// Both HDM_SETITEMA and the end of a drag come through here, so the parent can refuse either by
// answering the first notification with nonzero. The second one goes out only after the column has
// changed.
LRESULT Header::Set(int index, const HDITEMA* item) {
    if (!item || index < 0 || index >= Count()) {
        return FALSE;
    }
    if (NotifyItem(HDN_ITEMCHANGINGA, HDN_ITEMCHANGINGW, index, item)) {
        return FALSE;  // refused
    }
    Apply(m_columns[static_cast<size_t>(index)], *item);
    NotifyItem(HDN_ITEMCHANGEDA, HDN_ITEMCHANGEDW, index, item);
    return TRUE;
}

void Header::Paint(HDC dc) {
    const RECT client = Client();
    FillSystem(dc, client, COLOR_3DFACE);
    FontScope font(dc, Font());
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    for (int i = 0; i < Count(); ++i) {
        const Column& c = m_columns[static_cast<size_t>(i)];
        const RECT r = ItemRect(i);
        DrawEdgeOf(dc, r, i == m_pressed ? Edge::ButtonPushed : Edge::Button);
        RECT text{r.left + 6, r.top, r.right - 6, r.bottom};
        int imageWidth = 0;
        int imageHeight = 0;
        if ((c.fmt & HDF_IMAGE) && m_images && ImageList_GetIconSize(m_images, &imageWidth, &imageHeight)) {
            const bool right = (c.fmt & HDF_BITMAP_ON_RIGHT) != 0;
            // The image takes its width plus 3 pixels from the text's side of the cell. In a
            // column from 0 to 100, a 16 pixel image on the left is drawn at 6 and leaves the text
            // 25 to 94; on the right it is drawn at 78 and the text ends at 75.
            const int x = right ? text.right - imageWidth : text.left;
            ImageList_Draw(m_images, c.image, dc, x, (r.top + r.bottom - imageHeight) / 2, ILD_TRANSPARENT);
            (right ? text.right : text.left) += right ? -(imageWidth + 3) : imageWidth + 3;
        }
        const UINT align = (c.fmt & HDF_JUSTIFYMASK) == HDF_RIGHT    ? DT_RIGHT
                           : (c.fmt & HDF_JUSTIFYMASK) == HDF_CENTER ? DT_CENTER
                                                                     : DT_LEFT;
        DrawTextA(dc, c.text.c_str(), -1, &text,
                  align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
}

LRESULT Header::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // Means a point only for the mouse messages. For the others lParam holds something else, and p
    // must not be used.
    const POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    switch (message) {
        case WM_CREATE:
            m_unicode = SendMessageA(Parent(), WM_NOTIFYFORMAT, reinterpret_cast<WPARAM>(Window()),
                                     NF_QUERY) == NFR_UNICODE;
            return 0;
        case WM_LBUTTONDOWN: {
            bool divider = false;
            const int index = HitTest(p, divider);
            if (index < 0) {
                return 0;
            }
            if (divider) {
                HDITEMA item{};
                item.mask = HDI_WIDTH;
                item.cxy = m_columns[static_cast<size_t>(index)].width;
                if (NotifyItem(HDN_BEGINTRACKA, HDN_BEGINTRACKW, index, &item)) {
                    return 0;  // the parent does not let it be dragged
                }
                m_tracking = index;
                // Starting from the present width makes a press and release without any move end
                // with the width unchanged.
                m_trackWidth = item.cxy;
            } else if (Style() & HDS_BUTTONS) {
                m_pressed = index;
                Invalidate();
            }
            // With the capture, moves and the release arrive here even when the pointer has left
            // the header.
            SetCapture(Window());
            return 0;
        }
        case WM_MOUSEMOVE:
            if (m_tracking >= 0) {
                HDITEMA item{};
                item.mask = HDI_WIDTH;
                // The width runs from the column's left edge to the pointer: with the edge at 100,
                // x = 160 gives 60, and x = 80 gives 0 rather than a negative width.
                item.cxy = std::max<int>(0, p.x - ItemRect(m_tracking).left);
                m_trackWidth = item.cxy;
                NotifyItem(HDN_TRACKA, HDN_TRACKW, m_tracking, &item);
            }
            return 0;
        case WM_LBUTTONUP:
        case WM_CAPTURECHANGED: {
            // Both states are cleared before the capture is released, because ReleaseCapture can
            // bring WM_CAPTURECHANGED back into this same case. That inner call then finds nothing
            // to finish, and the drag or click is handled once.
            const int tracked = std::exchange(m_tracking, -1);
            const int pressed = std::exchange(m_pressed, -1);
            if (message == WM_LBUTTONUP && GetCapture() == Window()) {
                ReleaseCapture();
            }
            if (tracked >= 0) {
                HDITEMA item{};
                item.mask = HDI_WIDTH;
                item.cxy = m_trackWidth;
                NotifyItem(HDN_ENDTRACKA, HDN_ENDTRACKW, tracked, &item);
                // Losing the capture ends a drag like a release does: the last width is applied,
                // not dropped.
                Set(tracked, &item);
            } else if (pressed >= 0) {
                Invalidate();
                bool divider = false;
                // A click needs the release on the column that was pressed and away from its
                // dividers. The message is tested first because p is no point in
                // WM_CAPTURECHANGED.
                if (message == WM_LBUTTONUP && HitTest(p, divider) == pressed && !divider) {
                    NotifyItem(HDN_ITEMCLICKA, HDN_ITEMCLICKW, pressed, nullptr);
                }
            }
            return 0;
        }
        case HDM_GETITEMCOUNT:
            return Count();
        case HDM_INSERTITEMA:
            return Insert(wParam, reinterpret_cast<const HDITEMA*>(lParam));
        case HDM_DELETEITEM:
            if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= Count()) {
                return FALSE;
            }
            // The columns after it move down by one index. The parent is not notified.
            m_columns.erase(m_columns.begin() + static_cast<int>(wParam));
            Invalidate();
            return TRUE;
        case HDM_GETITEMA:
            return Get(static_cast<int>(wParam), reinterpret_cast<HDITEMA*>(lParam));
        case HDM_SETITEMA:
            return Set(static_cast<int>(wParam), reinterpret_cast<const HDITEMA*>(lParam));
        case HDM_GETITEMRECT:
            if (static_cast<int>(wParam) < 0 || static_cast<int>(wParam) >= Count() || !lParam) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = ItemRect(static_cast<int>(wParam));
            return TRUE;
        case HDM_HITTEST: {
            auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
            if (!info) {
                return -1;
            }
            bool divider = false;
            info->iItem = HitTest(info->pt, divider);
            info->flags = info->iItem < 0 ? HHT_NOWHERE : divider ? HHT_ONDIVIDER : HHT_ONHEADER;
            return info->iItem;
        }
        case HDM_SETIMAGELIST:
            Invalidate();
            return reinterpret_cast<LRESULT>(
                std::exchange(m_images, reinterpret_cast<HIMAGELIST>(lParam)));
        case HDM_GETIMAGELIST:
            return reinterpret_cast<LRESULT>(m_images);
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK HeaderProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Header>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
