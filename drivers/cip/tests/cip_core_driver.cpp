// The CIP core's driver for the harnesses.
#include "drivers/cip/tests/cip_core_driver.h"

#include <stdlib.h>

#include <filesystem>

#include "drivers/cip/CipCore.h"
#include "os/driverinfo.h"
#include "os/syslayer.h"
#include "platform/base/byteorder.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/kernel/iomgr.h"
#include "platform/kernel/testing.h"

namespace zeq::cip::test {
namespace {

constexpr const char16_t* kServiceKey =
    u"\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\cipctrl";

std::filesystem::path g_root;

void RemoveRoot() {
    zeq::test::RemoveMachineFolder(g_root);
}

}  // namespace

void LoadCoreDriver() {
    static const bool loaded = [] {
        char folder[] = "/tmp/zeq-cipcore-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            abort();
        }
        g_root = folder;
        atexit(RemoveRoot);
        zeq::SetMachineRoot(g_root);
        PDRIVER_OBJECT driver = nullptr;
        zeq::StartDriver(
            [](PDRIVER_OBJECT object, PUNICODE_STRING) {
                object->DriverUnload = [](PDRIVER_OBJECT) {};
                return STATUS_SUCCESS;
            },
            u"cipctrl", kServiceKey, &driver);
        UNICODE_STRING path;
        RtlInitUnicodeString(&path, kServiceKey);
        SetLibraryDriver(driver, &path);
        return true;
    }();
    (void)loaded;
}

void StartCoreWithApplication(ULONG client) {
    ResetFrame();
    for (ULONG request : {1u, 2u, 3u}) {
        Post(CipMailbox::kStack, request);
    }
    RunCore();
    BringUpLink(client);
    Frame().limits[1] = {7, 2048};
    Post(CipMailbox::kAppl, 1, 1);
    RunCore();
    // The access point's confirmation of the registration (management function 0).
    const Bytes& last = Frame().clients[client].put.back();
    const ULONG at = zeq::ReadLe16(last.data());
    Bytes conf(18, 0);
    zeq::WriteLe16(&conf[0], 18);
    zeq::WriteLe16(&conf[2], kCallRemoteApplId);
    conf[4] = 0x20;
    conf[5] = 0x81;
    zeq::WriteLe16(&conf[6], zeq::ReadLe16(&last[at + 6]));
    zeq::WriteLe16(&conf[10], 1);
    FeedPayload(client, conf);
    RunCore();
}

}  // namespace zeq::cip::test
