#include "platform/win32/system_modules.h"

#include <string>

#include "platform/win32/eventlog.h"
#include "platform/win32/nls.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

// advapi32: the calls programs look up at run time rather than link.
const ZEQ_DLL_EXPORT kAdvapi32[] = {
    ZEQ_EXPORT(1, AddAccessAllowedAce),
    ZEQ_EXPORT(2, AllocateAndInitializeSid),
    ZEQ_EXPORT(3, CloseServiceHandle),
    ZEQ_EXPORT(4, ControlService),
    ZEQ_EXPORT(5, CopySid),
    ZEQ_EXPORT(6, CreateServiceA),
    ZEQ_EXPORT(7, DeleteService),
    ZEQ_EXPORT(8, DeregisterEventSource),
    ZEQ_EXPORT(9, EqualSid),
    ZEQ_EXPORT(10, FreeSid),
    ZEQ_EXPORT(11, GetLengthSid),
    ZEQ_EXPORT(12, GetTokenInformation),
    ZEQ_EXPORT(13, InitializeAcl),
    ZEQ_EXPORT(14, InitializeSecurityDescriptor),
    ZEQ_EXPORT(15, IsValidSid),
    ZEQ_EXPORT(16, OpenProcessToken),
    ZEQ_EXPORT(17, OpenSCManagerA),
    ZEQ_EXPORT(18, OpenServiceA),
    ZEQ_EXPORT(19, QueryServiceStatus),
    ZEQ_EXPORT(20, RegSetKeySecurity),
    ZEQ_EXPORT(21, RegisterEventSourceA),
    ZEQ_EXPORT(22, RegisterServiceCtrlHandlerA),
    ZEQ_EXPORT(23, RegisterServiceCtrlHandlerExA),
    ZEQ_EXPORT(24, ReportEventA),
    ZEQ_EXPORT(25, SetEntriesInAclA),
    ZEQ_EXPORT(26, SetSecurityDescriptorDacl),
    ZEQ_EXPORT(27, SetServiceStatus),
    ZEQ_EXPORT(28, StartServiceA),
    ZEQ_EXPORT(29, StartServiceCtrlDispatcherA),
};

const ZEQ_DLL_DESCRIPTOR kAdvapi32Descriptor = {ZEQ_DLL_MAGIC, nullptr, kAdvapi32,
                                                sizeof(kAdvapi32) / sizeof(kAdvapi32[0]), nullptr};

}  // namespace

const ZEQ_DLL_DESCRIPTOR* SystemModuleDescriptor(std::string_view name) {
    const std::string text(name);
    return lstrcmpiA(text.c_str(), "advapi32") == 0 ? &kAdvapi32Descriptor : nullptr;
}

}  // namespace zeq::win32
