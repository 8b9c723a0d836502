#pragma once
// The component library within one process (ole32): initialising it per thread, making objects
// of the classes the shell offers, and the task allocator. Interfaces are C++ classes whose
// virtual functions (those the programs call) stand in the order of the Windows interfaces they
// name; objects count their references and free themselves on the last Release.
//
// A thread initialises the library with CoInitialize (or OleInitialize, which adds drag and
// drop) before it makes objects, and pairs each successful call with CoUninitialize (or
// OleUninitialize). Classes: CLSID_ShellLink only (shlobj.h).
#include "platform/ui/windef.h"

using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error as a result code (FACILITY_WIN32).
inline constexpr HRESULT HRESULT_FROM_WIN32(DWORD error) {
    return error == 0 ? S_OK : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};
inline constexpr IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// The task allocator: what the shell's item lists are allocated with.
struct IMalloc : IUnknown {
    virtual void* Alloc(SIZE_T bytes) = 0;
    virtual void Free(void* block) = 0;

protected:
    ~IMalloc() = default;
};
inline constexpr IID IID_IMalloc{0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// S_OK for the first call of the thread, S_FALSE when it was initialised already (each still to
// be paired with CoUninitialize). The reserved pointer must be null (E_INVALIDARG).
HRESULT WINAPI CoInitialize(LPVOID reserved);
void WINAPI CoUninitialize();
// An object of the class, asked for one of its interfaces: CO_E_NOTINITIALIZED on a thread that
// did not initialise the library, REGDB_E_CLASSNOTREG for a class that is not offered or a
// context other than in-process, CLASS_E_NOAGGREGATION with an outer object, E_NOINTERFACE.
HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                                LPVOID* object);
// The task allocator's blocks (null for no memory); CoTaskMemFree takes null.
LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
void WINAPI CoTaskMemFree(LPVOID block);

namespace zeq::ui {

// Whether the calling thread has the component library initialised.
bool ComInitialized();

}  // namespace zeq::ui
