// ZeqObex.dll's stack transport (see ZeqObexStack.h). One worker thread handles the stack's
// messages and moves each connection's data between its socket pair and DATA_B3 messages; a
// second thread waits for the stack's signal and wakes it. Callers (OpenSession's thread,
// Listen, SignalizeResponse) put their requests under the same lock. Engine callbacks run after
// the lock is let go.
#include "obex/engine/ZeqObexStack.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/stack/msg/btmsg_builders.h"
#include "lib/access/zeqxpli.h"
#include "obex/engine/ZeqObexState.h"
#include "platform/base/byteorder.h"
#include "platform/base/handle_table.h"
#include "platform/win32/dll.h"

namespace zeq::obex {
namespace {

constexpr int kStackInterfaceId = 1;  // XPLI_PNP_ID_TO_GUID: the stack device's interface class
constexpr uint16_t kPushProfile = 13;
constexpr uint16_t kFtpProfile = 14;
constexpr uint32_t kAnyPushFormat = 0xFF;  // supported formats: any object
constexpr size_t kMessageBytes = 2048;     // the largest message the stack sends
constexpr uint16_t kBlockBytes = 2048;     // a DATA_B3 block (the registration's maxBDataLen)
constexpr unsigned kBlocks = 7;            // blocks in flight each way (maxBDataBlocks; the
                                           // stack queues at most 8 sends per connection)
constexpr uint32_t kMaxConnections = 4;
constexpr DWORD kMessageBufferBytes = 1024 + kMaxConnections * kBlocks * kBlockBytes;
constexpr auto kConnectWait = std::chrono::seconds(60);
// How long an incoming session waits for its caller's name before it is served without it (the
// name the connection came with stays).
constexpr auto kNameWait = std::chrono::seconds(5);
constexpr uint8_t kDestinationByAddress = 1;
constexpr uint16_t kRejectCall = 2;     // CONNECT_RESP: the service does not take calls
constexpr BtInfo kDeviceGone = 0x1009;  // told to the registrations with obex_qmsi_error
// Connect To Profile Request answers for SignalizeResponse's 0, 3, 4 and 5.
constexpr uint16_t kOfferReasons[6] = {0, 0, 0, 0x670B, 0x6707, 0x670C};

DWORD StackFailure(BtInfo info) {
    return info == 0 ? obex_dll_remote_close : obex_qmsi_error + info;
}

uint16_t ProfileOf(ZEQOBEX_SERVICE service) {
    return service == ZEQOBEX_FTP ? kFtpProfile : kPushProfile;
}

const char* ClientNameOf(ZEQOBEX_SERVICE service) {
    return service == ZEQOBEX_FTP ? ZEQOBEX_FTP_CLIENT_NAME : ZEQOBEX_PUSH_CLIENT_NAME;
}

// A CapiStruct of the bytes (one-byte length form; the contents here are short).
std::vector<uint8_t> Struct(const std::vector<uint8_t>& contents) {
    std::vector<uint8_t> out{static_cast<uint8_t>(contents.size())};
    out.insert(out.end(), contents.begin(), contents.end());
    return out;
}

std::vector<uint8_t> StructOf(const std::string& text) {
    return Struct(std::vector<uint8_t>(text.begin(), text.end()));
}

// A structure's contents as the codec decoded them; empty for a null one.
std::vector<uint8_t> Contents(BtStruct s) {
    uint16_t length = 0;
    const uint8_t* data = Bt_ReadStructLen(s, &length);
    return data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
}

// zeqxpli's exports, bound by name.
struct Xpli {
    decltype(&XPLI_REGISTER) Register = nullptr;
    decltype(&XPLI_RELEASE) Release = nullptr;
    decltype(&XPLI_PUT_MESSAGE) PutMessage = nullptr;
    decltype(&XPLI_GET_MESSAGE) GetMessage = nullptr;
    decltype(&XPLI_WAIT_FOR_SIGNAL) WaitForSignal = nullptr;
    decltype(&XPLI_PNP_ADD_IF_GUID) PnpAdd = nullptr;
    decltype(&XPLI_PNP_REMOVE_IF_GUID) PnpRemove = nullptr;
    decltype(&XPLI_PNP_ID_TO_GUID) PnpIdToGuid = nullptr;

    bool Bind() {
        const HMODULE module = LoadLibraryA("zeqxpli.dll");
        if (module == nullptr)
            return false;
        const auto bind = [module](auto& slot, const char* name) {
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(
                GetProcAddress(module, name));
            return slot != nullptr;
        };
        return bind(Register, "XPLI_REGISTER") && bind(Release, "XPLI_RELEASE") &&
               bind(PutMessage, "XPLI_PUT_MESSAGE") && bind(GetMessage, "XPLI_GET_MESSAGE") &&
               bind(WaitForSignal, "XPLI_WAIT_FOR_SIGNAL") &&
               bind(PnpAdd, "XPLI_PNP_ADD_IF_GUID") && bind(PnpRemove, "XPLI_PNP_REMOVE_IF_GUID") &&
               bind(PnpIdToGuid, "XPLI_PNP_ID_TO_GUID");
    }
};

enum class LinkState { Connecting, Connected, B3Connecting, Up, Ending, Ended };

// A DATA_B3_IND whose data wait for room in the socket pair; its buffer is the stack's until the
// DATA_B3_RESP.
struct Received {
    uint16_t dataHandle = 0;
    uint16_t length = 0;
    uint16_t written = 0;
    const uint8_t* data = nullptr;
};

// One stack connection carrying one OBEX session.
struct Link {
    Link(ZEQOBEX_SERVICE s, bool out) : service(s), outgoing(out) {
        sendHandle = RegisterAddress(send.data());
    }
    ~Link() {
        ReleaseHandle(sendHandle);
        if (bridge >= 0)
            close(bridge);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const ZEQOBEX_SERVICE service;
    const bool outgoing;
    LinkState state = LinkState::Connecting;
    uint16_t connectNumber = 0;  // of the CONNECT_REQ, until its CONF
    uint32_t plci = 0;
    uint32_t ncci = 0;
    std::array<BYTE, 8> address{};
    DWORD failure = 0;        // why it ended before it was up
    int bridge = -1;          // the transport's end of the socket pair
    int engineFd = -1;        // the engine's end (the engine owns it): names the session
    bool handedOver = false;  // the engine has its end
    bool nameKnown = false;   // an incoming connection's caller, asked by Read Remote Name
    std::string name;
    std::chrono::steady_clock::time_point nameDeadline{};
    bool b3Ended = false;  // DISCONNECT_B3_IND came; its RESP waits for the data before it
    uint16_t b3EndNumber = 0;
    bool b3EndAsked = false;
    bool closing = false;  // the socket pair closes once what arrived is written
    bool awaited = false;  // a Connect waits on it: kept until it has looked
    bool disconnectAsked = false;
    // Sending: one buffer (the access library copies a request's data when it is put).
    std::array<uint8_t, kBlockBytes> send{};
    uint32_t sendHandle = 0;
    unsigned unconfirmed = 0;
    bool bridgeEnded = false;  // the engine closed its end
    // Receiving: the indications not yet written to the socket pair, oldest first.
    std::array<Received, kBlocks + 1> received{};
    size_t receivedHead = 0;
    size_t receivedCount = 0;
};

// A Connect To Profile Request waiting for SignalizeResponse.
struct Offer {
    DWORD handle;
    ZEQOBEX_SERVICE service;
    uint16_t number;
    uint32_t address;  // the indication's address word
    uint16_t profile;
    std::vector<uint8_t> name;  // echoed
};

class StackTransport {
public:
    StackTransport() = default;
    StackTransport(const StackTransport&) = delete;
    StackTransport& operator=(const StackTransport&) = delete;
    // At the process's exit a waiter may still wait: it goes with the process.
    ~StackTransport() {
        if (m_waiter.joinable())
            m_waiter.detach();
    }
    bool Start();
    void Stop();
    int Connect(ZEQOBEX_SERVICE service, const BYTE* address, const char* text, DWORD& error);
    void Serve(ZEQOBEX_SERVICE service, bool serving);
    DWORD Activate(ZEQOBEX_SERVICE service, bool active);
    DWORD Answer(ZEQOBEX_SERVICE service, DWORD handle, DWORD response);

private:
    using Lock = std::unique_lock<std::mutex>;
    static int OnDevice(int event, XpliDevice* device, XpliApplication* application,
                        XpliRegistration*, void* context);
    void Arrived(XpliDevice* device);
    void Gone(XpliDevice* device);
    void Lost(uint64_t registration);
    bool Detach(uint64_t registration, bool release);
    void ReleaseLost();
    void EndWaiter();
    void WaitForSignals(XpliApplication* application, uint64_t registration);
    void Run();
    void Pass();
    int NameWaitMs();
    void Wake();

    // Requests, under the lock.
    uint16_t Put(BtMsgRecord& r);
    void PutAnswer(BtMsgRecord& r);
    void PutListen(bool client);
    DWORD AnswerOffer(ZEQOBEX_SERVICE service, DWORD handle, DWORD response);
    void PutConnectB3(Link& link);
    void EndLink(Link& link);

    // The stack's messages, under the lock.
    void TakeMessages();
    void Handle(const BtMsgRecord& r);
    void HandleConnect(const BtMsgRecord& r);
    void HandleB3(const BtMsgRecord& r);
    void HandleFacility(const BtMsgRecord& r);
    void HandleOffer(const BtMsgRecord& r);
    void NameRead(uint32_t plci, BtStruct name);
    void LinkUp(Link& link);
    void MaybeServe(Link& link);
    void Forget(Link& link);

    // Data, under the lock.
    void Flush(Link& link);
    void Pull(Link& link);
    void FinishB3End(Link& link);

    Link* ByPlci(uint32_t plci);
    Link* ByNcci(uint32_t ncci);

    Xpli m_xpli;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_bound = false;
    bool m_working = false;  // the worker runs (it stays for the process)
    XpliRegistration* m_watch = nullptr;
    XpliApplication* m_application = nullptr;
    uint64_t m_registration = 0;  // counts the application's registrations (0: none yet)
    std::thread m_waiter;  // waits for the application's signals while it is the engine's
    // An application whose device went, released once its device is surely gone (at the next
    // arrival or the stop): its handle closed while the stack device is being removed would race
    // the device's teardown.
    XpliApplication* m_lost = nullptr;
    XpliDevice* m_device = nullptr;  // the application's
    uint16_t m_applId = 0;
    uint16_t m_number = 0;
    int m_wake = -1;  // eventfd: the worker's wake-up
    bool m_signalled = false;
    bool m_serving[3] = {};
    bool m_clients[3] = {};
    std::vector<std::unique_ptr<Link>> m_links;
    std::vector<Offer> m_offers;
    std::vector<std::function<void()>> m_after;  // engine callbacks, run without the lock
    std::array<uint8_t, kMessageBytes> m_in{};
    std::array<uint8_t, kMessageBytes> m_out{};
};

StackTransport g_stack;

bool StackTransport::Start() {
    Lock lock(m_lock);
    if (!m_started) {
        m_started = true;
        m_bound = m_bound || m_xpli.Bind();
        if (m_wake < 0)
            m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_bound && m_wake >= 0) {
            if (!m_working)
                std::thread([this] { Run(); }).detach();
            m_working = true;
            lock.unlock();
            XpliRegistration* watch = m_xpli.PnpAdd(m_xpli.PnpIdToGuid(kStackInterfaceId),
                                                    &StackTransport::OnDevice, this);
            lock.lock();
            m_watch = watch;
        }
    }
    return m_application != nullptr;
}

// The engine's services are both released: its application leaves the stack, its connections
// with it, and the device is no longer watched.
void StackTransport::Stop() {
    XpliRegistration* watch = nullptr;
    {
        Lock lock(m_lock);
        watch = m_watch;
        m_watch = nullptr;
        m_started = false;
    }
    Detach(0, true);
    EndWaiter();
    ReleaseLost();
    if (watch != nullptr)
        m_xpli.PnpRemove(watch);
}

int StackTransport::OnDevice(int event, XpliDevice* device, XpliApplication* application,
                             XpliRegistration*, void* context) {
    auto* self = static_cast<StackTransport*>(context);
    if (application != nullptr)
        return 1;  // the device-wide call tells it all
    if (event == enXPLI_PNP_DEV_ARRIVAL) {
        self->Arrived(device);
    } else if (event == enXPLI_PNP_DEV_REMOVED) {
        self->Gone(device);
    }
    return 1;
}

// The first stack device that arrives takes the engine's application; the listens in force are
// made again on it.
void StackTransport::Arrived(XpliDevice* device) {
    ReleaseLost();
    EndWaiter();
    Lock lock(m_lock);
    if (m_application != nullptr || !m_started)
        return;
    DWORD applId = 0;
    XpliApplication* application = nullptr;
    if (m_xpli.Register(device, kMessageBufferBytes, kMaxConnections, kBlocks, kBlockBytes, &applId,
                        &application) != 0) {
        return;
    }
    m_application = application;
    m_device = device;
    m_applId = static_cast<uint16_t>(applId);
    const uint64_t registration = ++m_registration;
    m_waiter = std::thread([this, application, registration] { WaitForSignals(application, registration); });
    if (m_serving[ZEQOBEX_PUSH] || m_serving[ZEQOBEX_FTP])
        PutListen(false);
    if (m_clients[ZEQOBEX_PUSH] || m_clients[ZEQOBEX_FTP])
        PutListen(true);
}

// The device went: its connections with it; the registrations hear that the engine lost it.
void StackTransport::Gone(XpliDevice* device) {
    uint64_t registration = 0;
    {
        Lock lock(m_lock);
        if (device == m_device && m_application != nullptr)
            registration = m_registration;
    }
    Lost(registration);
}

// The application's device went (told by the device watch or by a failed signal wait, whichever
// comes first): the registrations hear it once.
void StackTransport::Lost(uint64_t registration) {
    if (registration == 0 || !Detach(registration, false))
        return;
    RegistrationOf(ZEQOBEX_PUSH).NotifyState(0, obex_qmsi_error + kDeviceGone);
    RegistrationOf(ZEQOBEX_FTP).NotifyState(0, obex_qmsi_error + kDeviceGone);
}

// The application leaves the stack (released, which also ends the signal waiter, or kept as the
// lost one), its connections with it: those not up yet fail as the device's. Only the registration given, when
// one is: true when this call let it go. Without release it is kept as the lost one.
bool StackTransport::Detach(uint64_t registration, bool release) {
    XpliApplication* application = nullptr;
    {
        Lock lock(m_lock);
        if (m_application == nullptr || (registration != 0 && registration != m_registration))
            return false;
        application = m_application;
        m_application = nullptr;
        m_device = nullptr;
        m_offers.clear();
        for (auto& link : m_links) {
            if (link->state != LinkState::Up)
                link->failure = StackFailure(kDeviceGone);
            link->state = LinkState::Ended;
            link->receivedCount = 0;  // their buffers go with the application
            Forget(*link);
        }
        m_changed.notify_all();
    }
    Wake();
    if (!release) {
        Lock lock(m_lock);
        std::swap(m_lost, application);  // an earlier lost one, if any, goes now
    }
    if (application != nullptr) {
        m_xpli.Release(application);
    }
    return true;
}

void StackTransport::ReleaseLost() {
    XpliApplication* lost = nullptr;
    {
        Lock lock(m_lock);
        std::swap(m_lost, lost);
    }
    if (lost != nullptr) {
        m_xpli.Release(lost);
    }
}

// The waiter of an application the engine no longer has ends once it sees that: it is joined, so
// that no thread of the engine's runs on after a release (into a library being unloaded, or
// through the process's exit). One the engine still has, or this very thread, is left alone.
void StackTransport::EndWaiter() {
    std::thread waiter;
    {
        Lock lock(m_lock);
        if (m_application != nullptr)
            return;
        waiter = std::move(m_waiter);
    }
    if (!waiter.joinable())
        return;
    if (waiter.get_id() == std::this_thread::get_id())
        waiter.detach();  // a callback of its own asked for the stop
    else
        waiter.join();
}

// The stack signals a queued message by ending a wait; the next wait starts once the worker has
// taken what was queued, so a message left there does not spin this thread. A wait that fails
// while the application is still the engine's means its device went away.
void StackTransport::WaitForSignals(XpliApplication* application, uint64_t registration) {
    while (m_xpli.WaitForSignal(application) == 0) {
        Lock lock(m_lock);
        const auto released = [&] { return m_application == nullptr || m_registration != registration; };
        if (released())
            return;
        m_signalled = true;
        Wake();
        m_changed.wait(lock, [&] { return !m_signalled || released(); });
        if (released())
            return;
    }
    Lost(registration);
}

void StackTransport::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
}

// The worker: waits on the wake-up and on every connection's socket pair.
void StackTransport::Run() {
    std::vector<pollfd> watched;
    std::vector<Link*> owners;
    for (;;) {
        watched.assign(1, pollfd{m_wake, POLLIN, 0});
        owners.assign(1, nullptr);
        {
            Lock lock(m_lock);
            for (auto& link : m_links) {
                if (link->bridge < 0)
                    continue;
                short events = 0;
                if (link->receivedCount > 0)
                    events |= POLLOUT;
                if (link->state == LinkState::Up && !link->b3Ended && !link->bridgeEnded &&
                    link->unconfirmed < kBlocks) {
                    events |= POLLIN;
                }
                if (events != 0) {
                    watched.push_back(pollfd{link->bridge, events, 0});
                    owners.push_back(link.get());
                }
            }
        }
        if (poll(watched.data(), watched.size(), NameWaitMs()) < 0 && errno != EINTR)
            return;
        if (watched[0].revents != 0) {
            uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = read(m_wake, &count, sizeof count);
        }
        {
            Lock lock(m_lock);
            for (size_t i = 1; i < watched.size(); ++i) {
                Link* link = owners[i];
                const bool present = std::any_of(m_links.begin(), m_links.end(),
                                                 [&](const auto& l) { return l.get() == link; });
                if (!present || watched[i].revents == 0)
                    continue;
                if (watched[i].revents & (POLLOUT | POLLERR | POLLHUP))
                    Flush(*link);
                if (watched[i].revents & (POLLIN | POLLERR | POLLHUP))
                    Pull(*link);
            }
            Pass();
        }
        std::vector<std::function<void()>> after;
        {
            Lock lock(m_lock);
            after.swap(m_after);
        }
        for (auto& f : after) f();
    }
}

// Takes the stack's messages and drops the connections that ended.
void StackTransport::Pass() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& link : m_links) {
        if (!link->nameKnown && link->state == LinkState::Up && now >= link->nameDeadline) {
            link->nameKnown = true;
            MaybeServe(*link);
        }
    }
    if (m_signalled) {
        TakeMessages();
        m_signalled = false;
        m_changed.notify_all();
    }
    std::erase_if(m_links, [](const auto& link) {
        return link->state == LinkState::Ended && link->receivedCount == 0 && !link->awaited;
    });
}

// The worker's wait: until the first incoming session waiting for its caller's name is due.
int StackTransport::NameWaitMs() {
    Lock lock(m_lock);
    int wait = -1;
    const auto now = std::chrono::steady_clock::now();
    for (const auto& link : m_links) {
        if (link->outgoing || link->nameKnown || link->state != LinkState::Up)
            continue;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(link->nameDeadline - now);
        const int ms = static_cast<int>(std::max<int64_t>(0, left.count()));
        wait = wait < 0 ? ms : std::min(wait, ms);
    }
    return wait;
}

uint16_t StackTransport::Put(BtMsgRecord& r) {
    r.MessageNumber = ++m_number;
    PutAnswer(r);
    return r.MessageNumber;
}

// A response keeps its indication's message number.
void StackTransport::PutAnswer(BtMsgRecord& r) {
    r.ApplID = m_applId;
    if (m_application != nullptr && BtMsg_Encode(&r, m_out.data(), m_out.size()) == 0)
        m_xpli.PutMessage(m_application, m_out.data());
}

// The server set (profiles served) or the client set (profiles whose client takes offers), each
// with its name and, for Object Push, the formats it takes.
void StackTransport::PutListen(bool client) {
    const bool* chosen = client ? m_clients : m_serving;
    uint32_t profiles = client ? 1 : 0;  // bit 0: the client set
    std::vector<uint8_t> information;
    for (const ZEQOBEX_SERVICE service : {ZEQOBEX_PUSH, ZEQOBEX_FTP}) {  // ascending ProfileId
        if (!chosen[service])
            continue;
        profiles |= 1u << ProfileOf(service);
        std::vector<uint8_t> entry = StructOf(client ? ClientNameOf(service) : "");
        std::vector<uint8_t> parameters;
        if (service == ZEQOBEX_PUSH) {
            parameters.resize(4);
            WriteLe32(parameters.data(), kAnyPushFormat);
        }
        const std::vector<uint8_t> p = Struct(parameters);
        entry.insert(entry.end(), p.begin(), p.end());
        const std::vector<uint8_t> e = Struct(entry);
        information.insert(information.end(), e.begin(), e.end());
    }
    const std::vector<uint8_t> all = Struct(information);
    BtMsgRecord r;
    BtMsg_LISTEN_REQ(&r, m_applId, 0, 1, 0, profiles, 0, all.data(), 0);
    Put(r);
}

int StackTransport::Connect(ZEQOBEX_SERVICE service, const BYTE* address, const char* text,
                            DWORD& error) {
    Lock lock(m_lock);
    if (m_application == nullptr) {
        error = StackFailure(kDeviceGone);
        return -1;
    }
    auto made = std::make_unique<Link>(service, true);
    Link& link = *made;
    std::copy_n(address, 6, link.address.begin());
    std::vector<uint8_t> destination{kDestinationByAddress};
    destination.insert(destination.end(), address, address + 6);
    const std::vector<uint8_t> device = Struct(destination);
    const std::vector<uint8_t> remote = StructOf(text ? text : "");
    BtMsgRecord r;
    BtMsg_CONNECT_REQ(&r, m_applId, 0, 1, device.data(), remote.data(), 0, 0, ProfileOf(service));
    link.connectNumber = Put(r);
    link.awaited = true;
    m_links.push_back(std::move(made));
    const bool settled = m_changed.wait_for(lock, kConnectWait, [&] {
        return link.state == LinkState::Up || link.state == LinkState::Ended ||
               link.state == LinkState::Ending;
    });
    link.awaited = false;
    if (settled && link.state == LinkState::Up) {
        link.handedOver = true;
        return link.engineFd;
    }
    error = settled ? link.failure : obex_dll_no_response;
    if (!settled)
        EndLink(link);
    return -1;
}

void StackTransport::Serve(ZEQOBEX_SERVICE service, bool serving) {
    Lock lock(m_lock);
    if (m_serving[service] == serving)
        return;
    m_serving[service] = serving;
    PutListen(false);
}

DWORD StackTransport::Activate(ZEQOBEX_SERVICE service, bool active) {
    Lock lock(m_lock);
    if (m_clients[service] != active) {
        m_clients[service] = active;
        PutListen(true);
    }
    return obex_dll_success;
}

DWORD StackTransport::Answer(ZEQOBEX_SERVICE service, DWORD handle, DWORD response) {
    Lock lock(m_lock);
    return AnswerOffer(service, handle, response);
}

DWORD StackTransport::AnswerOffer(ZEQOBEX_SERVICE service, DWORD handle, DWORD response) {
    const auto it = std::find_if(m_offers.begin(), m_offers.end(), [&](const Offer& o) {
        return o.handle == handle && o.service == service;
    });
    if (it == m_offers.end())
        return obex_dll_invalid_handle;
    if (response >= std::size(kOfferReasons) || (response != 0 && kOfferReasons[response] == 0))
        return obex_dll_invalid_param;
    const std::vector<uint8_t> name = Struct(it->name);  // the record refers to it
    BtMsgRecord r;
    BtMsg_FACILITY_RESP_ConnectToProfileRequest(&r, m_applId, it->number, it->address, it->profile,
                                                name.data(), kOfferReasons[response]);
    PutAnswer(r);
    m_offers.erase(it);
    return m_application != nullptr ? obex_dll_success : obex_dll_remote_close;
}

void StackTransport::PutConnectB3(Link& link) {
    BtMsgRecord r;
    BtMsg_CONNECT_B3_REQ(&r, m_applId, 0, link.plci);
    Put(r);
    link.state = LinkState::B3Connecting;
}

// Ends the connection from this side: the B3 connection first, then the connection.
void StackTransport::EndLink(Link& link) {
    if (link.state == LinkState::Ended)
        return;
    if (link.state == LinkState::Up && !link.b3Ended && !link.b3EndAsked) {
        link.b3EndAsked = true;
        BtMsgRecord r;
        BtMsg_DISCONNECT_B3_REQ(&r, m_applId, 0, link.ncci);
        Put(r);
    } else if (link.plci != 0 && !link.disconnectAsked) {
        link.disconnectAsked = true;
        BtMsgRecord r;
        BtMsg_DISCONNECT_REQ(&r, m_applId, 0, link.plci, 0);
        Put(r);
    }
    if (link.state != LinkState::Up)
        link.state = LinkState::Ending;
    m_changed.notify_all();
}

void StackTransport::TakeMessages() {
    while (m_application != nullptr) {
        void* taken = nullptr;
        m_xpli.GetMessage(m_application, &taken);
        if (taken == nullptr)
            return;
        const auto* bytes = static_cast<const uint8_t*>(taken);
        const size_t length = ReadLe16(bytes);
        if (length > m_in.size())
            continue;
        std::copy_n(bytes, length, m_in.begin());
        BtMsgRecord r;
        if (BtMsg_Decode(&r, m_in.data(), static_cast<uint32_t>(length)) == 0)
            Handle(r);
    }
}

void StackTransport::Handle(const BtMsgRecord& r) {
    switch (r.Command) {
        case BT_FACILITY:
            if (r.Subcommand == BT_IND) {
                HandleFacility(r);
            } else if (r.Subcommand == BT_CONF && r.FacilitySelector == BT_FAC_READ_REMOTE_NAME &&
                       r.Info != 0) {
                NameRead(r.Address, nullptr);  // refused: no indication follows
            }
            break;
        case BT_CONNECT:
        case BT_CONNECT_ACTIVE:
        case BT_DISCONNECT:
            HandleConnect(r);
            break;
        default:
            HandleB3(r);
            break;
    }
}

void StackTransport::HandleConnect(const BtMsgRecord& r) {
    BtMsgRecord answer;
    if (r.Command == BT_CONNECT && r.Subcommand == BT_CONF) {
        const auto it = std::find_if(m_links.begin(), m_links.end(), [&](const auto& l) {
            return l->outgoing && l->plci == 0 && l->state != LinkState::Ended &&
                   l->connectNumber == r.MessageNumber;
        });
        if (it == m_links.end())
            return;
        Link& link = **it;
        if (r.Info != 0) {
            link.failure = StackFailure(r.Info);
            link.state = LinkState::Ended;
            m_changed.notify_all();
            return;
        }
        link.plci = r.Address;
        if (link.state == LinkState::Ending) {  // given up meanwhile
            EndLink(link);
            return;
        }
        link.state = LinkState::Connected;
    } else if (r.Command == BT_CONNECT && r.Subcommand == BT_IND) {
        const uint16_t profile = r.ConnectInd.ServiceIndication.Profile;
        const ZEQOBEX_SERVICE service = profile == kFtpProfile ? ZEQOBEX_FTP : ZEQOBEX_PUSH;
        const std::vector<uint8_t> from = Contents(r.ConnectInd.OriginationDevice.BdAddress);
        const bool take = (profile == kFtpProfile || profile == kPushProfile) &&
                          m_serving[service] && from.size() == 6 && ByPlci(r.Address) == nullptr;
        BtMsg_CONNECT_RESP(&answer, m_applId, r.MessageNumber, r.Address, take ? 0 : kRejectCall, 0,
                           0, profile);
        PutAnswer(answer);
        if (take) {
            auto link = std::make_unique<Link>(service, false);
            link->plci = r.Address;
            link->state = LinkState::Connected;
            std::copy(from.begin(), from.end(), link->address.begin());
            const std::vector<uint8_t> name = Contents(r.ConnectInd.OriginationDevice.DeviceName);
            link->name.assign(name.begin(), name.end());
            m_links.push_back(std::move(link));
        }
    } else if (r.Command == BT_CONNECT_ACTIVE && r.Subcommand == BT_IND) {
        BtMsg_CONNECT_ACTIVE_RESP(&answer, m_applId, r.MessageNumber, r.Address);
        PutAnswer(answer);
        Link* link = ByPlci(r.Address);
        if (link == nullptr || link->state != LinkState::Connected)
            return;
        if (link->outgoing) {
            PutConnectB3(*link);
            return;
        }
        // The caller's name, for the server's connect callback.
        BtMsgRecord ask;
        BtMsg_FACILITY_REQ_ReadRemoteName(&ask, m_applId, 0, link->plci, 0, 0, link->plci, nullptr);
        Put(ask);
    } else if (r.Command == BT_DISCONNECT && r.Subcommand == BT_IND) {
        BtMsg_DISCONNECT_RESP(&answer, m_applId, r.MessageNumber, r.Address);
        PutAnswer(answer);
        if (Link* link = ByPlci(r.Address)) {
            if (link->state != LinkState::Up)
                link->failure = StackFailure(r.DisconnectInd.Reason);
            link->state = LinkState::Ended;
            Forget(*link);
            m_changed.notify_all();
        }
    }
}

void StackTransport::HandleB3(const BtMsgRecord& r) {
    BtMsgRecord answer;
    Link* link = r.Command == BT_CONNECT_B3 && r.Subcommand == BT_CONF ? ByPlci(r.Address & 0xFFFF)
                                                                       : ByNcci(r.Address);
    if (r.Command == BT_CONNECT_B3 && r.Subcommand == BT_IND) {
        BtMsg_CONNECT_B3_RESP(&answer, m_applId, r.MessageNumber, r.Address);
        PutAnswer(answer);
        if ((link = ByPlci(r.Address & 0xFFFF)) != nullptr && !link->outgoing) {
            link->ncci = r.Address;
            link->state = LinkState::B3Connecting;
        }
        return;
    }
    if (r.Command == BT_CONNECT_B3_ACTIVE && r.Subcommand == BT_IND) {
        BtMsg_CONNECT_B3_ACTIVE_RESP(&answer, m_applId, r.MessageNumber, r.Address);
        PutAnswer(answer);
        if (link != nullptr && link->state == LinkState::B3Connecting)
            LinkUp(*link);
        return;
    }
    if (r.Command == BT_DATA_B3 && r.Subcommand == BT_IND) {
        const auto* data = static_cast<const uint8_t*>(ResolveHandle(r.DataB3.Data));
        if (link == nullptr || data == nullptr || link->bridge < 0 ||
            link->receivedCount == link->received.size()) {
            BtMsg_DATA_B3_RESP(&answer, m_applId, r.MessageNumber, r.Address, r.DataB3.DataHandle);
            PutAnswer(answer);
            return;
        }
        link->received[(link->receivedHead + link->receivedCount++) % link->received.size()] =
            Received{r.DataB3.DataHandle, r.DataB3.DataLength, 0, data};
        Flush(*link);
        return;
    }
    if (link == nullptr) {
        if (r.Command == BT_DISCONNECT_B3 && r.Subcommand == BT_IND) {
            BtMsg_DISCONNECT_B3_RESP(&answer, m_applId, r.MessageNumber, r.Address);
            PutAnswer(answer);
        }
        return;
    }
    if (r.Command == BT_CONNECT_B3 && r.Subcommand == BT_CONF) {
        if (r.Info != 0) {
            link->failure = StackFailure(r.Info);
            link->state = LinkState::Ending;
            EndLink(*link);
        } else {
            link->ncci = r.Address;
        }
    } else if (r.Command == BT_DATA_B3 && r.Subcommand == BT_CONF) {
        if (link->unconfirmed > 0)
            --link->unconfirmed;
        if (r.Info != 0)  // data lost: the stream is broken
            EndLink(*link);
    } else if (r.Command == BT_DISCONNECT_B3 && r.Subcommand == BT_IND) {
        if (link->state != LinkState::Up)
            link->failure = StackFailure(r.B3.ReasonB3);
        link->b3Ended = true;
        link->b3EndNumber = r.MessageNumber;
        FinishB3End(*link);
    }
}

// Once the data of the ended B3 connection are in the socket pair: its DISCONNECT_B3_RESP, the
// engine's stream ends, and the connection is ended too.
void StackTransport::FinishB3End(Link& link) {
    if (!link.b3Ended || link.receivedCount > 0)
        return;
    BtMsgRecord answer;
    BtMsg_DISCONNECT_B3_RESP(&answer, m_applId, link.b3EndNumber, link.ncci);
    PutAnswer(answer);
    link.b3Ended = false;
    link.b3EndAsked = true;
    if (link.state == LinkState::Up || link.state == LinkState::B3Connecting)
        link.state = LinkState::Ending;
    Forget(link);
    EndLink(link);
}

void StackTransport::HandleFacility(const BtMsgRecord& r) {
    BtMsgRecord answer;
    switch (r.FacilitySelector) {
        case BT_FAC_CONNECT_TO_PROFILE_REQUEST:
            HandleOffer(r);
            break;
        case BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST: {
            BtMsg_FACILITY_RESP_DisconnectFromProfileRequest(&answer, m_applId, r.MessageNumber,
                                                             r.Address);
            PutAnswer(answer);
            Link* link = ByNcci(r.FacDepParams.DisconnectFromProfileRequest.IncomingNCCI);
            if (link == nullptr)
                break;
            // Marked before the stream can end (the B3 end may follow in this same batch).
            if (link->outgoing && link->handedOver)
                ClosedByProfileDisconnect(link->engineFd);
            EndLink(*link);
            break;
        }
        case BT_FAC_READ_REMOTE_NAME:
            NameRead(r.FacDepParams.ReadRemoteName.RemotePLCI,
                     r.Info == 0 ? r.FacDepParams.ReadRemoteName.RemoteName : nullptr);
            break;
        default:
            break;
    }
}

// The caller's name of an incoming connection, or none (the one it came with stays).
void StackTransport::NameRead(uint32_t plci, BtStruct name) {
    Link* link = ByPlci(plci);
    if (link == nullptr || link->outgoing || link->nameKnown)
        return;
    if (name != nullptr) {
        const std::vector<uint8_t> read = Contents(name);
        link->name.assign(read.begin(), std::find(read.begin(), read.end(), 0));
    }
    link->nameKnown = true;
    MaybeServe(*link);
}

// A management application asks the client of a service to connect: the registration's offer.
void StackTransport::HandleOffer(const BtMsgRecord& r) {
    const BtFacConnectToProfileRequest& asked = r.FacDepParams.ConnectToProfileRequest;
    const ZEQOBEX_SERVICE service = asked.Profile == kFtpProfile ? ZEQOBEX_FTP : ZEQOBEX_PUSH;
    const std::vector<uint8_t> name = Contents(asked.Name);
    const std::vector<uint8_t> address = Contents(asked.BdAddress);
    const bool mine = (asked.Profile == kFtpProfile || asked.Profile == kPushProfile) &&
                      m_clients[service] && address.size() == 6 &&
                      std::string(name.begin(), name.end()) == ClientNameOf(service);
    const Offer offer{NewHandle(), service, r.MessageNumber, r.Address, asked.Profile, name};
    m_offers.push_back(offer);
    if (!mine) {
        AnswerOffer(service, offer.handle, 5);
        return;
    }
    std::array<BYTE, 8> device{};
    std::copy(address.begin(), address.end(), device.begin());
    const std::vector<uint8_t> remote = Contents(asked.DestinationProfileName);
    m_after.push_back([this, offer, device, text = std::string(remote.begin(), remote.end())] {
        // An offer no one took and left unanswered is answered "nobody".
        if (RegistrationOf(offer.service).NotifyOffer(device.data(), text.c_str(), offer.handle) ==
            0)
            Answer(offer.service, offer.handle, 5);
    });
}

// The B3 connection is up: its socket pair, one end for the engine.
void StackTransport::LinkUp(Link& link) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        link.failure = obex_dll_outofressource;
        EndLink(link);
        return;
    }
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    link.bridge = ends[0];
    link.engineFd = ends[1];
    link.state = LinkState::Up;
    link.nameDeadline = std::chrono::steady_clock::now() + kNameWait;
    m_changed.notify_all();
    MaybeServe(link);
}

// An incoming session goes to the service's server once it is up and its caller named.
void StackTransport::MaybeServe(Link& link) {
    if (link.outgoing || link.handedOver || link.state != LinkState::Up || !link.nameKnown)
        return;
    link.handedOver = true;
    m_after.push_back(
        [service = link.service, fd = link.engineFd, address = link.address, name = link.name] {
            ServeStream(service, fd, address.data(), name.c_str());
        });
}

// The connection no longer carries data: the engine's stream ends (what arrived before is read
// first), a stream never handed over is closed.
void StackTransport::Forget(Link& link) {
    link.closing = true;
    if (link.bridge >= 0 && link.receivedCount == 0) {
        close(link.bridge);
        link.bridge = -1;
    }
    if (!link.handedOver && link.engineFd >= 0) {
        close(link.engineFd);
        link.engineFd = -1;
    }
}

// Writes what arrived into the socket pair, in order; each indication whole is answered.
void StackTransport::Flush(Link& link) {
    while (link.receivedCount > 0) {
        Received& next = link.received[link.receivedHead];
        while (link.bridge >= 0 && next.written < next.length) {
            const ssize_t n = send(link.bridge, next.data + next.written,
                                   next.length - next.written, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (n <= 0) {  // the engine's end is gone: the rest is dropped
                next.written = next.length;
                break;
            }
            next.written = static_cast<uint16_t>(next.written + n);
        }
        BtMsgRecord answer;
        BtMsg_DATA_B3_RESP(&answer, m_applId, 0, link.ncci, next.dataHandle);
        PutAnswer(answer);
        link.receivedHead = (link.receivedHead + 1) % link.received.size();
        --link.receivedCount;
    }
    FinishB3End(link);
    if (link.closing && link.bridge >= 0) {
        close(link.bridge);
        link.bridge = -1;
    }
}

// Sends what the engine wrote, a block at a time within the window; its end ends the connection.
void StackTransport::Pull(Link& link) {
    while (link.state == LinkState::Up && !link.bridgeEnded && link.unconfirmed < kBlocks) {
        const ssize_t n = recv(link.bridge, link.send.data(), link.send.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0) {
            link.bridgeEnded = true;
            EndLink(link);
            return;
        }
        BtMsgRecord r;
        BtMsg_DATA_B3_REQ(&r, m_applId, 0, link.ncci, link.sendHandle, static_cast<uint16_t>(n),
                          static_cast<uint16_t>(link.unconfirmed));
        Put(r);
        ++link.unconfirmed;
    }
}

Link* StackTransport::ByPlci(uint32_t plci) {
    for (auto& link : m_links) {
        if (link->plci == plci && link->state != LinkState::Ended)
            return link.get();
    }
    return nullptr;
}

Link* StackTransport::ByNcci(uint32_t ncci) {
    for (auto& link : m_links) {
        if (link->ncci == ncci && ncci != 0 && link->state != LinkState::Ended)
            return link.get();
    }
    return nullptr;
}

}  // namespace

bool StackTransportUp() {
    return g_stack.Start();
}

void StopStackTransport() {
    g_stack.Stop();
}

int StackConnect(ZEQOBEX_SERVICE service, const BYTE* address, const char* text, DWORD& error) {
    return g_stack.Connect(service, address, text, error);
}

void StackServe(ZEQOBEX_SERVICE service, bool serving) {
    g_stack.Serve(service, serving);
}

DWORD StackActivateClient(ZEQOBEX_SERVICE service, bool active) {
    return g_stack.Activate(service, active);
}

DWORD StackSignalizeResponse(ZEQOBEX_SERVICE service, DWORD handle, DWORD response) {
    return g_stack.Answer(service, handle, response);
}

}  // namespace zeq::obex
