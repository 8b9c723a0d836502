#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "platform/win32/windows.h"

namespace {

constexpr SIZE_T kTwoMiB = SIZE_T{2} << 20;

// Regions small and large: zero-filled and writable to their last byte; a large one starts on
// a 2 MiB boundary; each is released once.
TEST(VirtualMemory, RegionsAreZeroFilledWritableAndReleasedOnce) {
    for (const SIZE_T bytes : {SIZE_T{1}, SIZE_T{4096}, SIZE_T{70000}, kTwoMiB, 3 * kTwoMiB + 1}) {
        SCOPED_TRACE(bytes);
        auto* region = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(region[0], 0);
        EXPECT_EQ(region[bytes - 1], 0);
        std::memset(region, 0xA5, bytes);
        EXPECT_EQ(region[bytes - 1], 0xA5);
        if (bytes >= kTwoMiB) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % kTwoMiB, 0u);
        }
        EXPECT_FALSE(VirtualFree(region + 4096, 0, MEM_RELEASE));  // not the region's start
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
        EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
        EXPECT_FALSE(VirtualFree(region, 0, MEM_RELEASE));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    }
    // Committing alone reserves too; a read-only region reads as zeros.
    auto* readOnly = static_cast<const uint8_t*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READONLY));
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(readOnly[8191], 0);
    EXPECT_TRUE(VirtualFree(const_cast<uint8_t*>(readOnly), 0, MEM_RELEASE));
}

TEST(VirtualMemory, RefusesWhatItDoesNotDo) {
    uint8_t placed[64];
    struct Ask {
        LPVOID address;
        SIZE_T bytes;
        DWORD type;
        DWORD protect;
        DWORD error;
    };
    const Ask asks[] = {
        {placed, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
        {nullptr, 4096, MEM_RESERVE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},  // reserving alone
        {nullptr, 4096, MEM_COMMIT | 0x00100000, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {nullptr, 0, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {nullptr, 4096, MEM_RESERVE | MEM_COMMIT, 0x40, ERROR_INVALID_PARAMETER},  // executable
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(::testing::Message() << ask.bytes << " " << ask.type << " " << ask.protect);
        EXPECT_EQ(VirtualAlloc(ask.address, ask.bytes, ask.type, ask.protect), nullptr);
        EXPECT_EQ(GetLastError(), ask.error);
    }
    LPVOID region = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    ASSERT_NE(region, nullptr);
    EXPECT_FALSE(VirtualFree(region, 4096, MEM_RELEASE));  // a release takes the whole region
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(VirtualFree(region, 0, 0x4000));  // decommitting is not done
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(VirtualFree(placed, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    EXPECT_TRUE(VirtualFree(region, 0, MEM_RELEASE));
}

}  // namespace
