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

}  // namespace zeq::xpli::test
