#pragma once
// The controller object in a loaded driver: a controller over a fake transport registered as
// index 0, and a stand-in for the stack thread that serves the mailboxes
// the way the stack does.
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "os/UsbController.h"
#include "os/tests/driver_fixture.h"
#include "os/tests/fake_transport.h"

namespace zeq::os::test {

// Mailboxes of the stack thread's view: the word after the parameters is the self word.
enum class Box { kStack, kInterface, kPower, kAppl };
inline ULONG SelfIndex(Box box) {
    switch (box) {
        case Box::kStack:
            return 1;
        case Box::kInterface:
            return 2;
        case Box::kPower:
            return 4;
        default:
            return 5;
    }
}

// A request as the stack saw it: its mailbox and its words up to the self word.
struct Served {
    Box box;
    std::vector<ULONG> words;
};

// Polls until the condition holds, for at most 5 s of real time.
template <class Condition>
bool Eventually(Condition condition) {
    for (int i = 0; i < 5000; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A poster's call on a thread of its own; Blocked() while it waits for the stack thread.
class Poster {
public:
    template <class Fn>
    explicit Poster(Fn fn) : m_result(std::async(std::launch::async, fn)) {}
    bool Blocked() {
        return m_result.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    }
    ULONG Answer() { return static_cast<ULONG>(m_result.get()); }

private:
    std::future<ULONG> m_result;
};

class CtlrTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        m_controller = new CUsbController(new FakeTransport(&m_configurations));
        ASSERT_EQ(m_controller->Status(), STATUS_SUCCESS);
        m_controller->Register(0);
    }
    void TearDown() override {
        delete m_controller;
        DriverTest::TearDown();
    }

    // Takes the next request of the mailbox as the stack thread does; empty words when none.
    Served Take(Box box) {
        PULONG view = nullptr;
        switch (box) {
            case Box::kStack:
                view = m_controller->NextStackRequest();
                break;
            case Box::kInterface:
                view = m_controller->NextInterfaceRequest();
                break;
            case Box::kPower:
                view = m_controller->NextPowerRequest();
                break;
            case Box::kAppl:
                view = m_controller->NextApplRequest();
                break;
        }
        Served served{box, {}};
        if (view != nullptr) {
            served.words.assign(view, view + SelfIndex(box) + 1);
        }
        return served;
    }
    // Waits for the next request of the mailbox.
    Served Await(Box box) {
        Served served{box, {}};
        Eventually([&] {
            served = Take(box);
            return !served.words.empty();
        });
        return served;
    }
    // Answers as the stack thread does; the completion may park the caller.
    void Answer(const Served& served, ULONG answer) {
        const ULONG self = served.words.back();
        switch (served.box) {
            case Box::kStack:
                m_controller->CompleteStackRequest(answer, self);
                break;
            case Box::kInterface:
                m_controller->CompleteInterfaceRequest(answer, self);
                break;
            case Box::kPower:
                m_controller->CompletePowerRequest(answer, self);
                break;
            case Box::kAppl:
                m_controller->CompleteApplRequest(answer, self);
                break;
        }
    }
    // Answers on a thread of its own, which stays parked while the completion parks it.
    std::future<void> AnswerParking(const Served& served, ULONG answer) {
        return std::async(std::launch::async, [this, served, answer] { Answer(served, answer); });
    }
    static bool Parked(std::future<void>& stackThread) {
        return stackThread.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
    }
    static bool Resumes(std::future<void>& stackThread) {
        return stackThread.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

    std::vector<LONG> m_configurations;
    CUsbController* m_controller = nullptr;
};

}  // namespace zeq::os::test
