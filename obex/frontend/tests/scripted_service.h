#pragma once
// The service's end in the test's process: a server on the service queue that keeps every request
// a frontend sends (type and body) and answers what the test tells it to. The frontend's
// documents run on the test's thread; Pump runs their messages until a condition holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "obex/frontend/FrontendApp.h"
#include "obex/frontend/FrontendDoc.h"
#include "obex/ipc/ObexMessages.h"
#include "obex/service/IpcCommServer.h"

namespace obexfe::test {

struct Request {
    DWORD client;
    DWORD type;
    std::vector<BYTE> body;
};

// Runs the calling thread's messages until the condition holds (30 s at most). A message may run
// a loop of its own (a menu, a dialog) past the deadline: the condition is asked again after it.
inline bool Pump(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG msg;
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs the calling thread's messages for a while.
inline void PumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    Pump([&] { return std::chrono::steady_clock::now() > until; });
}

class ScriptedService : public CIpcCommServer {
public:
    ScriptedService() : CIpcCommServer(kObexServiceQueueName, kObexServiceQueueSize, kObexClientQueueSize) {}
    ~ScriptedService() override { Close(); }

    // Answers a request on the receiving thread before it is kept; true: handled, not kept.
    std::function<bool(const Request&)> answer;

    void Received(DWORD client, DWORD handle, const BYTE* data, DWORD size) override {
        Confirm(client, handle, 0);
        DWORD type = 0;
        const BYTE* body = nullptr;
        DWORD bodySize = 0;
        if (!SplitObexMessage(data, size, type, body, bodySize)) {
            return;
        }
        Request request{client, type, std::vector<BYTE>(body, body + bodySize)};
        if (answer && answer(request)) {
            return;
        }
        std::lock_guard lock(m_lock);
        m_requests.push_back(std::move(request));
        m_arrived.notify_all();
    }

    bool Tell(DWORD client, DWORD type, const CObexMsgBody* body = nullptr) {
        const std::vector<BYTE> message = BuildObexMessage(type, body);
        return Send(client, m_handle++, message.data(), static_cast<DWORD>(message.size()));
    }

    // The next request kept, while the test thread's messages run; nullopt after 30 s.
    std::optional<Request> Next() {
        std::optional<Request> next;
        Pump([&] {
            std::lock_guard lock(m_lock);
            if (m_requests.empty()) {
                return false;
            }
            next = std::move(m_requests.front());
            m_requests.pop_front();
            return true;
        });
        return next;
    }
    DWORD NextType() {
        const auto r = Next();
        return r ? r->type : 0;
    }
    // The requests kept so far, taken.
    std::vector<Request> Take() {
        std::lock_guard lock(m_lock);
        std::vector<Request> all(m_requests.begin(), m_requests.end());
        m_requests.clear();
        return all;
    }
    // Pumps a little and tells whether no request came meanwhile.
    bool Quiet() {
        PumpFor(300);
        std::lock_guard lock(m_lock);
        return m_requests.empty();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Request> m_requests;
    DWORD m_handle = 1;
};

// A document of the frontend with its view (by default the hidden notify view; a window view
// as a child of parent), made new on the test's thread and the view's initial update run.
template <class Doc, class View = CZeqObexFrontendView>
class OpenDoc {
public:
    explicit OpenDoc(CWnd* parent = nullptr) : doc(std::make_unique<Doc>()), view(std::make_unique<View>()) {
        EXPECT_TRUE(view->CreateView(parent));
        doc->AddView(view.get());
        EXPECT_TRUE(doc->OnNewDocument());
        view->OnInitialUpdate();
    }
    ~OpenDoc() {
        doc->OnCloseDocument();
        doc.reset();
        view->DestroyWindow();
    }
    OpenDoc(const OpenDoc&) = delete;
    OpenDoc& operator=(const OpenDoc&) = delete;

    Doc* operator->() const { return doc.get(); }
    // Connected with a client id, the role request (if any) kept.
    DWORD Client() const { return doc->m_service ? doc->m_service->GetClientId() : 0; }

    std::unique_ptr<Doc> doc;
    std::unique_ptr<View> view;
};

}  // namespace obexfe::test
