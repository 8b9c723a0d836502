// A scripted stand-in for ZeqObex.dll: the 32 entry points record what they were called with
// and answer what the test set, and the test fires the engine's callbacks through the
// FakeObex_ exports. Built twice: whole, and without PUSHOBEX_SignalizeResponse
// (FAKE_OBEX_INCOMPLETE) for the loader's refusal.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "obex/engine/ZeqObex.h"
#include "obex/service/tests/fake_engine/FakeObexControl.h"
#include "platform/win32/dll.h"

namespace {

std::mutex g_lock;
std::map<std::string, DWORD> g_calls;
std::map<std::string, DWORD> g_results;
std::map<std::string, std::pair<DWORD, DWORD>> g_later;  // calls left, then this result
DWORD g_readSize = 0;
std::string g_lastText;
FTPOBEX_STATE_CALLBACK g_ftpState = nullptr;
FTPOBEX_OFFER_CALLBACK g_ftpOffer = nullptr;
FTPOBEX_CLOSE_CALLBACK g_ftpClose = nullptr;
PUSHOBEX_STATE_CALLBACK g_pushState = nullptr;
PUSHOBEX_OFFER_CALLBACK g_pushOffer = nullptr;
PUSHOBEX_CLOSE_CALLBACK g_pushClose = nullptr;
const FTPOBEX_SERVER_TABLE* g_ftpTable = nullptr;
const PUSHOBEX_SERVER_TABLE* g_pushTable = nullptr;

// Counts the call and answers the scripted result (0 unless set).
DWORD Called(const char* name, const std::string& text = {}) {
    std::lock_guard lock(g_lock);
    ++g_calls[name];
    if (!text.empty()) {
        g_lastText = text;
    }
    if (auto later = g_later.find(name); later != g_later.end()) {
        if (later->second.first == 0) {
            g_results[name] = later->second.second;
            g_later.erase(later);
        } else {
            --later->second.first;
        }
    }
    const auto it = g_results.find(name);
    return it == g_results.end() ? 0 : it->second;
}

DWORD ReadCount(DWORD size) {
    std::lock_guard lock(g_lock);
    return size < g_readSize ? size : g_readSize;
}

std::string Narrow(LPCWSTR text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) {
        out += *text < 0x100 ? static_cast<char>(*text) : '?';
    }
    return out;
}

// A handle entry: the scripted result is the handle; the error is 0 for a handle, else 516.
DWORD HandleCall(const char* name, DWORD* error, const std::string& text = {}) {
    const DWORD handle = Called(name, text);
    if (error != nullptr) {
        *error = handle != 0 ? DWORD{0} : DWORD{obex_dll_invalid_param};
    }
    return handle;
}

}  // namespace

extern "C" {

DWORD FTPOBEX_Register(DWORD, FTPOBEX_STATE_CALLBACK state, FTPOBEX_OFFER_CALLBACK offer, FTPOBEX_CLOSE_CALLBACK close) {
    const DWORD result = Called("FTPOBEX_Register");
    if (result == 0) {
        std::lock_guard lock(g_lock);
        g_ftpState = state;
        g_ftpOffer = offer;
        g_ftpClose = close;
    }
    return result;
}
DWORD FTPOBEX_Release() { return Called("FTPOBEX_Release"); }
DWORD FTPOBEX_Listen(DWORD, FTPOBEX_SERVER_CONNECT_CALLBACK, const FTPOBEX_SERVER_TABLE* table, const char* password,
                     DWORD* error) {
    {
        std::lock_guard lock(g_lock);
        g_ftpTable = table;
    }
    return HandleCall("FTPOBEX_Listen", error, password != nullptr ? password : "");
}
DWORD FTPOBEX_ActivateClientService(DWORD) { return Called("FTPOBEX_ActivateClientService"); }
DWORD FTPOBEX_SignalizeResponse(DWORD, DWORD response) {
    return Called("FTPOBEX_SignalizeResponse", "response " + std::to_string(response));
}
DWORD FTPOBEX_CloseServerSession(DWORD) { return Called("FTPOBEX_CloseServerSession"); }
DWORD FTPOBEX_OpenSession(const BYTE*, const char* text, const char*, FTPOBEX_SESSION_OPEN_CALLBACK, DWORD* error) {
    return HandleCall("FTPOBEX_OpenSession", error, text != nullptr ? text : "");
}
DWORD FTPOBEX_CloseSession(DWORD) { return Called("FTPOBEX_CloseSession"); }
DWORD FTPOBEX_DeleteFileW(DWORD, LPCWSTR name) { return Called("FTPOBEX_DeleteFileW", Narrow(name)); }
DWORD FTPOBEX_CreateDirectoryW(DWORD, LPCWSTR name) { return Called("FTPOBEX_CreateDirectoryW", Narrow(name)); }
DWORD FTPOBEX_SetCurrentDirectoryW(DWORD, LPCWSTR name) {
    return Called("FTPOBEX_SetCurrentDirectoryW", Narrow(name));
}
DWORD FTPOBEX_FindFirstFileW(DWORD, WIN32_FIND_DATAW* record, DWORD* error) {
    const DWORD find = HandleCall("FTPOBEX_FindFirstFileW", error, Narrow(record->cFileName));
    const char16_t name[] = u"R\u00E9sum\u00E9.txt";
    std::memcpy(record->cFileName, name, sizeof name);
    record->nFileSizeLow = 1234;
    return find;
}
DWORD FTPOBEX_FindNextFileW(DWORD, DWORD, WIN32_FIND_DATAW*) { return Called("FTPOBEX_FindNextFileW"); }
DWORD FTPOBEX_FindClose(DWORD, DWORD) { return Called("FTPOBEX_FindClose"); }
DWORD FTPOBEX_CreateFileW(DWORD, LPCWSTR path, DWORD, DWORD, DWORD* error) {
    return HandleCall("FTPOBEX_CreateFileW", error, Narrow(path));
}
DWORD FTPOBEX_ReadFile(DWORD, DWORD, BYTE*, DWORD size, DWORD* count) {
    *count = ReadCount(size);
    return Called("FTPOBEX_ReadFile");
}
DWORD FTPOBEX_WriteFile(DWORD, DWORD, const BYTE*, DWORD) { return Called("FTPOBEX_WriteFile"); }
DWORD FTPOBEX_CloseHandle(DWORD, DWORD) { return Called("FTPOBEX_CloseHandle"); }
DWORD FTPOBEX_CancelIo(DWORD, DWORD) { return Called("FTPOBEX_CancelIo"); }

DWORD PUSHOBEX_Register(DWORD, PUSHOBEX_STATE_CALLBACK state, PUSHOBEX_OFFER_CALLBACK offer,
                        PUSHOBEX_CLOSE_CALLBACK close) {
    const DWORD result = Called("PUSHOBEX_Register");
    if (result == 0) {
        std::lock_guard lock(g_lock);
        g_pushState = state;
        g_pushOffer = offer;
        g_pushClose = close;
    }
    return result;
}
DWORD PUSHOBEX_Release() { return Called("PUSHOBEX_Release"); }
DWORD PUSHOBEX_Listen(DWORD, PUSHOBEX_SERVER_CONNECT_CALLBACK, const PUSHOBEX_SERVER_TABLE* table, DWORD* error) {
    {
        std::lock_guard lock(g_lock);
        g_pushTable = table;
    }
    return HandleCall("PUSHOBEX_Listen", error);
}
DWORD PUSHOBEX_ActivateClientService(DWORD) { return Called("PUSHOBEX_ActivateClientService"); }
DWORD PUSHOBEX_SignalizeResponse(DWORD, DWORD response) {
    return Called("PUSHOBEX_SignalizeResponse", "response " + std::to_string(response));
}
DWORD PUSHOBEX_CloseServerSession(DWORD) { return Called("PUSHOBEX_CloseServerSession"); }
DWORD PUSHOBEX_OpenSession(const BYTE*, const char* text, PUSHOBEX_SESSION_OPEN_CALLBACK, DWORD* error) {
    return HandleCall("PUSHOBEX_OpenSession", error, text != nullptr ? text : "");
}
DWORD PUSHOBEX_CloseSession(DWORD) { return Called("PUSHOBEX_CloseSession"); }
DWORD PUSHOBEX_CreateObjectW(DWORD, LPCWSTR name, LPCWSTR type, DWORD, DWORD, DWORD* error) {
    return HandleCall("PUSHOBEX_CreateObjectW", error, Narrow(name) + "|" + Narrow(type));
}
DWORD PUSHOBEX_WriteObject(DWORD, DWORD, const BYTE*, DWORD) { return Called("PUSHOBEX_WriteObject"); }
DWORD PUSHOBEX_ReadObject(DWORD, DWORD, BYTE*, DWORD size, DWORD* count) {
    *count = ReadCount(size);
    return Called("PUSHOBEX_ReadObject");
}
DWORD PUSHOBEX_CloseObject(DWORD, DWORD) { return Called("PUSHOBEX_CloseObject"); }
DWORD PUSHOBEX_CancelObject(DWORD, DWORD) { return Called("PUSHOBEX_CancelObject"); }

void FakeObex_SetResultAfter(const char* entry, DWORD calls, DWORD result) {
    std::lock_guard lock(g_lock);
    g_later[entry] = {calls, result};
}

void FakeObex_SetReadSize(DWORD bytes) {
    std::lock_guard lock(g_lock);
    g_readSize = bytes;
}

void FakeObex_SetResult(const char* entry, DWORD result) {
    std::lock_guard lock(g_lock);
    g_results[entry] = result;
}
DWORD FakeObex_Calls(const char* entry) {
    std::lock_guard lock(g_lock);
    const auto it = g_calls.find(entry);
    return it == g_calls.end() ? 0 : it->second;
}
DWORD FakeObex_LastText(char* buffer, DWORD size) {
    std::lock_guard lock(g_lock);
    if (size == 0) {
        return 0;
    }
    const size_t n = std::min<size_t>(g_lastText.size(), size - 1);
    std::memcpy(buffer, g_lastText.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}
void FakeObex_Reset() {
    std::lock_guard lock(g_lock);
    g_calls.clear();
    g_results.clear();
    g_later.clear();
    g_readSize = 0;
    g_lastText.clear();
}
void FakeObex_FireState(DWORD service, DWORD handle, DWORD result) {
    auto state = service == ZEQOBEX_FTP ? g_ftpState : g_pushState;
    if (state != nullptr) {
        state(handle, result);
    }
}
DWORD FakeObex_FireOffer(DWORD service, const BYTE* address, const char* text, DWORD handle) {
    auto offer = service == ZEQOBEX_FTP ? g_ftpOffer : g_pushOffer;
    return offer != nullptr ? offer(address, text, handle) : 0;
}
void FakeObex_FireClose(DWORD service, DWORD handle) {
    auto close = service == ZEQOBEX_FTP ? g_ftpClose : g_pushClose;
    if (close != nullptr) {
        close(handle);
    }
}
const FTPOBEX_SERVER_TABLE* FakeObex_FtpTable() { return g_ftpTable; }
const PUSHOBEX_SERVER_TABLE* FakeObex_PushTable() { return g_pushTable; }

}  // extern "C"

static const ZEQ_DLL_EXPORT kExports[] = {
#define ZEQOBEX_EXPORT_ENTRY(ordinal, name) ZEQ_EXPORT(ordinal, name),
    ZEQOBEX_ENTRY_POINTS(ZEQOBEX_EXPORT_ENTRY)
#undef ZEQOBEX_EXPORT_ENTRY
#ifndef FAKE_OBEX_INCOMPLETE
    ZEQ_EXPORT(32, PUSHOBEX_SignalizeResponse),
#endif
    ZEQ_EXPORT(40, FakeObex_SetResult),
    ZEQ_EXPORT(41, FakeObex_Calls),
    ZEQ_EXPORT(42, FakeObex_LastText),
    ZEQ_EXPORT(43, FakeObex_Reset),
    ZEQ_EXPORT(44, FakeObex_FireState),
    ZEQ_EXPORT(45, FakeObex_FireOffer),
    ZEQ_EXPORT(46, FakeObex_FireClose),
    ZEQ_EXPORT(47, FakeObex_FtpTable),
    ZEQ_EXPORT(48, FakeObex_PushTable),
    ZEQ_EXPORT(49, FakeObex_SetResultAfter),
    ZEQ_EXPORT(50, FakeObex_SetReadSize),
};
ZEQ_DLL(nullptr, kExports)
