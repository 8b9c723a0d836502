#pragma once
// The stack access library, loaded by name ("zeqxpli.dll") and bound export by export. Every
// call goes through a wrapper of the export's own signature that answers 32770 when its entry
// point is not bound (the plug-and-play wrappers answer a null registration, a null GUID, false
// or 0 instead).
#include "lib/access/zeqxpli.h"

inline constexpr DWORD kXpliNotBound = 32770;
inline constexpr DWORD kXpliAlreadyLoaded = 32771;

#define XPLI_BOUND_EXPORTS(X)                                                                                         \
    X(XPLI_REGISTER2) X(XPLI_RELEASE) X(XPLI_PUT_MESSAGE) X(XPLI_GET_MESSAGE) X(XPLI_WAIT_FOR_SIGNAL)              \
    X(XPLI_GET_MANUFACTURER) X(XPLI_GET_VERSION) X(XPLI_GET_SERIAL_NUMBER) X(XPLI_GET_PROFILE)                     \
    X(XPLI_PNP_ADD_IF_GUID) X(XPLI_PNP_REMOVE_IF_GUID) X(XPLI_PNP_ID_TO_GUID) X(XPLI_SET_SERVICE)                \
    X(XPLI_SERVICE_HANDLER)

class XpliBinding {
public:
    // 0, 32771 when loaded already, or the loader's error.
    DWORD Bind(const char* libraryName);
    void Unbind();
    bool IsLoaded() const { return m_module != nullptr; }

    DWORD Register2(XpliDevice* device, XpliRegistration* registration, DWORD messageBufferSize,
                    DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId,
                    XpliApplication** application) const;
    DWORD Release(XpliApplication* application) const;
    DWORD PutMessage(XpliApplication* application, const void* message) const;
    DWORD GetMessage(XpliApplication* application, void** message) const;
    DWORD WaitForSignal(XpliApplication* application) const;
    DWORD GetManufacturer(XpliDevice* device, char* buffer) const;
    DWORD GetVersion(XpliDevice* device, DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor,
                     DWORD* manufacturerMinor) const;
    DWORD GetSerialNumber(XpliDevice* device, char* buffer) const;
    DWORD GetProfile(XpliDevice* device, void* buffer, DWORD controller) const;
    XpliRegistration* PnpAddIfGuid(const GUID* interfaceClass, XpliPnpCallback callback, void* context) const;
    DWORD PnpRemoveIfGuid(XpliRegistration* registration) const;
    const GUID* PnpIdToGuid(int id) const;
    BOOL SetService(SERVICE_STATUS_HANDLE service) const;
    DWORD ServiceHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) const;

private:
#define XPLI_SLOT(name) decltype(&name) m_##name = nullptr;
    XPLI_BOUND_EXPORTS(XPLI_SLOT)
#undef XPLI_SLOT
    HMODULE m_module = nullptr;
};
