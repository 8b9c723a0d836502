#pragma once
// YieldProcessor: one turn of a busy wait on a word another processor changes; it tells the
// processor that the loop spins, which spares the sibling thread of its core and the loop's exit.
inline void YieldProcessor() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
