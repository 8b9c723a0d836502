#include "obex/service/ObexEngineCallbacks.h"

#include "obex/service/ObexProfile.h"
#include "obex/service/ObexService.h"

namespace ObexCallbacks {
namespace {

// The first taker's result of a handler with a result, or the default: what a profile that does
// not take the event writes is not kept.
template <class Handler>
DWORD ResultOfFirstTaker(DWORD fallback, Handler handler) {
    DWORD result = fallback;
    CObexProfile::OfferToProfiles([&](CObexProfile& profile) {
        DWORD own = fallback;
        if (!handler(profile, own)) {
            return false;
        }
        result = own;
        return true;
    });
    return result;
}

void StateToProfiles(DWORD handle, DWORD result, bool (CObexProfile::*handler)(DWORD, DWORD)) {
    if (handle == 0 && CObexProfile::NoProfiles()) {
        if (CObexService* service = CObexService::Instance()) {
            service->ScheduleIdleCheck();
        }
    }
    CObexProfile::OfferToProfiles([&](CObexProfile& profile) { return (profile.*handler)(handle, result); },
                                  handle == 0);
}

DWORD FtpDeleteFile(DWORD session, const char* name) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpDeleteFile(session, name, r); });
}
DWORD FtpCreateDirectory(DWORD session, const char* name) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpCreateDirectory(session, name, r); });
}
DWORD FtpSetCurrentDirectory(DWORD session, const char* name) {
    return ResultOfFirstTaker(kServerRequestFailed, [&](CObexProfile& p, DWORD& r) {
        return p.OnFtpSetCurrentDirectory(session, name, r);
    });
}
DWORD FtpFindFirstFile(DWORD session, WIN32_FIND_DATAA* record, DWORD* find) {
    return ResultOfFirstTaker(0, [&](CObexProfile& p, DWORD& r) { return p.OnFtpFindFirstFile(session, record, find, r); });
}
DWORD FtpFindNextFile(DWORD session, DWORD find, WIN32_FIND_DATAA* record) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpFindNextFile(session, find, record, r); });
}
DWORD FtpFindClose(DWORD session, DWORD find) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpFindClose(session, find, r); });
}
DWORD FtpCreateFile(DWORD session, const char* name, DWORD access, DWORD length, DWORD* file) {
    return ResultOfFirstTaker(
        0, [&](CObexProfile& p, DWORD& r) { return p.OnFtpCreateFile(session, name, access, length, file, r); });
}
DWORD FtpReadFile(DWORD session, DWORD file, BYTE* buffer, DWORD size, DWORD* count) {
    return ResultOfFirstTaker(kServerRequestFailed, [&](CObexProfile& p, DWORD& r) {
        return p.OnFtpReadFile(session, file, buffer, size, count, r);
    });
}
DWORD FtpWriteFile(DWORD session, DWORD file, const BYTE* data, DWORD size) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpWriteFile(session, file, data, size, r); });
}
DWORD FtpCloseHandle(DWORD session, DWORD file) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpCloseHandle(session, file, r); });
}
DWORD FtpCancelIo(DWORD session, DWORD file) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnFtpCancelIo(session, file, r); });
}
DWORD PushCreateObject(DWORD session, const char* name, const char* type, DWORD access, DWORD length,
                       DWORD* object) {
    return ResultOfFirstTaker(0, [&](CObexProfile& p, DWORD& r) {
        return p.OnPushCreateObject(session, name, type, access, length, object, r);
    });
}
DWORD PushReadObject(DWORD session, DWORD object, BYTE* buffer, DWORD size, DWORD* count) {
    return ResultOfFirstTaker(kServerRequestFailed, [&](CObexProfile& p, DWORD& r) {
        return p.OnPushReadObject(session, object, buffer, size, count, r);
    });
}
DWORD PushWriteObject(DWORD session, DWORD object, const BYTE* data, DWORD size) {
    return ResultOfFirstTaker(kServerRequestFailed, [&](CObexProfile& p, DWORD& r) {
        return p.OnPushWriteObject(session, object, data, size, r);
    });
}
DWORD PushCloseObject(DWORD session, DWORD object) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnPushCloseObject(session, object, r); });
}
DWORD PushCancelObject(DWORD session, DWORD object) {
    return ResultOfFirstTaker(kServerRequestFailed,
                              [&](CObexProfile& p, DWORD& r) { return p.OnPushCancelObject(session, object, r); });
}

}  // namespace

void PushState(DWORD handle, DWORD result) { StateToProfiles(handle, result, &CObexProfile::OnPushState); }

DWORD PushOffer(const BYTE* address, const char* text, DWORD handle) {
    if (CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnPushOffer(address, text, handle); })) {
        return TRUE;
    }
    return ObexDll::PUSHOBEX_SignalizeResponse(handle, kOfferNobody);
}

void PushClose(DWORD handle) {
    CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnPushClose(handle); });
}

void PushSessionOpen(DWORD handle, DWORD result) {
    CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnPushSessionOpen(handle, result); });
}

DWORD PushServerConnect(DWORD session, const BYTE* address, LPCWSTR name) {
    return ResultOfFirstTaker(kServerConnectRefused, [&](CObexProfile& p, DWORD& r) {
        return p.OnPushServerConnect(session, address, name, r);
    });
}

void FtpState(DWORD handle, DWORD result) { StateToProfiles(handle, result, &CObexProfile::OnFtpState); }

DWORD FtpOffer(const BYTE* address, const char* text, DWORD handle) {
    if (CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnFtpOffer(address, text, handle); })) {
        return TRUE;
    }
    return ObexDll::FTPOBEX_SignalizeResponse(handle, kOfferNobody);
}

void FtpClose(DWORD handle) {
    CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnFtpClose(handle); });
}

void FtpSessionOpen(DWORD handle, DWORD result) {
    CObexProfile::OfferToProfiles([&](CObexProfile& p) { return p.OnFtpSessionOpen(handle, result); });
}

DWORD FtpServerConnect(DWORD session, const BYTE* address, LPCWSTR name) {
    return ResultOfFirstTaker(kServerConnectRefused, [&](CObexProfile& p, DWORD& r) {
        return p.OnFtpServerConnect(session, address, name, r);
    });
}

const ObexFtpServerHandlers& FtpServerHandlers() {
    static const ObexFtpServerHandlers handlers{FtpDeleteFile, FtpCreateDirectory, FtpSetCurrentDirectory,
                                                FtpFindFirstFile, FtpFindNextFile, FtpFindClose,
                                                FtpCreateFile, FtpReadFile, FtpWriteFile,
                                                FtpCloseHandle, FtpCancelIo};
    return handlers;
}

const ObexPushServerHandlers& PushServerHandlers() {
    static const ObexPushServerHandlers handlers{PushCreateObject, PushReadObject, PushWriteObject, PushCloseObject,
                                                 PushCancelObject};
    return handlers;
}

}  // namespace ObexCallbacks
