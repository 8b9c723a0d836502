#pragma once
// A client of the service queue in the test's process: its inbox named by this process's id, every
// message it receives kept in order.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "obex/ipc/IpcComm.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/ipc/ObexMsgBody.h"
#include "platform/syshost/tests/wait_for.h"

namespace obexservice::test {

struct Message {
    DWORD type;
    std::vector<BYTE> body;
};

// A client in this process: its inbox named by this process's id, every message it receives kept.
class TestClient : public CIpcCommClient {
public:
    explicit TestClient(const std::string& queue) : CIpcCommClient(queue.c_str()) {}
    ~TestClient() override { Close(); }

    bool ConnectAndWait() {
        static std::atomic<DWORD> next{1};
        char name[64];
        std::snprintf(name, sizeof name, kObexClientQueueFormat,
                      static_cast<unsigned long>(GetCurrentProcessId()),
                      static_cast<unsigned long>(next++));
        return Connect(name) && zeq::syshost::test::WaitFor([&] { return GetClientId() != 0; });
    }
    bool Request(DWORD type, const CObexMsgBody* body = nullptr) {
        const std::vector<BYTE> message = BuildObexMessage(type, body);
        return Send(m_handle++, message.data(), static_cast<DWORD>(message.size()));
    }
    // The next message within 30 s.
    std::optional<Message> Next() {
        std::unique_lock lock(m_lock);
        if (!m_arrived.wait_for(lock, std::chrono::seconds(30), [&] { return !m_messages.empty(); })) {
            return std::nullopt;
        }
        Message m = std::move(m_messages.front());
        m_messages.pop_front();
        return m;
    }
    DWORD NextType() {
        const auto m = Next();
        return m ? m->type : 0;
    }
    // Whether the request is answered by nothing: a status request sent after it is answered first.
    bool Unanswered(DWORD type, const CObexMsgBody* body = nullptr) {
        return Request(type, body) && Request(OBEXREQ_GET_STATUS) && NextType() == OBEXNOTE_STATUS;
    }

    void Received(DWORD, const BYTE* data, DWORD size) override {
        DWORD type = 0;
        const BYTE* body = nullptr;
        DWORD bodySize = 0;
        if (SplitObexMessage(data, size, type, body, bodySize)) {
            std::lock_guard lock(m_lock);
            m_messages.push_back(Message{type, std::vector<BYTE>(body, body + bodySize)});
            m_arrived.notify_all();
        }
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Message> m_messages;
    DWORD m_handle = 1;
};

}  // namespace obexservice::test
