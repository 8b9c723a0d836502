#pragma once
// The store's tests: one machine with a running system host for the test suite; each test starts
// with the store's keys (and the autostart values) gone; the store's own tests load the library
// afresh for each test, so its process-wide lists are new.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/shared/cfgstore/Records.h"
#include "lib/shared/cfgstore/Registry.h"
#include "platform/base/machine.h"
#include "platform/registry/principals.h"
#include "platform/syshost/tests/host_process.h"

namespace cfgstore::test {

// A record with every byte zero.
template <class T>
T Zeroed() {
    T record;
    std::memset(&record, 0, sizeof record);
    return record;
}

// A text into a fixed field: zero-padded, cut to the field less one byte.
inline void Put(char* field, size_t width, const std::string& text) {
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), std::min(text.size(), width - 1));
}
#define PUT(field, text) Put(field, sizeof(field), text)

class StoreMachine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_machine.Start("cfgstore"); }
    static void TearDownTestSuite() { s_machine.Stop(); }
    void SetUp() override {
        ASSERT_TRUE(s_machine.Running());
        CRegistry registry;
        for (const char* key : {kClientKey, kServiceKey, "Software\\ZEQ\\Test"}) {
            registry.RegRemoveAllKeys(HKEY_CURRENT_USER, key);
        }
        registry.DeleteRegValue(HKEY_CURRENT_USER, kRunKey, kRunValue);
        registry.DeleteRegValue(HKEY_LOCAL_MACHINE, kRunKey, kRunValue);
    }

    // The HKEY_USERS name of this process's HKEY_CURRENT_USER.
    static std::string UserHive() { return "HKEY_USERS\\" + zeq::reg::PrincipalForUid(geteuid()).user.ToString(); }

    static inline zeq::syshost::test::SuiteHost s_machine;
};

// The library loaded afresh for each test, as a process of its own would have it.
class StoreLibrary : public StoreMachine {
protected:
    void SetUp() override {
        StoreMachine::SetUp();
        Load();
    }
    void TearDown() override { FreeLibrary(m_dll); }

    // A new process's view of the store: the library unloaded and loaded again.
    void Load() {
        if (m_dll != nullptr) {
            FreeLibrary(m_dll);
        }
        m_dll = LoadLibraryA("cfgstore.dll");
        ASSERT_NE(m_dll, nullptr);
    }

    // An export by name, typed as its declaration.
    template <class F>
    F* Fn(const char* name) {
        auto* f = reinterpret_cast<F*>(GetProcAddress(m_dll, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }

    HMODULE m_dll = nullptr;
};

#define STORE_CALL(name) (Fn<decltype(::name)>(#name))

}  // namespace cfgstore::test
