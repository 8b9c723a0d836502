// The animation control ("SysAnimate32"): plays the numbered bitmap frames of a module's "avi"
// resource folder (avi/<name>/<n>.bmp) at ten frames a second on a timer of its own. With
// ACS_TRANSPARENT it paints no background of its own: where no frame is drawn (before a clip is
// opened, or beside centred frames) the parent's picture stays.
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/resources.h"

namespace zeq::ui {
namespace {

constexpr UINT_PTR kFrameTimer = 1;
constexpr UINT kFrameMs = 100;

class Animation : public Control {
public:
    Animation(HWND window, const CREATESTRUCTA&) : Control(window) {}
    ~Animation() override { Close(); }
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool Open(HMODULE module, LPCSTR name);
    void Close();
    bool Play(int repeat, int from, int to);
    void Stop();
    void Next();
    void Paint(HDC dc) override;

    std::vector<HBITMAP> m_frames;
    int m_frame = 0;
    int m_from = 0;
    int m_to = 0;
    int m_repeat = 0;  // plays left after this one, -1: until stopped
    bool m_playing = false;
};

bool Animation::Open(HMODULE module, LPCSTR name) {
    Close();
    if (!name) {
        return true;  // only closing
    }
    for (const auto& file : ResourceFrames(module, name, "avi")) {
        const HBITMAP frame = LoadBmpFile(file);
        if (!frame) {
            Close();
            return false;
        }
        m_frames.push_back(frame);
    }
    if (m_frames.empty()) {
        return false;
    }
    // The control takes the frames' size unless it centres them.
    BITMAP bm{};
    GetObjectA(m_frames[0], sizeof bm, &bm);
    if (!(Style() & ACS_CENTER)) {
        SetWindowPos(Window(), nullptr, 0, 0, bm.bmWidth, bm.bmHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    Invalidate();
    if (Style() & ACS_AUTOPLAY) {
        Play(-1, 0, -1);
    }
    return true;
}

void Animation::Close() {
    Stop();
    for (HBITMAP frame : m_frames) {
        DeleteObject(frame);
    }
    m_frames.clear();
    m_frame = 0;
}

bool Animation::Play(int repeat, int from, int to) {
    const int last = static_cast<int>(m_frames.size()) - 1;
    to = to == -1 ? last : to;
    if (m_frames.empty() || from < 0 || to > last || from > to || repeat == 0) {
        return false;
    }
    Stop();
    m_from = from;
    m_to = to;
    m_frame = from;
    m_repeat = repeat < 0 ? -1 : repeat - 1;
    m_playing = true;
    Invalidate();
    Command(ACN_START);
    SetTimer(Window(), kFrameTimer, kFrameMs, nullptr);
    return true;
}

void Animation::Stop() {
    if (!m_playing) {
        return;
    }
    m_playing = false;
    KillTimer(Window(), kFrameTimer);
    Command(ACN_STOP);
}

void Animation::Next() {
    if (m_frame < m_to) {
        ++m_frame;
    } else if (m_repeat != 0) {
        m_repeat -= m_repeat > 0 ? 1 : 0;
        m_frame = m_from;
    } else {
        Stop();  // the last frame stays
        return;
    }
    Invalidate();
}

void Animation::Paint(HDC dc) {
    const RECT client = Client();
    if (!(Style() & ACS_TRANSPARENT)) {
        FillRect(dc, &client, ParentColours(dc, WM_CTLCOLORSTATIC));
    }
    if (m_frames.empty()) {
        return;
    }
    BITMAP bm{};
    GetObjectA(m_frames[static_cast<size_t>(m_frame)], sizeof bm, &bm);
    const int x = (Style() & ACS_CENTER) ? (client.right - bm.bmWidth) / 2 : 0;
    const int y = (Style() & ACS_CENTER) ? (client.bottom - bm.bmHeight) / 2 : 0;
    const HDC mem = CreateCompatibleDC(dc);
    const HGDIOBJ old = SelectObject(mem, m_frames[static_cast<size_t>(m_frame)]);
    BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

LRESULT Animation::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case ACM_OPENA:
            return Open(reinterpret_cast<HMODULE>(wParam), reinterpret_cast<LPCSTR>(lParam));
        case ACM_PLAY:
            return Play(static_cast<int>(wParam), static_cast<short>(LOWORD(lParam)),
                        static_cast<short>(HIWORD(lParam)));
        case ACM_STOP:
            Stop();
            return TRUE;
        case WM_TIMER:
            if (wParam == kFrameTimer) {
                Next();
            }
            return 0;
        default:
            return DefWindowProcA(Window(), message, wParam, lParam);
    }
}

}  // namespace

LRESULT CALLBACK AnimationProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ControlProc<Animation>(window, message, wParam, lParam);
}

}  // namespace zeq::ui
