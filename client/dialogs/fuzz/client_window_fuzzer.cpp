// The client window reads the copies of the service's records that the data pool forwards to it:
// disconnections, management disconnections and the statistics answers whose link quality it
// shows in a device's slot. A copy carries whatever the service (or anything writing into the
// mailbox) put there: any result, any connection handle, any quality. Each input is a run of
// copies, each a code selector byte, a length (two bytes, little-endian) and that many of the
// copy's bytes after its code (the rest zero), forwarded as the pool forwards them and handled by
// the window, which then paints.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client/core/DataPool.h"
#include "client/core/PipeChannel.h"
#include "client/core/PipePaket.h"
#include "client/dialogs/WindowDlgs.h"
#include "client/dialogs/tests/numbered_device.h"
#include "platform/base/machine.h"
#include "platform/base/tests/machine_folder.h"
#include "platform/ui/winuser.h"

namespace {

using Copy = std::array<uint8_t, CDataPool::kForwardedSize>;

// The codes the window subscribes to.
constexpr DWORD kCodes[] = {ID_PROFILE_DISCONNECT_IND, ID_STATISTIC_REMOTE_CONF, ID_STATISTIC_REMOTE_IND,
                            ID_STATISTIC_CLIENT_CONF, ID_MANAGEMENT_DISCONNECT_IND};
// Six devices, one profile slot each with handle 0x41 + i: four shown, two beyond the slots.
constexpr int kDevices = 6;
constexpr DWORD kFirstHandle = 0x41;
constexpr int kDisplayControl = 272;  // the slots' display

CHabitat* g_home = nullptr;
HWND g_window = nullptr;

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

// The pool's mailbox with a service end that takes every record and answers none.
void ConnectPool(CPipeChannel& service) {
    service.SetNames(kPipeBaseName, ".");
    service.Open(kPipeChannelService, [](const PipePaket*) {});
    DataPool().CreatePipe();
    for (int i = 0; i < 5000 && !DataPool().IsPipeConnected(); ++i) {
        Pump();
        Sleep(2);
    }
}

struct WindowEnd {
    ~WindowEnd() { ShowClientDlg(nullptr, TRUE); }
};

void AddDevices() {
    CDataPool& pool = DataPool();
    CClientRecord* client = pool.ClientList().AddOrUpdateDevice("00:AA:BB:CC:DD:EE", 0x5A);
    client->SetInt(kCpProfileMask, 0x0F);
    client->SetInt(kCpPoolValue, kDevices);
    g_home = new CHabitat;
    g_home->SetName("Home");
    pool.AddHabitat(g_home);
    pool.SetCurrentHabitat(g_home);
    for (int i = 0; i < kDevices; ++i) {
        CApRecord* device = AddNumberedDevice(*g_home, i, {{4, "Serial"}});
        device->SetProfileValue(kRpConnectionHandle, 0, kFirstHandle + static_cast<DWORD>(i));
        device->SetInt(kRpConnectedProfiles, 0x8);
        device->SetHasConnected(1);
    }
}

}  // namespace

// A machine of the fuzzer's own with its texts, the pool connected, six devices and the window
// (made once: a window takes seconds to make in a sanitized build), on the headless screen.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("ZEQ_SCREEN", "headless", 1);
    char pattern[] = "/tmp/zeq-client-window-fuzz-XXXXXX";
    zeq::SetMachineRoot(::mkdtemp(pattern));
    std::atexit([] { zeq::test::RemoveMachineFolder(zeq::MachineRoot()); });
    DataPool().CreateTextTable(1, 0, 0);
    static CPipeChannel service;
    ConnectPool(service);
    AddDevices();
    g_window = ShowClientDlg(nullptr, FALSE);
    if (g_window == nullptr) {
        std::fprintf(stderr, "client_window_fuzzer: the client window could not be made (its resources?)\n");
        std::abort();
    }
    Pump();
    // The window goes before the thread's windows are freed with the thread (its storage ends in
    // the reverse order it began), as a window does: a window freed with its thread leaks its
    // controls' objects.
    static thread_local WindowEnd end;
    return 0;
}

// Every input starts from the same qualities.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int i = 0; i < kDevices; ++i) {
        g_home->DeviceAt(i)->SetInt(kRpLinkQuality, 0);
    }
    for (size_t at = 0; at + 3 <= size;) {
        const DWORD code = kCodes[data[at] % std::size(kCodes)];
        const size_t length = data[at + 1] | static_cast<size_t>(data[at + 2]) << 8;
        at += 3;
        Copy copy{};
        const size_t taken = std::min({length, size - at, copy.size() - sizeof code});
        std::memcpy(copy.data(), &code, sizeof code);  // a copy starts at its record's code
        std::memcpy(copy.data() + sizeof code, data + at, taken);
        at += taken;
        DataPool().ForwardPaket(code, copy.data());
        Pump();
    }
    RedrawWindow(GetDlgItem(g_window, kDisplayControl), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (!IsWindow(g_window)) {
        std::abort();  // the window left on a copy
    }
    return 0;
}
