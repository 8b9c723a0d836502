#pragma once
// CSpinBackoff: whether a thread about to sleep until its peer acts should first spin for it.
// A spin pays while it catches the peer, sparing both sides the sleep and the wake; it is
// wasted when the peer is kept off its processor (a loaded machine, or a peer that shares this
// thread's processor and cannot run while it spins). So it spins at every chance while its
// spins catch the peer, and after a miss leaves out the next 1, 3, 7, ... chances, at most
// kMaxSkips, until a spin catches the peer again. One thread's own.
#include <algorithm>

class CSpinBackoff {
public:
    static constexpr unsigned kMaxSkips = 63;

    // Whether to spin at this chance; a chance left out counts as taken.
    bool ShouldSpin() {
        if (m_skips == 0) {
            return true;
        }
        --m_skips;
        return false;
    }
    // What the spin found.
    void Spun(bool caught) {
        if (caught) {
            m_misses = 0;
            return;
        }
        m_skips = std::min(kMaxSkips, (2u << std::min(m_misses, 5u)) - 1);
        ++m_misses;
    }

private:
    unsigned m_misses = 0;  // spins in a row that missed
    unsigned m_skips = 0;   // chances still to leave out
};
