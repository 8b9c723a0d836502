#pragma once
// A scratch hive in a temporary folder, and small helpers to fill and read it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/registry/hive.h"
#include "platform/registry/registry.h"

namespace zeq::reg {

// Statuses by name in test failures.
inline void PrintTo(Status status, std::ostream* os) { *os << StatusName(status); }

}  // namespace zeq::reg

namespace zeq::reg::testing {

inline std::filesystem::path ScratchFolder(const std::string& what) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("zeq-" + what + "-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" +
         info->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

inline std::vector<uint8_t> Bytes(std::u16string_view text) {
    std::vector<uint8_t> out;
    for (char16_t c : text) {
        out.push_back(uint8_t(c & 0xFF));
        out.push_back(uint8_t(c >> 8));
    }
    return out;
}

inline std::vector<uint8_t> Dword(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

class HiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = ScratchFolder("hive");
        Reopen(1);
    }
    void TearDown() override {
        m_hive.reset();
        std::filesystem::remove_all(m_dir);
    }
    // Closes the hive and opens its file again, as a new process would, in `run`.
    void Reopen(int64_t run) {
        m_hive.reset();
        ASSERT_EQ(Hive::Open(m_dir / "test.hive", MachineRootSecurity(), run, m_hive), Status::Ok);
    }
    KeyId Create(std::u16string_view path, const CreateOptions& options = {}) {
        CreateResult r;
        EXPECT_EQ(m_hive->CreateKey(m_hive->Root(), path, options, r), Status::Ok)
            << std::string(path.begin(), path.end());
        return r.key;
    }
    Status Open(std::u16string_view path, KeyId& key) {
        return m_hive->OpenKey(m_hive->Root(), path, Access{}, key);
    }
    std::vector<std::u16string> Subkeys(KeyId key) {
        std::vector<std::u16string> names;
        SubkeyEntry e;
        for (uint32_t i = 0; m_hive->EnumKey(key, i, e) == Status::Ok; ++i) {
            names.push_back(e.name);
        }
        return names;
    }
    std::vector<std::u16string> ValueNames(KeyId key) {
        std::vector<std::u16string> names;
        Value v;
        for (uint32_t i = 0; m_hive->EnumValue(key, i, v) == Status::Ok; ++i) {
            names.push_back(v.name);
        }
        return names;
    }

    std::filesystem::path m_dir;
    std::shared_ptr<Hive> m_hive;
};

}  // namespace zeq::reg::testing
