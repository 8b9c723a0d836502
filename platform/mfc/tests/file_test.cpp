#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mfc/file.h"
#include "platform/win32/windows.h"

namespace {

std::string TestPath(const char* suffix) {
    return std::string("C:\\mfcfile_") + testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
}

std::string Content(const std::string& path) {
    CFile file;
    if (!file.Open(path.c_str(), CFile::modeRead)) {
        return "(missing)";
    }
    std::string text(static_cast<size_t>(file.GetLength()), '\0');
    const UINT read = file.Read(text.data(), static_cast<UINT>(text.size()));
    text.resize(read == static_cast<UINT>(-1) ? 0 : read);
    return text;
}

TEST(MfcFile, ModesCreateTruncateKeepAndShare) {
    const std::string path = TestPath(".txt");
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
        EXPECT_FALSE(file.Open(path.c_str(), CFile::modeRead)) << "one file at a time";
        EXPECT_TRUE(file.Write("hello", 5));
        CFile second;
        EXPECT_FALSE(second.Open(path.c_str(), CFile::modeRead)) << "exclusive by default";
        EXPECT_EQ(file.GetFilePath(), path);
    }
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite |
                                                CFile::shareDenyNone));
        CFile reader;
        EXPECT_TRUE(reader.Open(path.c_str(), CFile::modeRead | CFile::shareDenyNone));
        EXPECT_EQ(file.SeekToEnd(), 5u);
        EXPECT_TRUE(file.Write(" you", 4));
    }
    EXPECT_EQ(Content(path), "hello you");
    {
        CFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite));
    }
    EXPECT_EQ(Content(path), "") << "modeCreate alone truncates";
    DeleteFileA(path.c_str());
}

TEST(MfcFile, AFailedOpenNamesItsCauseAndFile) {
    struct Case {
        std::string path;
        UINT flags;
        int cause;
        LONG osError;
    };
    const Case cases[] = {
        {TestPath(".missing"), CFile::modeRead, CFileException::fileNotFound, 2},
        {"C:\\no-such-folder\\x.txt", CFile::modeCreate | CFile::modeWrite, CFileException::badPath, 3},
    };
    for (const Case& c : cases) {
        CFile file;
        CFileException error;
        EXPECT_FALSE(file.Open(c.path.c_str(), c.flags, &error));
        EXPECT_EQ(error.m_cause, c.cause) << c.path;
        EXPECT_EQ(error.m_lOsError, c.osError) << c.path;
        char text[256];
        ASSERT_TRUE(error.GetErrorMessage(text, sizeof text));
        EXPECT_EQ(std::string(text).rfind(c.path + ": ", 0), 0u) << text;
        char tiny[8];
        ASSERT_TRUE(error.GetErrorMessage(tiny, sizeof tiny));
        EXPECT_EQ(std::strlen(tiny), 7u) << "cut to fit";
    }
}

TEST(MfcFile, StdioTextModeWritesCrLf) {
    const std::string path = TestPath(".log");
    for (const UINT type : {0u, static_cast<UINT>(CFile::typeBinary)}) {
        CStdioFile file;
        ASSERT_TRUE(file.Open(path.c_str(), CFile::modeCreate | CFile::modeWrite | type));
        EXPECT_TRUE(file.WriteString("a\nb\n"));
        EXPECT_FALSE(file.WriteString(nullptr));
        file.Close();
        EXPECT_EQ(Content(path), type == 0 ? "a\r\nb\r\n" : "a\nb\n");
    }
    DeleteFileA(path.c_str());
}

}  // namespace
