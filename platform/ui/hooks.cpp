// Hooks: per thread, per type, newest first. A hook is called without the window manager's lock;
// it may unhook itself or others meanwhile, so a chain is walked by handle, never by position.
#include "platform/ui/hooks.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "platform/ui/thread_queue.h"
#include "platform/win32/threads.h"

namespace zeq::ui {
namespace {

struct Hook {
    int type;
    HOOKPROC proc;
    uint32_t handle;
};

struct Hooks {
    std::unordered_map<DWORD, std::vector<Hook>> byThread;  // newest first
    uint32_t next = 1;
};

Hooks& AllHooks() {
    static auto* hooks = new Hooks;
    return *hooks;
}

bool TypeKnown(int type) {
    return type == WH_MSGFILTER || type == WH_KEYBOARD || type == WH_MOUSE || type == WH_CBT ||
           type == WH_CALLWNDPROCRET;
}

uint32_t ValueOf(HHOOK hook) {
    const auto v = reinterpret_cast<uintptr_t>(hook);
    return v > UINT32_MAX ? 0 : static_cast<uint32_t>(v);
}

// The hooks of a thread of a type, newest first, by handle. Under the lock.
std::vector<uint32_t> ChainOf(DWORD thread, int type) {
    std::vector<uint32_t> chain;
    auto it = AllHooks().byThread.find(thread);
    if (it != AllHooks().byThread.end()) {
        for (const Hook& h : it->second) {
            if (h.type == type) {
                chain.push_back(h.handle);
            }
        }
    }
    return chain;
}

HOOKPROC ProcOf(uint32_t handle) {
    for (const auto& [thread, chain] : AllHooks().byThread) {
        for (const Hook& h : chain) {
            if (h.handle == handle) {
                return h.proc;
            }
        }
    }
    return nullptr;
}

// What is left of the chain a hook of this thread is running in. CallNextHookEx goes on from the
// innermost one (its handle argument is not needed, as on Windows), so a hook that removed
// itself still passes the call on.
struct ChainLeft {
    std::vector<uint32_t> handles;
};
thread_local std::vector<const ChainLeft*> t_running;

// Calls the first hook of the chain that still exists.
LRESULT CallChain(const std::vector<uint32_t>& chain, int code, WPARAM wParam, LPARAM lParam) {
    HOOKPROC proc = nullptr;
    size_t i = 0;
    {
        UserGuard lk(UserLock());
        for (; i < chain.size() && !(proc = ProcOf(chain[i])); ++i) {
        }
    }
    if (!proc) {
        return 0;
    }
    const ChainLeft left{
        std::vector<uint32_t>(chain.begin() + static_cast<ptrdiff_t>(i) + 1, chain.end())};
    t_running.push_back(&left);
    const LRESULT result = proc(code, wParam, lParam);
    t_running.pop_back();
    return result;
}

}  // namespace

LRESULT CallHooks(int type, int code, WPARAM wParam, LPARAM lParam) {
    std::vector<uint32_t> chain;
    {
        UserGuard lk(UserLock());
        chain = ChainOf(GetCurrentThreadId(), type);
    }
    return chain.empty() ? 0 : CallChain(chain, code, wParam, lParam);
}

bool HasHooks(int type) {
    UserGuard lk(UserLock());
    return !ChainOf(GetCurrentThreadId(), type).empty();
}

void CallWndProcRetHooks(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT result) {
    if (!HasHooks(WH_CALLWNDPROCRET)) {
        return;
    }
    CWPRETSTRUCT info{result, lParam, wParam, message, window};
    CallHooks(WH_CALLWNDPROCRET, HC_ACTION, 0, reinterpret_cast<LPARAM>(&info));
}

void RemoveHooksOfThread(DWORD threadId) {
    AllHooks().byThread.erase(threadId);
}

}  // namespace zeq::ui

using namespace zeq::ui;

HHOOK WINAPI SetWindowsHookExA(int type, HOOKPROC proc, HINSTANCE, DWORD threadId) {
    if (!TypeKnown(type) || !proc) {
        SetLastError(!proc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HOOK_FILTER);
        return nullptr;
    }
    if (threadId == 0) {
        SetLastError(ERROR_HOOK_NEEDS_HMOD);
        return nullptr;
    }
    UserGuard lk(UserLock());
    if (threadId != GetCurrentThreadId() && !QueueOfThread(threadId)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Hooks& hooks = AllHooks();
    const uint32_t handle = hooks.next++;
    auto& chain = hooks.byThread[threadId];
    chain.insert(chain.begin(), Hook{type, proc, handle});
    return reinterpret_cast<HHOOK>(static_cast<uintptr_t>(handle));
}

BOOL WINAPI UnhookWindowsHookEx(HHOOK hook) {
    const uint32_t value = ValueOf(hook);
    UserGuard lk(UserLock());
    for (auto& [thread, chain] : AllHooks().byThread) {
        auto it = std::find_if(chain.begin(), chain.end(),
                               [value](const Hook& h) { return h.handle == value; });
        if (it != chain.end()) {
            chain.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HOOK_HANDLE);
    return FALSE;
}

LRESULT WINAPI CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) {
    // Outside a hook there is no chain to go on with.
    return t_running.empty() ? 0 : CallChain(t_running.back()->handles, code, wParam, lParam);
}

BOOL WINAPI CallMsgFilterA(LPMSG msg, int code) {
    if (!msg) {
        return FALSE;
    }
    return CallHooks(WH_MSGFILTER, code, 0, reinterpret_cast<LPARAM>(msg)) != 0;
}
