#pragma once
// The stack device on the PnP manager (the stand-in stack behind it) and clients of its
// interface: what a client told its owner, and the outcome of a request made with a callback.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "drivers/cip/CapiDeviceClient.h"
#include "os/tests/stack_device_fixture.h"

namespace zeq::os::test {

inline constexpr UCHAR kConnect = 0x02;

// What the client told its owner, and what the owner answers to a query-remove.
struct Owner {
    std::mutex lock;
    std::condition_variable changed;
    int arrivals = 0;
    int queryRemoves = 0;
    int removals = 0;
    bool agreeToRemove = true;
    std::function<void()> onArrival;      // runs inside the arrival notification
    std::function<void()> onQueryRemove;  // runs inside the query-remove notification

    bool WaitFor(const std::function<bool()>& condition) {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::seconds(10), condition);
    }
    void Count(int& counter) {
        {
            std::lock_guard held(lock);
            ++counter;
        }
        changed.notify_all();
    }

    static BOOLEAN Arrival(PVOID context, CCapiDeviceClient*) {
        auto* self = static_cast<Owner*>(context);
        if (self->onArrival) {
            self->onArrival();
        }
        self->Count(self->arrivals);
        return TRUE;
    }
    static BOOLEAN QueryRemove(PVOID context, CCapiDeviceClient*) {
        auto* self = static_cast<Owner*>(context);
        if (self->onQueryRemove) {
            self->onQueryRemove();
        }
        self->Count(self->queryRemoves);
        return self->agreeToRemove;
    }
    static VOID Removed(PVOID context, CCapiDeviceClient*) {
        auto* self = static_cast<Owner*>(context);
        self->Count(self->removals);
    }
};

inline constexpr CapiClientEvents kEvents{Owner::Arrival, Owner::QueryRemove, Owner::Removed};

// The final status of a request with a callback.
struct Outcome {
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    NTSTATUS status = STATUS_PENDING;

    static VOID Done(PVOID context, NTSTATUS status) {
        auto* self = static_cast<Outcome*>(context);
        {
            std::lock_guard held(self->lock);
            ++self->calls;
            self->status = status;
        }
        self->changed.notify_all();
    }
    bool Wait() {
        std::unique_lock held(lock);
        return changed.wait_for(held, std::chrono::seconds(10), [this] { return calls > 0; });
    }
};

class StackClientTest : public StackDeviceTest {
protected:
    void SetUp() override {
        StackDeviceTest::SetUp();
        ASSERT_EQ(CInterfaceNotify::CreateSharedState(), STATUS_SUCCESS);
    }
    void TearDown() override {
        for (auto& client : m_clients) {
            delete client;
        }
        m_clients.clear();
        CInterfaceNotify::DeleteSharedState();
        StackDeviceTest::TearDown();
    }

    // A client of the stack device's interface that has seen it arrive.
    CCapiDeviceClient* Watch(Owner& owner, const GUID& guid = GUID_STACK_DEVICE_INTERFACE) {
        auto* client = new CCapiDeviceClient(kEvents, &owner);
        EXPECT_FALSE(client->Failed());
        m_clients.push_back(client);
        const int before = owner.arrivals;
        EXPECT_EQ(client->Register(m_driver, &guid), STATUS_SUCCESS);
        if (guid == GUID_STACK_DEVICE_INTERFACE) {
            EXPECT_TRUE(owner.WaitFor([&] { return owner.arrivals > before; }));
        }
        return client;
    }
    static NTSTATUS RegisterSmall(CCapiDeviceClient* client) {
        return client->Register(1024, 1, 7, 2048);
    }

    std::vector<CCapiDeviceClient*> m_clients;
};

}  // namespace zeq::os::test
