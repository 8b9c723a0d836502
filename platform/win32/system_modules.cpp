#include "platform/win32/system_modules.h"

#include <string>

#include "platform/win32/eventlog.h"
#include "platform/win32/nls.h"
#include "platform/win32/winsvc.h"

namespace zeq::win32 {
namespace {

// advapi32: the calls programs look up at run time rather than link.
const ZEQ_DLL_EXPORT kAdvapi32[] = {
    ZEQ_EXPORT(1, CloseServiceHandle),
    ZEQ_EXPORT(2, ControlService),
    ZEQ_EXPORT(3, CreateServiceA),
    ZEQ_EXPORT(4, DeleteService),
    ZEQ_EXPORT(5, DeregisterEventSource),
    ZEQ_EXPORT(6, OpenSCManagerA),
    ZEQ_EXPORT(7, OpenServiceA),
    ZEQ_EXPORT(8, QueryServiceStatus),
    ZEQ_EXPORT(9, RegisterEventSourceA),
    ZEQ_EXPORT(10, RegisterServiceCtrlHandlerA),
    ZEQ_EXPORT(11, RegisterServiceCtrlHandlerExA),
    ZEQ_EXPORT(12, ReportEventA),
    ZEQ_EXPORT(13, SetServiceStatus),
    ZEQ_EXPORT(14, StartServiceA),
    ZEQ_EXPORT(15, StartServiceCtrlDispatcherA),
};

const ZEQ_DLL_DESCRIPTOR kAdvapi32Descriptor = {ZEQ_DLL_MAGIC, nullptr, kAdvapi32,
                                                sizeof(kAdvapi32) / sizeof(kAdvapi32[0])};

}  // namespace

const ZEQ_DLL_DESCRIPTOR* SystemModuleDescriptor(std::string_view name) {
    const std::string text(name);
    return lstrcmpiA(text.c_str(), "advapi32") == 0 ? &kAdvapi32Descriptor : nullptr;
}

}  // namespace zeq::win32
