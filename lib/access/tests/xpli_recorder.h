#pragma once
// A PnP callback of zeqxpli that records what it is told and answers removal requests as the test
// says (releasing the application it is asked about first, as programs do).
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "lib/access/tests/xpli_fixture.h"
#include "lib/access/zeqxpli.h"

namespace zeq::xpli::test {

struct Seen {
    int event;
    XpliDevice* device;
    XpliApplication* application;
    XpliRegistration* registration;
    DWORD thread;
};

class Recorder {
public:
    std::atomic<int> removeAnswer{1};

    static int Callback(int event, XpliDevice* device, XpliApplication* application, XpliRegistration* registration,
                        void* context) {
        auto* self = static_cast<Recorder*>(context);
        {
            std::lock_guard lk(self->m_lock);
            self->m_seen.push_back(Seen{event, device, application, registration, GetCurrentThreadId()});
        }
        if (event != enXPLI_PNP_DEV_REMOVE_REQUEST) {
            return 1;
        }
        const int answer = self->removeAnswer;
        if (answer == 1 && application != nullptr) {
            XPLI_RELEASE(application);
        }
        return answer;
    }

    std::vector<Seen> Events() const {
        std::lock_guard lk(m_lock);
        return m_seen;
    }
    void Clear() {
        std::lock_guard lk(m_lock);
        m_seen.clear();
    }
    size_t Count(int event, bool perApplication) const {
        std::lock_guard lk(m_lock);
        return std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) {
            return s.event == event && (s.application != nullptr) == perApplication;
        });
    }
    // The device of the n-th arrival, waited for.
    XpliDevice* Arrived(size_t n = 0) const {
        XpliDevice* device = nullptr;
        Eventually([&] {
            std::lock_guard lk(m_lock);
            size_t seen = 0;
            for (const Seen& s : m_seen) {
                if (s.event == enXPLI_PNP_DEV_ARRIVAL && seen++ == n) {
                    device = s.device;
                }
            }
            return device != nullptr;
        });
        return device;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// The stack device's interface class.
inline const GUID& StackClass() { return *XPLI_PNP_ID_TO_GUID(1); }

// A registration of a recorder for the stack device's class, removed when the scope ends. Made
// after its recorder, it goes first, also when a test fails half-way: the removal of the last
// registration waits for the PnP thread, so no callback reaches a recorder that is gone.
class Watch {
public:
    explicit Watch(Recorder& recorder)
        : m_registration(XPLI_PNP_ADD_IF_GUID(&StackClass(), Recorder::Callback, &recorder)) {}
    ~Watch() { XPLI_PNP_REMOVE_IF_GUID(m_registration); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    XpliRegistration* get() const { return m_registration; }

private:
    XpliRegistration* m_registration;
};

}  // namespace zeq::xpli::test
