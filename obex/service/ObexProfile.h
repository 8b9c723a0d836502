#pragma once
// CObexProfile: the base of the service's four profiles. Every profile joins the process's
// profile list, through which the engine's callbacks reach the profiles in creation order: each
// callback is offered to the profiles' handler for it until one takes it (ObexEngineCallbacks).
// The base handlers take nothing.
//
// The list is walked under a shared lock; a profile leaves it (Unlink) under the exclusive lock,
// which waits for handlers still running, before it is destroyed.
#include <cstdint>
#include <functional>
#include <string>

#include "obex/ipc/ObexBtAddress.h"
#include "obex/service/ObexService.h"
#include "platform/win32/files.h"

class CClients;

class CObexProfile : public CObexServiceProfile {
public:
    // Joins the list; the first profile of the process also sets the engine's server handlers.
    CObexProfile(CObexService* service, CClients* clients);
    ~CObexProfile() override;
    CObexProfile(const CObexProfile&) = delete;
    CObexProfile& operator=(const CObexProfile&) = delete;

    // Leaves the list once no callback runs in the profile; called before the profile goes.
    void Unlink() override;

    virtual bool IsActive() const { return false; }
    void FillConnection(ObexConnectionRecord& record) const override;

    // The engine's callbacks; true when the profile took the event.
    virtual bool OnFtpState(DWORD /*handle*/, DWORD /*result*/) { return false; }
    virtual bool OnFtpOffer(const BYTE* /*address*/, const char* /*text*/, DWORD /*handle*/) { return false; }
    virtual bool OnFtpClose(DWORD /*handle*/) { return false; }
    virtual bool OnFtpSessionOpen(DWORD /*handle*/, DWORD /*result*/) { return false; }
    virtual bool OnFtpServerConnect(DWORD /*session*/, const BYTE* /*address*/, LPCWSTR /*name*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpDeleteFile(DWORD /*session*/, const char* /*name*/, DWORD& /*result*/) { return false; }
    virtual bool OnFtpCreateDirectory(DWORD /*session*/, const char* /*name*/, DWORD& /*result*/) { return false; }
    virtual bool OnFtpSetCurrentDirectory(DWORD /*session*/, const char* /*name*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpFindFirstFile(DWORD /*session*/, WIN32_FIND_DATAA* /*record*/, DWORD* /*find*/,
                                    DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpFindNextFile(DWORD /*session*/, DWORD /*find*/, WIN32_FIND_DATAA* /*record*/,
                                   DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpFindClose(DWORD /*session*/, DWORD /*find*/, DWORD& /*result*/) { return false; }
    virtual bool OnFtpCreateFile(DWORD /*session*/, const char* /*name*/, DWORD /*access*/, DWORD /*length*/,
                                 DWORD* /*file*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpReadFile(DWORD /*session*/, DWORD /*file*/, BYTE* /*buffer*/, DWORD /*size*/,
                               DWORD* /*count*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpWriteFile(DWORD /*session*/, DWORD /*file*/, const BYTE* /*data*/, DWORD /*size*/,
                                DWORD& /*result*/) {
        return false;
    }
    virtual bool OnFtpCloseHandle(DWORD /*session*/, DWORD /*file*/, DWORD& /*result*/) { return false; }
    virtual bool OnFtpCancelIo(DWORD /*session*/, DWORD /*file*/, DWORD& /*result*/) { return false; }
    virtual bool OnPushState(DWORD /*handle*/, DWORD /*result*/) { return false; }
    virtual bool OnPushOffer(const BYTE* /*address*/, const char* /*text*/, DWORD /*handle*/) { return false; }
    virtual bool OnPushClose(DWORD /*handle*/) { return false; }
    virtual bool OnPushSessionOpen(DWORD /*handle*/, DWORD /*result*/) { return false; }
    virtual bool OnPushServerConnect(DWORD /*session*/, const BYTE* /*address*/, LPCWSTR /*name*/,
                                     DWORD& /*result*/) {
        return false;
    }
    virtual bool OnPushCreateObject(DWORD /*session*/, const char* /*name*/, const char* /*type*/,
                                    DWORD /*access*/, DWORD /*length*/, DWORD* /*object*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnPushCloseObject(DWORD /*session*/, DWORD /*object*/, DWORD& /*result*/) { return false; }
    virtual bool OnPushWriteObject(DWORD /*session*/, DWORD /*object*/, const BYTE* /*data*/, DWORD /*size*/,
                                   DWORD& /*result*/) {
        return false;
    }
    virtual bool OnPushReadObject(DWORD /*session*/, DWORD /*object*/, BYTE* /*buffer*/, DWORD /*size*/,
                                  DWORD* /*count*/, DWORD& /*result*/) {
        return false;
    }
    virtual bool OnPushCancelObject(DWORD /*session*/, DWORD /*object*/, DWORD& /*result*/) { return false; }

    // Offers an event to the listed profiles in creation order: to each until one takes it, or
    // (all) to every one. Whether any took it.
    static bool OfferToProfiles(const std::function<bool(CObexProfile&)>& offer, bool all = false);
    static bool NoProfiles();

protected:
    // The service's idle check in 3 s (a profile lost its engine connection).
    void RequestIdleCheck();

    CObexService* const m_service;
    CClients* const m_clients;
    DWORD m_lastResult = 0;
    int64_t m_connectTime = 0;  // seconds since 1970, 0: not connected
    CObexBtAddress m_remoteAddress;
    std::string m_remoteName;

private:
    bool m_linked = false;
};
