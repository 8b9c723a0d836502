// Kernel file reads from the machine's drives, and what they cannot reach.
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/kernel/tests/machine_fixture.h"

namespace zeq {
namespace {

// Opens and reads a ten-byte file below a drive_c directory through ZwCreateFile and ZwReadFile,
// and checks which names and which kinds of open are refused. The constructor lays the file down
// on the host side, and OpenFile wraps a name in object attributes and hands back the status for
// the tests to compare. A handle from a successful open belongs to the test, which closes it with
// ZwClose. Host links, a pipe and a file beside the drive directory stand as targets that kernel
// names must not reach.
class FileReadTest : public MachineTest {
protected:
    FileReadTest() {
        drive = root / "drive_c";
        std::filesystem::create_directories(drive / "Firmware");
        // Each digit equals its own offset, so the text of a read shows where it began. The
        // temporary stream closes at the end of the statement, which puts the bytes on disk before
        // a test opens the file.
        std::ofstream(drive / "Firmware" / "Loader.bin", std::ios::binary) << "0123456789";
    }

    NTSTATUS OpenFile(const std::u16string& name, HANDLE* file,
                      ACCESS_MASK access = SYNCHRONIZE | FILE_READ_DATA,
                      ULONG disposition = FILE_OPEN) {
        // The attributes hold a pointer to this string, so it has to stay alive until ZwCreateFile
        // returns.
        UNICODE_STRING counted = Counted(name);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                                   nullptr, nullptr);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status =
            ZwCreateFile(file, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                         FILE_SHARE_READ, disposition,
                         FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
        // A parameter refusal may leave the status block untouched, and the zeroed block would
        // then read as success. With other results the block must agree with the returned status.
        EXPECT_TRUE(status == STATUS_INVALID_PARAMETER || io.Status == status);
        return status;
    }

    std::filesystem::path drive;
};

TEST_F(FileReadTest, ReadsFollowTheOffsetToTheEndOfTheFile) {
    HANDLE file;
    ASSERT_EQ(OpenFile(u"\\??\\c:\\FIRMWARE\\loader.BIN", &file), STATUS_SUCCESS)
        << "names are found case-insensitively";
    char buffer[8] = {};
    IO_STATUS_BLOCK io{};
    // No offset is passed, so the read starts at the file object's current position, which moves
    // from 0 to 4.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 4, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(io.Information, 4u);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    // Eight bytes are asked for at position 4 and six are left, so Information is 6 and the
    // position reaches 10, where the next read finds the end.
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, nullptr, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, io.Information), "456789") << "a short read at the end";
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, nullptr, nullptr),
              STATUS_END_OF_FILE);
    EXPECT_EQ(io.Information, 0u);

    LARGE_INTEGER offset;
    offset.QuadPart = 8;
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, &offset, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(std::string(buffer, io.Information), "89");
    // The low 32 bits of this offset are zero. If it were cut to 32 bits, the read would start at
    // 0 and succeed.
    offset.QuadPart = 1LL << 32;
    EXPECT_EQ(ZwReadFile(file, nullptr, nullptr, nullptr, &io, buffer, 8, &offset, nullptr),
              STATUS_END_OF_FILE);
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
}

TEST_F(FileReadTest, NothingOutsideTheDrivesIsReachable) {
    std::filesystem::create_symlink("/etc/hostname", drive / "Firmware" / "link.bin");
    std::filesystem::create_directory_symlink("/etc", drive / "etc");
    // This link points inside the drive, yet its case below expects a denial too: links are
    // refused whatever their target.
    std::filesystem::create_directory_symlink(drive / "Firmware", drive / "inside");
    // Opening a pipe for reading normally blocks until a writer appears, so an open that did not
    // check the file type could hang here.
    ASSERT_EQ(mkfifo((drive / "pipe").c_str(), 0600), 0);
    std::ofstream(root / "secret.txt") << "outside the drive";

    struct Case {
        std::u16string name;
        NTSTATUS status;
    };
    // A missing last component gives NAME_NOT_FOUND, while a missing directory, or a file used as
    // one, gives PATH_NOT_FOUND. Names with ".." fail as invalid names.
    const Case cases[] = {
        {u"\\DosDevices\\C:\\..\\secret.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\DosDevices\\C:\\Firmware\\..\\..\\secret.txt", STATUS_OBJECT_NAME_INVALID},
        {u"\\DosDevices\\C:\\Firmware\\link.bin", STATUS_ACCESS_DENIED},
        {u"\\DosDevices\\C:\\etc\\hostname", STATUS_ACCESS_DENIED},
        {u"\\DosDevices\\C:\\inside\\Loader.bin", STATUS_ACCESS_DENIED},
        {u"\\DosDevices\\C:\\pipe", STATUS_ACCESS_DENIED},
        {u"\\DosDevices\\C:\\Firmware", STATUS_FILE_IS_A_DIRECTORY},
        {u"\\DosDevices\\C:\\Firmware\\Missing.bin", STATUS_OBJECT_NAME_NOT_FOUND},
        {u"\\DosDevices\\C:\\Missing\\Loader.bin", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\DosDevices\\C:\\Firmware\\Loader.bin\\x", STATUS_OBJECT_PATH_NOT_FOUND},
        {u"\\Device\\Harddisk0\\Loader.bin", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\DosDevices\\C:Loader.bin", STATUS_OBJECT_PATH_SYNTAX_BAD},
        {u"\\DosDevices\\C:\\a:b", STATUS_OBJECT_NAME_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        HANDLE file = nullptr;
        EXPECT_EQ(OpenFile(c.name, &file), c.status);
    }
}

TEST_F(FileReadTest, OnlyOpensOfExistingFilesForReadingAreOffered) {
    HANDLE file = nullptr;
    const std::u16string name = u"\\DosDevices\\C:\\Firmware\\Loader.bin";
    EXPECT_EQ(OpenFile(name, &file, FILE_READ_DATA | FILE_WRITE_DATA), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(OpenFile(name, &file, FILE_READ_DATA, 5 /* overwrite if */),
              STATUS_INVALID_PARAMETER);
    ASSERT_EQ(OpenFile(name, &file), STATUS_SUCCESS);
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io{};
    char buffer[4];
    EXPECT_EQ(ZwReadFile(file, &event, nullptr, nullptr, &io, buffer, 4, nullptr, nullptr),
              STATUS_INVALID_PARAMETER)
        << "synchronous reads only";
    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    // Still ten bytes, so the refused overwrite did not truncate the file before failing.
    EXPECT_EQ(std::filesystem::file_size(drive / "Firmware" / "Loader.bin"), 10u);
}

}  // namespace
}  // namespace zeq
