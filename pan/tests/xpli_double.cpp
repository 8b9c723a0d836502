#include "pan/tests/xpli_double.h"

#include <algorithm>
#include <cstring>

#include "platform/base/handle_table.h"

namespace pan::testing {
namespace {

constexpr auto kBound = std::chrono::seconds(10);
// Opaque handles the program only passes back.
XpliDevice* const kDevice = reinterpret_cast<XpliDevice*>(0x1000);
XpliApplication* const kApplication = reinterpret_cast<XpliApplication*>(0x2000);
const GUID kStackInterface{0x4CB48F9C, 0x502E, 0x45AD, {0x99, 0x9C, 0x50, 0xCE, 0xE9, 0x3A, 0xFB, 0x34}};

}  // namespace

XpliDouble& XpliDouble::Instance() {
    static XpliDouble instance;
    return instance;
}

void XpliDouble::Reset() {
    std::lock_guard lock(m_lock);
    m_callback = nullptr;
    m_registration = nullptr;
    m_toProgram.clear();
    m_puts.clear();
    for (uint32_t h : m_dataHandles) {
        zeq::ReleaseHandle(h);
    }
    m_dataHandles.clear();
    m_data.clear();
    m_terminate = 0;
    m_handling = false;
    PutResult = 0;
    Released = false;
    RegisterResult = 0;
    AddFails = false;
}

int XpliDouble::Arrive() { return m_callback(enXPLI_PNP_DEV_ARRIVAL, kDevice, nullptr, m_registration, m_context); }

int XpliDouble::RemoveRequest() {
    return m_callback(enXPLI_PNP_DEV_REMOVE_REQUEST, kDevice, nullptr, m_registration, m_context);
}

void XpliDouble::Deliver(BtMsgRecord record, const std::vector<uint8_t>& data) {
    std::lock_guard lock(m_lock);
    if (!data.empty()) {
        m_data.push_back(data);
        m_dataHandles.push_back(zeq::RegisterAddress(m_data.back().data()));
        record.DataB3.Data = m_dataHandles.back();
        record.DataB3.DataLength = static_cast<uint16_t>(data.size());
    }
    std::vector<uint8_t> coded(8192);
    BtMsg_Encode(&record, coded.data(), static_cast<uint32_t>(coded.size()));
    m_toProgram.push_back(std::move(coded));
    m_changed.notify_all();
}

void XpliDouble::DeliverRaw(const uint8_t* message, size_t size) {
    std::vector<uint8_t> held(8192);
    std::copy(message, message + std::min<size_t>(size, held.size()), held.begin());
    std::lock_guard lock(m_lock);
    m_toProgram.push_back(std::move(held));
    m_changed.notify_all();
}

void XpliDouble::Terminate(DWORD info) {
    std::lock_guard lock(m_lock);
    m_terminate = info;
    m_changed.notify_all();
}

std::vector<BtMsgRecord> XpliDouble::WaitForPuts(size_t count) {
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, kBound, [&] { return m_puts.size() >= count; });
    std::vector<BtMsgRecord> all;
    for (const auto& m : m_puts) {
        BtMsgRecord r;
        BtMsg_Decode(&r, m.data(), static_cast<uint32_t>(m.size()));
        all.push_back(r);
    }
    return all;
}

std::vector<BtMsgRecord> XpliDouble::Puts() { return WaitForPuts(0); }

std::vector<uint8_t> XpliDouble::DataOf(const BtMsgRecord& request) {
    const auto* p = static_cast<const uint8_t*>(zeq::ResolveHandle(request.DataB3.Data));
    return p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + request.DataB3.DataLength);
}

bool XpliDouble::WaitIdle() {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kBound, [&] { return m_toProgram.empty() && !m_handling; });
}

XpliRegistration* XpliDouble::Add(XpliPnpCallback callback, void* context) {
    if (AddFails) {
        return nullptr;
    }
    m_callback = callback;
    m_context = context;
    m_registration = reinterpret_cast<XpliRegistration*>(0x3000);
    return m_registration;
}

DWORD XpliDouble::Remove(XpliRegistration*) {
    m_callback = nullptr;
    m_registration = nullptr;
    return 0;
}

DWORD XpliDouble::Register(XpliDevice*, DWORD* applId, XpliApplication** application) {
    if (RegisterResult != 0) {
        return RegisterResult;
    }
    std::lock_guard lock(m_lock);
    Released = false;
    *applId = ApplId;
    *application = kApplication;
    return 0;
}

DWORD XpliDouble::Release(XpliApplication*) {
    std::lock_guard lock(m_lock);
    Released = true;
    m_changed.notify_all();
    return 0;
}

DWORD XpliDouble::PutMessage(const void* message) {
    const auto* m = static_cast<const uint8_t*>(message);
    const uint16_t length = static_cast<uint16_t>(m[0] | m[1] << 8);
    std::lock_guard lock(m_lock);
    if (PutResult != 0) {
        return PutResult;
    }
    m_puts.emplace_back(m, m + length);
    m_changed.notify_all();
    return 0;
}

DWORD XpliDouble::WaitForSignal() {
    std::unique_lock lock(m_lock);
    // The message handed out before is handled once the program waits again.
    m_handling = false;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_toProgram.empty() || Released || m_terminate != 0; });
    if (Released) {
        return 0x1101;
    }
    if (m_terminate != 0) {
        return m_terminate;
    }
    return 0;
}

DWORD XpliDouble::GetMessage(void** message) {
    std::lock_guard lock(m_lock);
    if (m_toProgram.empty()) {
        return 0x1104;
    }
    m_taken = std::move(m_toProgram.front());
    m_toProgram.pop_front();
    m_handling = true;
    *message = m_taken.data();
    return 0;
}

}  // namespace pan::testing

using pan::testing::XpliDouble;

extern "C" {

const GUID* XPLI_PNP_ID_TO_GUID(int id) { return id == 1 ? &pan::testing::kStackInterface : nullptr; }
XpliRegistration* XPLI_PNP_ADD_IF_GUID(const GUID*, XpliPnpCallback callback, void* context) {
    return XpliDouble::Instance().Add(callback, context);
}
DWORD XPLI_PNP_REMOVE_IF_GUID(XpliRegistration* registration) { return XpliDouble::Instance().Remove(registration); }
DWORD XPLI_REGISTER2(XpliDevice* device, XpliRegistration*, DWORD, DWORD, DWORD, DWORD, DWORD* applId,
                     XpliApplication** application) {
    return XpliDouble::Instance().Register(device, applId, application);
}
DWORD XPLI_RELEASE(XpliApplication* application) { return XpliDouble::Instance().Release(application); }
DWORD XPLI_PUT_MESSAGE(XpliApplication*, const void* message) { return XpliDouble::Instance().PutMessage(message); }
DWORD XPLI_GET_MESSAGE(XpliApplication*, void** message) { return XpliDouble::Instance().GetMessage(message); }
DWORD XPLI_WAIT_FOR_SIGNAL(XpliApplication*) { return XpliDouble::Instance().WaitForSignal(); }
DWORD XPLI_GET_PROFILE(XpliDevice*, void* buffer, DWORD) {
    auto* p = static_cast<uint8_t*>(buffer);
    std::memset(p, 0, 64);
    std::memcpy(p + 50, XpliDouble::Instance().Local.data(), 6);
    return 0;
}

}  // extern "C"
