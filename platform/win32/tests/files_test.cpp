#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/base/machine.h"
#include "platform/win32/file_object.h"
#include "platform/win32/windows.h"
#include "platform/win32/drives.h"

namespace {

std::filesystem::path DriveC() { return zeq::MachineRoot() / "drive_c"; }

HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition = OPEN_ALWAYS, DWORD flags = 0) {
    return CreateFileA(name, access, share, nullptr, disposition, flags, nullptr);
}

TEST(Files, DispositionsAndTheirNotes) {
    HANDLE f = Open("C:\\disp.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(f, "abcdef", 6, &n, nullptr));
    CloseHandle(f);
    EXPECT_EQ(Open("C:\\disp.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    f = Open("c:/DISP.TXT", GENERIC_READ, 0, OPEN_ALWAYS);  // names are found without regard to case
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(f, nullptr), 6u);
    CloseHandle(f);
    f = Open("C:\\disp.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(f, nullptr), 0u);
    CloseHandle(f);
    EXPECT_EQ(Open("C:\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open("C:\\no-folder\\x.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Files, ReadWriteSeekAndAccess) {
    HANDLE f = Open("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD n = 0;
    WriteFile(f, "0123456789", 10, &n, nullptr);
    EXPECT_EQ(SetFilePointer(f, -4, nullptr, FILE_END), 6u);
    char buf[16] = {};
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "6789");
    EXPECT_TRUE(ReadFile(f, buf, sizeof buf, &n, nullptr));  // at the end: success, nothing read
    EXPECT_EQ(n, 0u);
    SetFilePointer(f, 3, nullptr, FILE_BEGIN);
    EXPECT_TRUE(SetEndOfFile(f));
    EXPECT_EQ(GetFileSize(f, nullptr), 3u);
    EXPECT_EQ(SetFilePointer(f, -10, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    CloseHandle(f);
    HANDLE r = Open("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(WriteFile(r, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(r);
}

struct ShareCase {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool allowed;
};

class ShareModes : public testing::TestWithParam<ShareCase> {};

TEST_P(ShareModes, SecondOpenFollowsTheWindowsTable) {
    const ShareCase c = GetParam();
    HANDLE first = Open("C:\\share.bin", c.firstAccess, c.firstShare);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = Open("C:\\share.bin", c.secondAccess, c.secondShare);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.allowed);
    if (second == INVALID_HANDLE_VALUE) {
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    } else {
        CloseHandle(second);
    }
    CloseHandle(first);
    HANDLE after = Open("C:\\share.bin", GENERIC_READ | GENERIC_WRITE, 0);  // closed handles hold nothing
    EXPECT_NE(after, INVALID_HANDLE_VALUE);
    CloseHandle(after);
}

constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE;
INSTANTIATE_TEST_SUITE_P(Table, ShareModes,
                         testing::Values(ShareCase{R, SR, R, SR, true}, ShareCase{R, SR, W, SR | SW, false},
                                         ShareCase{R, SR | SW, W, SR | SW, true}, ShareCase{W, SR, R, SR, false},
                                         ShareCase{W, SR, R, SR | SW, true}, ShareCase{R, 0, R, SR | SW, false},
                                         ShareCase{R | W, SR | SW, R, SR, false}, ShareCase{0, 0, R, SR | SW, true}));

TEST(Files, OverlappedTransfersCompleteOnTheirEvent) {
    HANDLE f = Open("C:\\ov.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    ov.Offset = 100;
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(f, &n, 1, &n, nullptr));  // an overlapped handle needs an OVERLAPPED
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    if (!WriteFile(f, "hello", 5, nullptr, &ov)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    EXPECT_TRUE(GetOverlappedResult(f, &ov, &n, TRUE));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(GetFileSize(f, nullptr), 105u);
    char buf[8] = {};
    OVERLAPPED rd{};
    rd.Offset = 100;  // no event: the file's own completion
    if (!ReadFile(f, buf, sizeof buf, nullptr, &rd)) {
        EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    }
    EXPECT_TRUE(GetOverlappedResult(f, &rd, &n, TRUE));
    EXPECT_EQ(std::string(buf, n), "hello");
    OVERLAPPED past{};
    past.Offset = 1000;
    past.hEvent = event;
    ReadFile(f, buf, sizeof buf, nullptr, &past);
    EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(GetOverlappedResult(f, &past, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF);
    CloseHandle(f);
    CloseHandle(event);
}

TEST(Files, DirectoriesSearchesAndNames) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Dir", nullptr));
    EXPECT_FALSE(CreateDirectoryA("C:\\Dir", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    for (const char* name : {"C:\\Dir\\b.log", "C:\\Dir\\A.log", "C:\\Dir\\c.txt"}) {
        CloseHandle(Open(name, GENERIC_WRITE, 0, CREATE_NEW));
    }
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\dir\\*.LOG", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::string names = data.cFileName;
    while (FindNextFileA(find, &data)) {
        names += std::string(",") + data.cFileName;
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_EQ(names, "A.log,b.log");
    FindClose(find);
    EXPECT_EQ(FindFirstFileA("C:\\dir\\*.none", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(GetFileAttributesA("C:\\dir"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\c.txt"), FILE_ATTRIBUTE_ARCHIVE);  // a new file
    EXPECT_TRUE(SetFileAttributesA("C:\\dir\\c.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA("C:\\dir\\c.txt"), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA("C:\\dir\\c.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    SetFileAttributesA("C:\\dir\\c.txt", FILE_ATTRIBUTE_NORMAL);

    EXPECT_TRUE(SetCurrentDirectoryA("C:\\DIR"));
    char cwd[MAX_PATH];
    EXPECT_EQ(GetCurrentDirectoryA(sizeof cwd, cwd), 6u);
    EXPECT_STREQ(cwd, "C:\\DIR");
    EXPECT_TRUE(MoveFileA("c.txt", "d.txt"));  // relative to the current directory
    EXPECT_TRUE(CopyFileA("d.txt", "e.txt", TRUE));
    EXPECT_FALSE(CopyFileA("d.txt", "e.txt", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_FALSE(RemoveDirectoryA("C:\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    for (const char* name : {"A.log", "b.log", "d.txt", "e.txt"}) {
        EXPECT_TRUE(DeleteFileA(name)) << name;
    }
    EXPECT_TRUE(SetCurrentDirectoryA("C:\\"));
    EXPECT_TRUE(RemoveDirectoryA("C:\\Dir"));
    EXPECT_FALSE(std::filesystem::exists(DriveC() / "Dir"));
}

// Hidden, system and archive stay with the file and show in a search; a read-only file takes
// them too. (Skipped where the file system has no user extended attributes.)
TEST(Files, HiddenSystemAndArchiveStayWithTheFile) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Kept", nullptr));
    CloseHandle(Open("C:\\Kept\\a.lnk", GENERIC_WRITE, 0, CREATE_NEW));
    ASSERT_TRUE(SetFileAttributesA("C:\\Kept", FILE_ATTRIBUTE_SYSTEM));
    if (GetFileAttributesA("C:\\Kept") != (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM)) {
        SetFileAttributesA("C:\\Kept", FILE_ATTRIBUTE_NORMAL);
        DeleteFileA("C:\\Kept\\a.lnk");
        RemoveDirectoryA("C:\\Kept");
        GTEST_SKIP() << "no user extended attributes here";
    }
    struct Case {
        DWORD set;
        DWORD read;
    };
    const Case cases[] = {
        {FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_NORMAL},  // archive cleared
        {FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN},
        {FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_ARCHIVE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        EXPECT_TRUE(SetFileAttributesA("C:\\Kept\\a.lnk", c.set));
        EXPECT_EQ(GetFileAttributesA("C:\\Kept\\a.lnk"), c.read);
        WIN32_FIND_DATAA data;
        HANDLE find = FindFirstFileA("C:\\Kept\\*.lnk", &data);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        EXPECT_EQ(data.dwFileAttributes, c.read);
        FindClose(find);
    }
    EXPECT_TRUE(DeleteFileA("C:\\Kept\\a.lnk"));
    EXPECT_TRUE(SetFileAttributesA("C:\\Kept", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA("C:\\Kept"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(RemoveDirectoryA("C:\\Kept"));
}

TEST(Files, DrivesAndTheCurrentFolderOfEach) {
    std::filesystem::create_directories(zeq::MachineRoot() / "drive_d" / "sub");
    const DWORD drives = GetLogicalDrives();
    EXPECT_EQ(drives & ((1u << 2) | (1u << 3)), (1u << 2) | (1u << 3));  // C: and D:
    EXPECT_EQ(drives & (1u << 25), 0u);
    ASSERT_TRUE(SetCurrentDirectoryA("D:\\sub"));
    EXPECT_EQ(_getdrive(), 4);
    ASSERT_EQ(_chdrive(3), 0);
    char cwd[MAX_PATH];
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_EQ(cwd[0], 'C');
    ASSERT_EQ(_chdrive(4), 0);  // D: comes back in the folder last current there
    GetCurrentDirectoryA(sizeof cwd, cwd);
    EXPECT_STREQ(cwd, "D:\\sub");
    EXPECT_EQ(_chdrive(26), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DRIVE);
    EXPECT_EQ(_getdrive(), 4);
    EXPECT_TRUE(SetCurrentDirectoryA("C:\\"));
    std::filesystem::remove_all(zeq::MachineRoot() / "drive_d");
}

TEST(Files, AFifoIsFoundAsADevice) {
    ASSERT_TRUE(CreateDirectoryA("C:\\Fifo", nullptr));
    ASSERT_EQ(::mkfifo((DriveC() / "Fifo" / "pipe").c_str(), 0600), 0);
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\Fifo\\pipe", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.dwFileAttributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY), FILE_ATTRIBUTE_DEVICE);
    FindClose(find);
    std::filesystem::remove_all(DriveC() / "Fifo");
}

TEST(Files, FileTimesAndShortNames) {
    HANDLE f = Open("C:\\timed.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    // 1 January 1990 01:00:00 UTC and a second later, with 100 ns to spare.
    SYSTEMTIME when{1990, 1, 1, 1, 1, 0, 0, 0};
    FILETIME write{};
    ASSERT_TRUE(SystemTimeToFileTime(&when, &write));
    write.dwLowDateTime += 10'000'001;
    ASSERT_TRUE(SetFileTime(f, nullptr, nullptr, &write));
    CloseHandle(f);
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA("C:\\timed.bin", &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(found.ftLastWriteTime.dwHighDateTime, write.dwHighDateTime);
    EXPECT_EQ(found.ftLastWriteTime.dwLowDateTime, write.dwLowDateTime);

    HANDLE readOnly = Open("C:\\timed.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_FALSE(SetFileTime(readOnly, nullptr, nullptr, &write));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(readOnly);

    char shortPath[MAX_PATH] = {};
    EXPECT_EQ(GetShortPathNameA("C:\\timed.bin", shortPath, sizeof shortPath), 12u);
    EXPECT_STREQ(shortPath, "C:\\timed.bin");
    EXPECT_EQ(GetShortPathNameA("C:\\timed.bin", shortPath, 12), 13u) << "the size it needs";
    EXPECT_EQ(GetShortPathNameA("C:\\absent.bin", shortPath, sizeof shortPath), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A file's view is written back to the file; a memory mapping's has nothing behind it, and
// flushing it only checks that the address starts a view.
TEST(Files, FlushingViewsOfFilesAndOfMemory) {
    HANDLE f = Open("C:\\flushed.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    HANDLE fileMap = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    HANDLE memoryMap = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    ASSERT_TRUE(fileMap && memoryMap);
    auto* fileView = static_cast<char*>(MapViewOfFile(fileMap, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    auto* memoryView = static_cast<char*>(MapViewOfFile(memoryMap, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_TRUE(fileView && memoryView);
    std::memcpy(fileView, "flushed", 7);
    EXPECT_TRUE(FlushViewOfFile(fileView, 0));
    std::string onDisk(7, '\0');
    std::FILE* disk = std::fopen((DriveC() / "flushed.bin").c_str(), "rb");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(std::fread(onDisk.data(), 1, onDisk.size(), disk), onDisk.size());
    std::fclose(disk);
    EXPECT_EQ(onDisk, "flushed");
    EXPECT_TRUE(FlushViewOfFile(memoryView, 16));
    for (const char* notAView : {memoryView + 1, fileView + 4096}) {
        EXPECT_FALSE(FlushViewOfFile(notAView, 0));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    }
    UnmapViewOfFile(fileView);
    UnmapViewOfFile(memoryView);
    EXPECT_FALSE(FlushViewOfFile(memoryView, 0)) << "a view flushed before is no view once unmapped";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    CloseHandle(fileMap);
    CloseHandle(memoryMap);
    CloseHandle(f);
}

TEST(Files, TempPathAndNames) {
    char temp[MAX_PATH];
    const DWORD n = GetTempPathA(sizeof temp, temp);
    EXPECT_EQ(n, std::strlen(temp));
    EXPECT_EQ(temp[n - 1], '\\');
    EXPECT_EQ(GetTempPathA(3, temp), n + 1);  // too small: the size needed
    char name[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    const UINT unique = GetTempFileNameA(temp, "zeqlog", 0, name);
    EXPECT_NE(unique, 0u);
    EXPECT_EQ(std::string(name).substr(std::strlen(temp), 3), "zeq");
    EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);  // made, empty
    DeleteFileA(name);
}

TEST(Files, DevicePathsWaitForTheSystemHost) {
    EXPECT_EQ(Open("\\\\.\\StackDevice", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

}  // namespace

namespace {

// A device as the system host client will give one: transfers stay pending until the device
// completes them.
class FakeDevice final : public zeq::win32::FileObject {
public:
    FakeDevice() : FileObject(GENERIC_READ | GENERIC_WRITE, true) {}
    DWORD Read(void* buffer, DWORD length, OVERLAPPED* overlapped, DWORD&) override {
        zeq::win32::StartOverlapped(*this, overlapped);
        m_buffer = static_cast<char*>(buffer);
        m_length = length;
        m_pending = overlapped;
        return ERROR_IO_PENDING;
    }
    DWORD Write(const void*, DWORD length, OVERLAPPED*, DWORD& transferred) override {
        transferred = length;
        return ERROR_SUCCESS;
    }
    void CancelPending() override { Complete(ERROR_OPERATION_ABORTED, ""); }
    void Complete(DWORD error, const char* data) {
        const DWORD n = std::min<DWORD>(m_length, static_cast<DWORD>(std::strlen(data)));
        std::memcpy(m_buffer, data, n);
        zeq::win32::CompleteOverlapped(*this, m_pending, error, n);
    }

private:
    char* m_buffer = nullptr;
    DWORD m_length = 0;
    OVERLAPPED* m_pending = nullptr;
};

class Devices : public testing::Test {
protected:
    void SetUp() override {
        zeq::win32::SetDeviceOpener([this](LPCSTR path, DWORD, DWORD, std::shared_ptr<zeq::win32::FileObject>& out) {
            if (std::strcmp(path, "\\\\.\\Fake") != 0) {
                return ERROR_FILE_NOT_FOUND;
            }
            if (!m_device) {
                m_device = std::make_shared<FakeDevice>();
            }
            out = m_device;
            return ERROR_SUCCESS;
        });
    }
    void TearDown() override { zeq::win32::SetDeviceOpener(nullptr); }
    std::shared_ptr<FakeDevice> m_device;
};

TEST_F(Devices, PendingTransferCompletesOnItsEvent) {
    HANDLE d = Open("\\\\.\\Fake", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
    ASSERT_NE(d, INVALID_HANDLE_VALUE);
    HANDLE again = Open("\\\\.\\Fake", GENERIC_READ, 0, OPEN_EXISTING);  // devices check no share modes
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    char buf[16] = {};
    DWORD n = 77;
    EXPECT_FALSE(ReadFile(d, buf, sizeof buf, &n, &ov));
    EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // reset when the transfer started
    EXPECT_FALSE(GetOverlappedResult(d, &ov, &n, FALSE));
    EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
    std::thread device([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_device->Complete(ERROR_SUCCESS, "message");
    });
    EXPECT_TRUE(GetOverlappedResult(d, &ov, &n, TRUE));
    device.join();
    EXPECT_EQ(std::string(buf, n), "message");
    EXPECT_FALSE(ReadFile(d, buf, sizeof buf, &n, &ov));
    EXPECT_TRUE(CancelIo(d));
    EXPECT_FALSE(GetOverlappedResult(d, &ov, &n, TRUE));
    EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
    CloseHandle(event);
    CloseHandle(d);
}

}  // namespace
