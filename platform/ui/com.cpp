// The component library within one process: per-thread initialisation, the class table and the
// task allocator.
#include <cstdlib>

#include "platform/ui/objbase.h"
#include "platform/ui/com_objects.h"
#include "platform/ui/shlobj.h"

namespace zeq::ui {
namespace {

thread_local int t_initialised = 0;

// The task allocator: one object for the process that never dies.
class TaskAllocator final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        *object = iid == IID_IUnknown || iid == IID_IMalloc ? this : nullptr;
        return *object ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void* Alloc(SIZE_T bytes) override { return CoTaskMemAlloc(bytes); }
    void Free(void* block) override { CoTaskMemFree(block); }
};

struct ComClass {
    const CLSID& clsid;
    IUnknown* (*make)();
};
const ComClass kClasses[] = {{CLSID_ShellLink, NewShellLink}};

}  // namespace

bool ComInitialized() { return t_initialised > 0; }

IMalloc* TheTaskAllocator() {
    static TaskAllocator allocator;
    return &allocator;
}

}  // namespace zeq::ui

using namespace zeq::ui;

HRESULT WINAPI CoInitialize(LPVOID reserved) {
    if (reserved) {
        return E_INVALIDARG;
    }
    return t_initialised++ ? S_FALSE : S_OK;
}

void WINAPI CoUninitialize() {
    if (t_initialised > 0) {
        --t_initialised;
    }
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                LPVOID* object) {
    if (!object) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!ComInitialized()) {
        return CO_E_NOTINITIALIZED;
    }
    if (outer) {
        return CLASS_E_NOAGGREGATION;
    }
    for (const ComClass& c : kClasses) {
        if (c.clsid == clsid && (context & CLSCTX_INPROC_SERVER)) {
            IUnknown* made = c.make();
            if (!made) {
                return E_OUTOFMEMORY;
            }
            const HRESULT hr = made->QueryInterface(iid, object);
            made->Release();
            return hr;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }

void WINAPI CoTaskMemFree(LPVOID block) { std::free(block); }
