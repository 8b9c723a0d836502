#pragma once
// The machine's input: the cursor, the keys as the devices report them, the capture window and
// the foreground thread; how events reach a thread's queue and become messages there.
#include <array>
#include <memory>

#include "platform/ui/thread_queue.h"

namespace zeq::ui {

struct SystemInput {
    POINT cursor{};
    std::array<uint8_t, 256> keys{};  // as the devices report them now (0x80 down, 0x01 toggled)
    HWND capture = nullptr;
    std::weak_ptr<ThreadQueue> foreground;
    uint64_t nextSerial = 1;
};

// Under the lock.
SystemInput& Input();
// The foreground thread's queue, or null.
std::shared_ptr<ThreadQueue> ForegroundQueue();
// Under the lock. A window is gone: the capture and its thread's focus and active window forget
// it.
void ForgetWindow(Window& window);

// Without the lock. The first input message of the queue that passes the filter, made on the way
// (hit test, activation, cursor, double click) and offered to the WH_MOUSE and WH_KEYBOARD hooks;
// with `remove` it leaves the queue and the thread's key state follows it.
bool TakeInput(ThreadQueue& queue, const MessageFilter& filter, bool remove, MSG& msg);

// Without the lock. Makes a top-level window of the queue's thread (or none) its active window and
// the foreground window, as SetActiveWindow does; false when a WH_CBT hook refused. `how` is
// WA_ACTIVE or WA_CLICKACTIVE; `zorder`: bring it to the top.
bool Activate(ThreadQueue& queue, HWND window, WPARAM how, bool zorder = true);

}  // namespace zeq::ui
