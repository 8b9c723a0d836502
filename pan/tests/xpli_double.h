#pragma once
// A link-time double of the stack access library: one stack device whose messages the test
// scripts. What the program puts is kept (and decoded with the stack's codec); what the test
// delivers is handed out by XPLI_WAIT_FOR_SIGNAL and XPLI_GET_MESSAGE as the library does.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "drivers/stack/msg/btmsg.h"
#include "lib/access/zeqxpli.h"
#include "pan/pan_frame.h"

namespace pan::testing {

class XpliDouble {
public:
    static XpliDouble& Instance();
    void Reset();

    // The device's PnP events through the registered callback; the callback's answer.
    int Arrive();
    int RemoveRequest();

    // A message from the stack (the record is coded here); a DATA_B3_IND's data are kept here.
    void Deliver(BtMsgRecord record, const std::vector<uint8_t>& data = {});
    // A message as bytes, whatever they hold (held in a buffer of the library's 8192 bytes).
    void DeliverRaw(const uint8_t* message, size_t size);
    // The next XPLI_WAIT_FOR_SIGNAL answers this info.
    void Terminate(DWORD info);

    // The messages put so far, decoded; waits up to 10 s until there are at least `count`.
    std::vector<BtMsgRecord> WaitForPuts(size_t count);
    std::vector<BtMsgRecord> Puts();
    // The data of a DATA_B3_REQ put.
    std::vector<uint8_t> DataOf(const BtMsgRecord& request);
    // Waits up to 10 s until every delivered message was taken and handled.
    bool WaitIdle();

    DWORD RegisterResult = 0;
    std::atomic<DWORD> PutResult{0};  // a put that answers other than 0 is not kept
    bool AddFails = false;
    BdAddr Local{0x33, 0x22, 0x11, 0x00, 0xAD, 0x02};
    uint16_t ApplId = 5;
    bool Released = false;
    XpliRegistration* Registration() const { return m_registration; }

    // ---- the library's side
    XpliRegistration* Add(XpliPnpCallback callback, void* context);
    DWORD Remove(XpliRegistration* registration);
    DWORD Register(XpliDevice* device, DWORD* applId, XpliApplication** application);
    DWORD Release(XpliApplication* application);
    DWORD PutMessage(const void* message);
    DWORD GetMessage(void** message);
    DWORD WaitForSignal();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    XpliPnpCallback m_callback = nullptr;
    void* m_context = nullptr;
    XpliRegistration* m_registration = nullptr;
    std::deque<std::vector<uint8_t>> m_toProgram;
    std::vector<std::vector<uint8_t>> m_data;  // DATA_B3_IND payloads, alive for the test
    std::vector<uint32_t> m_dataHandles;
    std::deque<std::vector<uint8_t>> m_puts;
    std::vector<uint8_t> m_taken;  // the message last handed out
    bool m_handling = false;       // a taken message is being handled
    DWORD m_terminate = 0;
};

}  // namespace pan::testing
