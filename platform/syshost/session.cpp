#include "platform/syshost/session.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "platform/base/codepage.h"
#include "platform/base/machine_settings.h"
#include "platform/base/trace.h"
#include "platform/registry/principals.h"
#include "platform/syshost/system_event_request.h"
#include "platform/syshost/window_message_request.h"

namespace zeq::syshost {
namespace {

TraceTag kTag("syshost");
constexpr NTSTATUS kWin32NotSupported = 50;  // ERROR_NOT_SUPPORTED (the service replies carry Win32 errors)

// "\\.\name" and "\\?\name" as the object namespace has them ("\??\name"); empty for anything
// else.
std::u16string DevicePath(std::span<const uint8_t> ansi) {
    const std::string_view path(reinterpret_cast<const char*>(ansi.data()), ansi.size());
    if (path.size() < 5 || !(path.starts_with("\\\\.\\") || path.starts_with("\\\\?\\"))) {
        return {};
    }
    static const CodePage codePage =
        CodePageFromNumber(AnsiCodePage(LoadMachineSettings())).value_or(CodePage::Windows1252);
    return u"\\??\\" + CodePageToUtf16(codePage, path.substr(4));
}

UCHAR MajorFunction(Op op) {
    switch (op) {
    case Op::Read:
        return IRP_MJ_READ;
    case Op::Write:
        return IRP_MJ_WRITE;
    default:
        return IRP_MJ_DEVICE_CONTROL;
    }
}

}  // namespace

// One READ, WRITE or DEVICE_CONTROL in flight: its buffers live until the I/O manager is done.
struct Session::Transfer {
    Transfer(Session* s, Op o, uint32_t t, std::vector<uint8_t> in, std::vector<uint8_t> out)
        : session(s), op(o), tag(t), input(std::move(in)), output(std::move(out)) {}

    Session* session;
    Op op;
    uint32_t tag;
    std::vector<uint8_t> input;
    std::vector<uint8_t> output;
    IO_STATUS_BLOCK ioStatus{};
    std::atomic<bool> done{false};
};

Session::Session(int socket, RequestorRecord requestor, reg::Registry& registry, ServiceManager* services,
                 NamedObjects* objects, RootDevices* devices, const RestartHandler* restart)
    : m_socket(socket),
      m_requestor(std::move(requestor)),
      m_registry(registry, m_requestor.uid),
      m_devices(devices),
      m_restart(restart),
      m_eventLog(m_requestor.uid) {
    m_process = CreateProcessObject(ProcessIdentity{static_cast<ULONG>(m_requestor.pid),
                                                    m_requestor.imagePath.c_str(), m_requestor.uid,
                                                    m_requestor.gid});
    m_interfaces = std::make_unique<InterfaceService>([this](std::vector<uint8_t> frame) { Send(std::move(frame)); });
    if (services != nullptr) {
        m_services = std::make_unique<ServiceRequests>(*services, m_requestor.pid, m_requestor.uid,
                                                       [this](std::vector<uint8_t> frame) { Send(std::move(frame)); });
    }
    if (objects != nullptr) {
        m_objects = std::make_unique<ObjectService>(*objects, m_requestor.uid, m_requestor.pid);
    }
    m_writer = std::thread([this] { WriterLoop(); });
}

Session::~Session() {
    m_services.reset();  // no control reaches the writer once it has stopped
    StopWriter();
    if (m_process != nullptr) {
        ObDereferenceObject(m_process);
    }
    close(m_socket);
}

void Session::Serve() {
    ZEQ_TRACE(kTag, "process %d (%s, uid %u) connected", m_requestor.pid,
              m_requestor.imagePath.c_str(), m_requestor.uid);
    std::vector<uint8_t> frame;
    while (m_process != nullptr && ReadFrame(m_socket, RequestLength, frame)) {
        const std::optional<Request> request = DecodeRequest(frame);
        if (!request) {
            ZEQ_TRACE(kTag, "process %d sent a malformed request: disconnected", m_requestor.pid);
            break;
        }
        ProcessAttachment attach(m_process);
        Dispatch(*request);
    }
    CloseAll();
    m_interfaces.reset();
    m_services.reset();
    m_objects.reset();  // the process's references go with its connection
    // The last replies go out, then the peer sees the end (a malformed request ends here too).
    StopWriter();
    shutdown(m_socket, SHUT_RDWR);
    ZEQ_TRACE(kTag, "process %d disconnected", m_requestor.pid);
    std::lock_guard lk(m_lock);
    m_finished = true;
}

void Session::StopWriter() {
    {
        std::lock_guard lk(m_lock);
        m_writerStop = true;
    }
    m_outboxChanged.notify_all();
    if (m_writer.joinable()) {
        m_writer.join();
    }
}

void Session::Shutdown() { shutdown(m_socket, SHUT_RDWR); }

bool Session::Finished() const {
    std::lock_guard lk(m_lock);
    return m_finished;
}

void Session::Dispatch(const Request& request) {
    switch (request.op) {
    case Op::Open:
        return Open(request);
    case Op::Close:
        return Close(request);
    case Op::Cancel:
        return Cancel(request);
    case Op::Read:
    case Op::Write:
    case Op::DeviceControl:
        return Issue(request);
    case Op::EnumInterfaces:
    case Op::WatchInterfaces:
    case Op::Unwatch:
    case Op::AnswerQuery:
        return Send(m_interfaces->Handle(request));
    case Op::WatchDevice:
        return Send(m_interfaces->WatchDevice(request, Find(request.handle)));
    case Op::EventOpenSource:
    case Op::EventReport:
    case Op::EventCloseSource:
        return Send(m_eventLog.Handle(request));
    case Op::ObjectCreate:
    case Op::ObjectOpen:
    case Op::ObjectClose: {
        if (!m_objects) {
            return Reply(request, kWin32NotSupported, 0);
        }
        int descriptor = -1;
        std::vector<uint8_t> reply = m_objects->Handle(request, descriptor);
        return Send(std::move(reply), descriptor);
    }
    case Op::DeviceState:
        return Reply(request, ChangeDeviceState(request), 0);
    case Op::RegisterMessage: {
        uint32_t message = 0;
        const NTSTATUS status = RegisterMessageFor(m_requestor, request.payload, message);
        return Reply(request, status, message);
    }
    case Op::Restart:
        return Restart(request);
    case Op::SystemEvent: {
        uint32_t refused = 0;
        const NTSTATUS status = BroadcastSystemEventFor(m_requestor, request.arg0, refused);
        return Reply(request, status, refused);
    }
    default:
        if (IsServiceOp(request.op)) {
            return m_services ? Send(m_services->Handle(request)) : Reply(request, kWin32NotSupported, 0);
        }
        return Send(m_registry.Handle(request));
    }
}

NTSTATUS Session::ChangeDeviceState(const Request& request) {
    if (m_devices == nullptr) {
        return STATUS_NOT_SUPPORTED;
    }
    if (!reg::IsSystemOrAdministrator(reg::PrincipalForUid(m_requestor.uid))) {
        return STATUS_ACCESS_DENIED;
    }
    const std::u16string instancePath(request.payload.begin(), request.payload.end());  // ASCII
    if (request.arg0 == kDeviceReenumerate) {
        return m_devices->Reenumerate(instancePath);
    }
    return m_devices->ChangeState(instancePath, request.arg0 == kDeviceStart);
}

void Session::Restart(const Request& request) {
    if (m_restart == nullptr) {
        return Reply(request, STATUS_NOT_SUPPORTED, 0);
    }
    if (!reg::IsSystemOrAdministrator(reg::PrincipalForUid(m_requestor.uid))) {
        return Reply(request, STATUS_PRIVILEGE_NOT_HELD, 0);
    }
    ZEQ_TRACE(kTag, "restart asked by process %d (uid %u)", static_cast<int>(m_requestor.pid), m_requestor.uid);
    Reply(request, STATUS_SUCCESS, 0);
    (*m_restart)(m_requestor.uid);
}

void Session::Open(const Request& request) {
    const std::u16string name = DevicePath(request.payload);
    if (name.empty()) {
        return Reply(request, STATUS_OBJECT_NAME_INVALID, 0);
    }
    if (m_opens.size() >= kMaxOpens) {
        return Reply(request, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = OpenFile(name, request.arg0, UserMode, &file);
    if (!NT_SUCCESS(status)) {
        return Reply(request, status, 0);
    }
    const uint32_t handle = m_nextHandle++;
    m_opens.emplace(handle, file);
    Reply(request, STATUS_SUCCESS, handle);
}

PFILE_OBJECT Session::Find(uint32_t handle) const {
    const auto it = m_opens.find(handle);
    return it == m_opens.end() ? nullptr : it->second;
}

void Session::Close(const Request& request) {
    PFILE_OBJECT file = Find(request.handle);
    if (file == nullptr) {
        return Reply(request, STATUS_INVALID_HANDLE, 0);
    }
    m_opens.erase(request.handle);
    CloseFile(file);
    Reply(request, STATUS_SUCCESS, 0);
}

void Session::Cancel(const Request& request) {
    PFILE_OBJECT file = Find(request.handle);
    if (file != nullptr) {
        CancelFileRequests(file);
    }
    Reply(request, file != nullptr ? STATUS_SUCCESS : STATUS_INVALID_HANDLE, 0);
}

void Session::Issue(const Request& request) {
    PFILE_OBJECT file = Find(request.handle);
    if (file == nullptr) {
        return Reply(request, STATUS_INVALID_HANDLE, 0);
    }
    {
        std::lock_guard lk(m_lock);
        if (m_inFlight >= kMaxInFlight) {
            return Reply(request, STATUS_INSUFFICIENT_RESOURCES, 0);
        }
        ++m_inFlight;
    }
    auto transfer = std::make_shared<Transfer>(
        this, request.op, request.tag, std::vector<uint8_t>(request.payload.begin(), request.payload.end()),
        std::vector<uint8_t>(request.arg1));
    auto* context = new std::shared_ptr<Transfer>(transfer);  // the completion's reference
    const FileRequest irp{MajorFunction(request.op),
                          request.arg0,
                          transfer->input.data(),
                          static_cast<ULONG>(transfer->input.size()),
                          transfer->output.data(),
                          static_cast<ULONG>(transfer->output.size()),
                          0};
    const NTSTATUS status = IssueFileRequest(file, irp, UserMode, nullptr, &transfer->ioStatus,
                                             TransferDone, context);
    // A request the I/O manager refused before sending it never finishes: answer it here.
    if (status != STATUS_PENDING && !transfer->done.load()) {
        transfer->ioStatus.Status = status;
        TransferDone(context, &transfer->ioStatus, 0);
    }
}

// Runs where the request finished (up to DISPATCH_LEVEL): only hands the reply to the writer.
VOID Session::TransferDone(PVOID context, PIO_STATUS_BLOCK ioStatus, ULONG) {
    const std::unique_ptr<std::shared_ptr<Transfer>> reference(
        static_cast<std::shared_ptr<Transfer>*>(context));
    Transfer* transfer = reference->get();
    Session* session = transfer->session;
    const auto status = static_cast<uint32_t>(ioStatus->Status);
    const auto information = static_cast<uint32_t>(ioStatus->Information);
    // Data come back with success and with warnings, as far as the caller's buffer reaches.
    std::span<const uint8_t> data;
    if (static_cast<uint32_t>(ioStatus->Status) < 0xC0000000u && transfer->op != Op::Write) {
        data = std::span(transfer->output).first(std::min<size_t>(information, transfer->output.size()));
    }
    transfer->done.store(true);
    session->Send(EncodeReply(syshost::Reply{transfer->op, transfer->tag, status, information, data}));
    // Notified under the lock: the session may go as soon as the last transfer is counted out.
    std::lock_guard lk(session->m_lock);
    --session->m_inFlight;
    session->m_changed.notify_all();
}

void Session::CloseAll() {
    for (const auto& [handle, file] : m_opens) {
        CancelFileRequests(file);
        CloseFile(file);
    }
    m_opens.clear();
    std::unique_lock lk(m_lock);
    m_changed.wait(lk, [this] { return m_inFlight == 0; });
}

void Session::Reply(const Request& request, NTSTATUS status, uint32_t information) {
    Send(EncodeReply(syshost::Reply{request.op, request.tag, static_cast<uint32_t>(status), information, {}}));
}

// The thread that has the reply writes it when nothing is queued before it and the socket takes
// it without waiting (the common case: no hand-off to the writer); what the socket does not take
// goes to the front of the writer's queue. Never blocks, so completions may call it.
void Session::Send(std::vector<uint8_t> frame, int descriptor) {
    std::unique_lock lk(m_lock);
    if (m_cutOff) {
        if (descriptor >= 0) {
            close(descriptor);
        }
        return;  // nobody reads it
    }
    Outgoing outgoing{std::move(frame), descriptor};
    if (m_outbox.empty() && !m_writing && !m_writerStop) {
        m_writing = true;
        lk.unlock();
        const size_t sent = SendWithoutWaiting(m_socket, outgoing.frame, outgoing.descriptor);
        if (sent > 0 && outgoing.descriptor >= 0) {
            close(outgoing.descriptor);  // it went with the first byte
            outgoing.descriptor = -1;
        }
        lk.lock();
        m_writing = false;
        if (sent < outgoing.frame.size()) {
            outgoing.frame.erase(outgoing.frame.begin(), outgoing.frame.begin() + static_cast<ptrdiff_t>(sent));
            m_outboxBytes += outgoing.frame.size();
            m_outbox.push_front(std::move(outgoing));
        }
    } else {
        m_outboxBytes += outgoing.frame.size();
        m_outbox.push_back(std::move(outgoing));
    }
    if (m_outboxBytes > kMaxWaitingReplyBytes) {
        // A process that does not read its replies is cut off, not the host's memory.
        ZEQ_TRACE(kTag, "process %d leaves %zu bytes of replies unread: disconnected", m_requestor.pid, m_outboxBytes);
        m_cutOff = true;
        for (const Outgoing& dropped : m_outbox) {
            if (dropped.descriptor >= 0) {
                close(dropped.descriptor);
            }
        }
        m_outbox.clear();
        m_outboxBytes = 0;
        shutdown(m_socket, SHUT_RDWR);
    }
    // The writer is woken only when it has something to do (a frame, or its stop waiting for this
    // write): a reply the socket took at once costs it no wake-up.
    const bool forWriter = (!m_outbox.empty() || m_writerStop) && !m_writing;
    lk.unlock();
    if (forWriter) {
        m_outboxChanged.notify_one();
    }
}

void Session::WriterLoop() {
    std::unique_lock lk(m_lock);
    for (;;) {
        m_outboxChanged.wait(lk, [this] { return (m_writerStop && !m_writing) || (!m_outbox.empty() && !m_writing); });
        if (m_outbox.empty()) {
            return;
        }
        Outgoing outgoing = std::move(m_outbox.front());
        m_outbox.pop_front();
        m_outboxBytes -= outgoing.frame.size();
        m_writing = true;
        lk.unlock();
        WriteFrame(m_socket, outgoing.frame, outgoing.descriptor);
        if (outgoing.descriptor >= 0) {
            close(outgoing.descriptor);
        }
        lk.lock();
        m_writing = false;
    }
}

}  // namespace zeq::syshost
