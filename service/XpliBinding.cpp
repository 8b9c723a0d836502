#include "service/XpliBinding.h"

DWORD XpliBinding::Bind(const char* libraryName) {
    if (m_module) return kXpliAlreadyLoaded;
    m_module = LoadLibraryA(libraryName);
    if (!m_module) return GetLastError();
#define XPLI_BIND(name) m_##name = reinterpret_cast<decltype(&name)>(GetProcAddress(m_module, #name));
    XPLI_BOUND_EXPORTS(XPLI_BIND)
#undef XPLI_BIND
    return 0;
}

void XpliBinding::Unbind() {
#define XPLI_CLEAR(name) m_##name = nullptr;
    XPLI_BOUND_EXPORTS(XPLI_CLEAR)
#undef XPLI_CLEAR
    if (m_module) FreeLibrary(m_module);
    m_module = nullptr;
}

DWORD XpliBinding::Register2(XpliDevice* device, XpliRegistration* registration, DWORD messageBufferSize,
                             DWORD maxLogicalConnection, DWORD maxBDataBlocks, DWORD maxBDataLen, DWORD* applId,
                             XpliApplication** application) const {
    return m_XPLI_REGISTER2 ? m_XPLI_REGISTER2(device, registration, messageBufferSize, maxLogicalConnection,
                                               maxBDataBlocks, maxBDataLen, applId, application)
                            : kXpliNotBound;
}

DWORD XpliBinding::Release(XpliApplication* application) const {
    return m_XPLI_RELEASE ? m_XPLI_RELEASE(application) : kXpliNotBound;
}

DWORD XpliBinding::PutMessage(XpliApplication* application, const void* message) const {
    return m_XPLI_PUT_MESSAGE ? m_XPLI_PUT_MESSAGE(application, message) : kXpliNotBound;
}

DWORD XpliBinding::GetMessage(XpliApplication* application, void** message) const {
    return m_XPLI_GET_MESSAGE ? m_XPLI_GET_MESSAGE(application, message) : kXpliNotBound;
}

DWORD XpliBinding::WaitForSignal(XpliApplication* application) const {
    return m_XPLI_WAIT_FOR_SIGNAL ? m_XPLI_WAIT_FOR_SIGNAL(application) : kXpliNotBound;
}

DWORD XpliBinding::GetManufacturer(XpliDevice* device, char* buffer) const {
    return m_XPLI_GET_MANUFACTURER ? m_XPLI_GET_MANUFACTURER(device, buffer) : kXpliNotBound;
}

DWORD XpliBinding::GetVersion(XpliDevice* device, DWORD* capiMajor, DWORD* capiMinor, DWORD* manufacturerMajor,
                              DWORD* manufacturerMinor) const {
    return m_XPLI_GET_VERSION ? m_XPLI_GET_VERSION(device, capiMajor, capiMinor, manufacturerMajor, manufacturerMinor)
                              : kXpliNotBound;
}

DWORD XpliBinding::GetSerialNumber(XpliDevice* device, char* buffer) const {
    return m_XPLI_GET_SERIAL_NUMBER ? m_XPLI_GET_SERIAL_NUMBER(device, buffer) : kXpliNotBound;
}

DWORD XpliBinding::GetProfile(XpliDevice* device, void* buffer, DWORD controller) const {
    return m_XPLI_GET_PROFILE ? m_XPLI_GET_PROFILE(device, buffer, controller) : kXpliNotBound;
}

XpliRegistration* XpliBinding::PnpAddIfGuid(const GUID* interfaceClass, XpliPnpCallback callback,
                                            void* context) const {
    return m_XPLI_PNP_ADD_IF_GUID ? m_XPLI_PNP_ADD_IF_GUID(interfaceClass, callback, context) : nullptr;
}

DWORD XpliBinding::PnpRemoveIfGuid(XpliRegistration* registration) const {
    return m_XPLI_PNP_REMOVE_IF_GUID ? m_XPLI_PNP_REMOVE_IF_GUID(registration) : 0;
}

const GUID* XpliBinding::PnpIdToGuid(int id) const {
    return m_XPLI_PNP_ID_TO_GUID ? m_XPLI_PNP_ID_TO_GUID(id) : nullptr;
}

BOOL XpliBinding::SetService(SERVICE_STATUS_HANDLE service) const {
    return m_XPLI_SET_SERVICE ? m_XPLI_SET_SERVICE(service) : FALSE;
}

DWORD XpliBinding::ServiceHandler(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context) const {
    return m_XPLI_SERVICE_HANDLER ? m_XPLI_SERVICE_HANDLER(control, eventType, eventData, context) : 0;
}
