#pragma once
// What the IPC tests share: a queue name of the test's own, data messages of a chosen total
// length, and a look at a queue's header from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueue.h"

namespace obexipc::test {

inline std::string QueueName(const char* suffix = "") {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    return std::string("Global\\ObexIpcTest_") + info->test_suite_name() + "_" + info->name() +
           suffix;
}

// A data message of `total` bytes (at least 16) whose payload bytes count up from `seed`.
inline void BuildOfLength(CIpcMessage& m, DWORD total, DWORD handle, BYTE seed = 0) {
    std::string payload(total - 16, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(seed + i);
    }
    ASSERT_TRUE(m.BuildData(7, handle, payload.data(), total - 16));
}

// The queue's mapping as another process sees it.
class HeaderView {
public:
    explicit HeaderView(const std::string& queueName) {
        m_mapping =
            ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, (queueName + "#map").c_str());
        m_view = m_mapping ? static_cast<BYTE*>(::MapViewOfFile(
                                 m_mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0))
                           : nullptr;
    }
    ~HeaderView() {
        if (m_view) {
            ::UnmapViewOfFile(m_view);
        }
        if (m_mapping) {
            ::CloseHandle(m_mapping);
        }
    }
    HeaderView(const HeaderView&) = delete;
    HeaderView& operator=(const HeaderView&) = delete;

    IpcQueueHeader Get() const {
        IpcQueueHeader h{};
        std::memcpy(&h, m_view, sizeof h);
        return h;
    }
    void SetWord(size_t offset, uint32_t value) { std::memcpy(m_view + offset, &value, 4); }
    BYTE* Bytes() { return m_view; }
    // The control words after the ring.
    IpcQueueControl& Control() {
        return *reinterpret_cast<IpcQueueControl*>(m_view + IpcQueueControlOffset(Get().dataEnd));
    }

private:
    HANDLE m_mapping = nullptr;
    BYTE* m_view = nullptr;
};

}  // namespace obexipc::test
