#pragma once
// The PAN application's main program: the main loop that moves received and outgoing frames,
// the recovery after a lost stack link, the request-polling thread with the program's timers,
// and the shutdown.
//
// Threads: the main thread runs the main loop; the request-polling thread polls the request
// channel every 100 ms and runs the timers (the stack link's retry every 10 s, a new peer's
// first probe 2 s after it came, the first probe of all peers 10 s after the start); the stack's
// receive threads and the adapter's reader thread hand their work to the main loop through its
// queues, so that only the main loop changes the connection list, the peer slots and the ports.
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "pan/adapter_link.h"
#include "pan/frame_queues.h"
#include "pan/frame_switch.h"
#include "pan/host_network.h"
#include "pan/local_services.h"
#include "pan/main_window.h"
#include "pan/pan_connections.h"
#include "pan/pan_requests.h"
#include "pan/peer_protocol.h"
#include "pan/peer_table.h"
#include "pan/qmsi.h"

namespace pan {

class NetagentProgram : public QmsiEvents, public ConnectionSides, public RequestActions, public MainWindowEvents {
public:
    // Reports the service's state while starting (START_PENDING with a wait hint, RUNNING);
    // false when the report failed. Empty in console mode.
    using ServiceReport = std::function<bool(DWORD state, DWORD waitHint)>;

    NetagentProgram();
    ~NetagentProgram() override;

    // The main program: 0 after a normal stop, -1 when the service's start cannot be reported,
    // -4 when an event cannot be made or the own MAC address cannot be read.
    int Run(const ServiceReport& report);
    // SignalHandle: the stop flag, and the main loop woken.
    void SignalHandle();
    // What DEBUG_UPDATE runs: the debug switches and log limits read again.
    void SetDebugReload(std::function<void()> reload) { m_debugReload = std::move(reload); }

    // QmsiEvents (receive and PnP threads)
    void ConnectionUp(const BdAddr& peer, uint32_t incoming) override;
    void ConnectionDown(const BdAddr& peer, uint16_t reason, uint32_t unconfirmed) override;
    void DataReceived(const BdAddr& peer, const uint8_t* data, uint32_t length) override;
    void DataConfirmed() override;
    void LinkTerminated(DWORD info) override;
    void LocalAddress(const BdAddr& local) override;

    // ConnectionSides (main loop)
    int StartReaderThread() override { return m_adapter.StartReaderThread(); }
    void StopReaderThread() override { m_adapter.StopReaderThread(); }
    void ProbeLater(const BdAddr& peer) override;
    void DisconnectPeer(const BdAddr& peer) override { m_qmsi.DisconnectPeer(peer); }
    bool ShuttingDown() const override { return m_shuttingDown; }

    // RequestActions (request-polling thread)
    void Shutdown() override;
    bool SetInternet(uint32_t gateway, uint32_t dns1, uint32_t dns2) override;
    void ResetInternet() override;
    OwnInfo RefreshOwn() override;
    bool MainLoopStopped() const override { return m_mainLoopStopped; }

    // MainWindowEvents (the window's thread)
    void StopAsked() override;
    void CapiCheck() override;
    void DebugUpdate() override;
    void Suspend() override;
    void Resume() override;
    void EndSession() override;
    void ProbeLocalServices(HWND window) override;
    void OfferMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    static DWORD SendData(void* context, const BdAddr& peer, uint32_t length, const uint8_t* frame);
    OwnInfo Own(bool freshDns);
    // The adapter's address and mask; false when its interface is not found.
    bool UpdateOwnAddress();
    bool InitDriverComm();
    void WaitForCapiReady();
    void MainLoop();
    void PipeThread();
    void RunTimers(DWORD now);
    void NotifyPeersOfShutdown();
    void StopWithNotice();
    // A suspend asked by the window: connections let go, then the resume awaited; false when
    // the program is to end instead.
    bool PowerCycle();

    std::mutex m_ownLock;
    OwnInfo m_own;
    DefaultRoutes m_routes;
    LocalServices m_localServices;
    std::atomic<uint32_t> m_pendingGateway{0};  // accepted by 'B', not yet routed through

    FrameQueues m_queues;
    FrameSwitch m_switch;
    PeerTable m_table;
    PeerProtocol m_peers;
    PanConnections m_connections;
    SendWindow m_window;
    AdapterLink m_adapter;
    QmsiLink m_qmsi;
    PanRequestServer m_requests;

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_linkAvailable{false};
    std::atomic<bool> m_linkTerminated{false};
    std::atomic<bool> m_shuttingDown{false};
    std::atomic<bool> m_mainLoopStopped{false};
    std::atomic<bool> m_serviceTerminated{false};
    std::atomic<int> m_power{0};  // kPowerRunning ... kPowerStopped
    std::function<void()> m_debugReload;
    MainWindow m_mainWindow{*this};
    DWORD m_lastSendError = 0;

    std::thread m_pipeThread;
    std::atomic<bool> m_pipeRun{false};
    std::mutex m_timerLock;
    std::vector<std::pair<DWORD, BdAddr>> m_dueProbes;  // tick count, peer
    DWORD m_started = 0;
    bool m_initialProbeDone = false;
    DWORD m_nextLinkRetry = 0;
};

}  // namespace pan
