// The progress bar ("msctls_progress32"): a position in a range, drawn as a bar of blocks (or
// smooth) in a sunken frame.
#include <algorithm>
#include <utility>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"

namespace zeq::ui {
namespace {

// Draws a bar whose length shows where a position lies between two bounds, and takes its range,
// position, step and colours from PBM messages. Handle turns each of these messages into a change
// or a reading of the fields. Position changes go through Move, which clamps and invalidates, and
// Paint derives the whole picture from the fields. A message that sets a value answers the one it
// replaced. The position stays between the bounds, whichever of them is larger, because SetRange
// clamps it again after storing new ones.
class Progress : public Control {
public:
    Progress(HWND window, const CREATESTRUCTA&) : Control(window) {}
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // Sets the position (kept in the range); the previous one.
    LRESULT Move(int pos);
    LRESULT SetRange(int low, int high);
    void Paint(HDC dc) override;

    int m_low = 0;
    int m_high = 100;
    int m_pos = 0;
    int m_step = 10;
    COLORREF m_bar = CLR_DEFAULT;
    COLORREF m_background = CLR_DEFAULT;
};

LRESULT Progress::Move(int pos) {
    const int old = m_pos;
    // std::clamp needs the smaller bound first, and a caller may set low above high, so the bounds
    // are sorted here.
    m_pos = std::clamp(pos, std::min(m_low, m_high), std::max(m_low, m_high));
    if (m_pos != old) {
        Invalidate();
    }
    return old;
}

LRESULT Progress::SetRange(int low, int high) {
    const LRESULT old = MAKELONG(m_low, m_high);
    m_low = low;
    m_high = high;
    Move(m_pos);
    // A new range changes the bar's length even when the position stays, and Move invalidates only
    // when the position changes.
    Invalidate();
    return old;
}

void Progress::Paint(HDC dc) {
    const RECT client = Client();
    FillColour(dc, client,
               m_background == CLR_DEFAULT ? GetSysColor(COLOR_3DFACE) : m_background);
    DrawEdgeOf(dc, client, Edge::ThinSunken);
    const RECT inside{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    const bool vertical = (Style() & PBS_VERTICAL) != 0;
    const int length = vertical ? inside.bottom - inside.top : inside.right - inside.left;
    const int span = m_high - m_low;
    // The product is widened to 64 bits so that a large range cannot overflow it. With range 0 to
    // 100, position 25 and length 198 this gives 49 pixels; an empty or reversed range fills
    // nothing.
    const int filled = span > 0 ? static_cast<int>(static_cast<int64_t>(m_pos - m_low) * length / span) : 0;
    const COLORREF colour = m_bar == CLR_DEFAULT ? GetSysColor(COLOR_HIGHLIGHT) : m_bar;
    const int thickness = vertical ? inside.right - inside.left : inside.bottom - inside.top;
    const int block = (Style() & PBS_SMOOTH) ? filled : std::max(2, thickness * 2 / 3);
    const int gap = (Style() & PBS_SMOOTH) ? 0 : 2;
    // With blocks of 10 and a filled length of 30 the pieces are 0-10, 12-22 and 24-30, the last
    // cut at the filled length. A smooth bar is a single piece.
    for (int at = 0; at < filled; at += block + gap) {
        const int end = std::min(at + block, filled);
        const RECT piece = vertical ? RECT{inside.left, inside.bottom - end, inside.right,
                                           inside.bottom - at}
                                    : RECT{inside.left + at, inside.top, inside.left + end,
                                           inside.bottom};
        FillColour(dc, piece, colour);
    }
}

LRESULT Progress::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case PBM_SETRANGE:
            // The bounds are unsigned 16-bit halves here, 0 to 65535; PBM_SETRANGE32 takes full
            // signed ones.
            return SetRange(LOWORD(lParam), HIWORD(lParam));
        case PBM_SETRANGE32:
            return SetRange(static_cast<int>(wParam), static_cast<int>(lParam));
        case PBM_GETRANGE:
            if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) {
                *range = PBRANGE{m_low, m_high};
            }
            return wParam ? m_low : m_high;
        case PBM_SETPOS:
            return Move(static_cast<int>(wParam));
        case PBM_DELTAPOS:
            return Move(m_pos + static_cast<int>(wParam));
        case PBM_GETPOS:
            return m_pos;
        case PBM_SETSTEP:
            return std::exchange(m_step, static_cast<int>(wParam));
        case PBM_STEPIT: {
            // Past the end the bar starts over from the beginning.
            const int next = m_pos + m_step;
            // With range 0 to 100, position 95 and step 10, next is 105 and the bar goes on from
            // 5. The max keeps the divisor from being zero when both bounds are equal.
            return next > std::max(m_low, m_high) || next < std::min(m_low, m_high)
                       ? Move(m_low + (next - m_low) % std::max(1, m_high - m_low))
                       : Move(next);
        }
        case PBM_SETBARCOLOR:
            Invalidate();
            return std::exchange(m_bar, static_cast<COLORREF>(lParam));
        case PBM_SETBKCOLOR:
            Invalidate();
            return std::exchange(m_background, static_cast<COLORREF>(lParam));
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Progress>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
