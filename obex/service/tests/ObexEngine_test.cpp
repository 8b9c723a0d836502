// The engine binding against the scripted fake engine, and the result texts.
#include "obex/service/ObexEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "obex/service/ObexResultText.h"
#include "obex/service/tests/fake_engine/fake_engine_script.h"
#include "platform/win32/dll.h"

namespace {

using obexservice::test::Control;
using obexservice::test::LastText;

void UseEngine(const char* folder) {
    UnloadObexEngine();
    setenv("ZEQ_DLL_PATH", folder, 1);
}

TEST(ObexEngineBinding, AnEngineMissingOneNameIsRefusedWhole) {
    UseEngine(FAKE_ENGINE_INCOMPLETE);
    std::string why;
    EXPECT_FALSE(LoadObexEngine(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(ObexEngineLoaded());
    EXPECT_EQ(GetModuleHandleA("ZeqObex.dll"), nullptr);

    // Every wrapper answers 515 while nothing is loaded; the handle ones also through the error.
    EXPECT_EQ(ObexDll::PUSHOBEX_Register(1, nullptr, nullptr, nullptr), obex_dll_internal_error);
    EXPECT_EQ(ObexDll::FTPOBEX_DeleteFileW(1, "x"), obex_dll_internal_error);
    DWORD error = 0;
    EXPECT_EQ(ObexDll::FTPOBEX_OpenSession(nullptr, "", "", nullptr, &error), 0u);
    EXPECT_EQ(error, obex_dll_internal_error);
    error = 0;
    EXPECT_EQ(ObexDll::PUSHOBEX_Listen(0, nullptr, &error), 0u);
    EXPECT_EQ(error, obex_dll_internal_error);
}

class ObexEngineWhole : public testing::Test {
protected:
    void SetUp() override {
        UseEngine(FAKE_ENGINE_WHOLE);
        ASSERT_TRUE(LoadObexEngine());
        Control<decltype(&FakeObex_Reset)>("FakeObex_Reset")();
    }
    void TearDown() override { UnloadObexEngine(); }
};

TEST_F(ObexEngineWhole, WrappersReachTheEngineWithWideCopiesOfAnsiTexts) {
    EXPECT_TRUE(LoadObexEngine()) << "loaded already";
    EXPECT_EQ(ObexDll::FTPOBEX_DeleteFileW(7, "R\xE9sum\xE9.txt"), 0u);
    EXPECT_EQ(LastText(), "R\xE9sum\xE9.txt");
    ObexDll::PUSHOBEX_CreateObjectW(7, "", "text/x-vcard", 1, 0, nullptr);
    EXPECT_EQ(LastText(), "|text/x-vcard");

    Control<decltype(&FakeObex_SetResult)>("FakeObex_SetResult")("FTPOBEX_FindFirstFileW", 33);
    WIN32_FIND_DATAA record{};
    std::strcpy(record.cFileName, "*.txt");
    DWORD error = 99;
    EXPECT_EQ(ObexDll::FTPOBEX_FindFirstFileW(7, &record, &error), 33u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(LastText(), "*.txt");
    EXPECT_STREQ(record.cFileName, "R\xE9sum\xE9.txt");
    EXPECT_EQ(record.nFileSizeLow, 1234u);

    Control<decltype(&FakeObex_SetResult)>("FakeObex_SetResult")("PUSHOBEX_Register", obex_dll_currently_not_allowed);
    EXPECT_EQ(ObexDll::PUSHOBEX_Register(1, nullptr, nullptr, nullptr), obex_dll_currently_not_allowed);
}

DWORD g_deleteSession = 0;
std::string g_deleteName;
DWORD DeleteHandler(DWORD session, const char* name) {
    g_deleteSession = session;
    g_deleteName = name;
    return 771;
}
DWORD CreateObjectHandler(DWORD, const char* name, const char* type, DWORD, DWORD, DWORD* object) {
    g_deleteName = std::string(name) + "|" + type;
    *object = 5;
    return 0;
}
DWORD FindFirstHandler(DWORD, WIN32_FIND_DATAA* record, DWORD* find) {
    g_deleteName = record->cFileName;
    std::strcpy(record->cFileName, "Gr\xFC\xDF" "e.txt");
    *find = 9;
    return 9;
}

TEST_F(ObexEngineWhole, ServerTablesConvertForTheServicesHandlers) {
    DWORD error = 0;
    ObexDll::FTPOBEX_Listen(0, nullptr, "pw", &error);
    EXPECT_EQ(LastText(), "pw");
    ObexDll::PUSHOBEX_Listen(0, nullptr, &error);
    const FTPOBEX_SERVER_TABLE* ftp = Control<decltype(&FakeObex_FtpTable)>("FakeObex_FtpTable")();
    const PUSHOBEX_SERVER_TABLE* push = Control<decltype(&FakeObex_PushTable)>("FakeObex_PushTable")();
    ASSERT_NE(ftp, nullptr);
    ASSERT_NE(push, nullptr);

    // Before the service sets its handlers, the entries answer their defaults.
    EXPECT_EQ(ftp->DeleteFile(1, u"a"), obex_internalservererror);
    DWORD handle = 0;
    EXPECT_EQ(ftp->CreateFile(1, u"a", 1, 0, &handle), 0u);
    EXPECT_EQ(push->CreateObject(1, u"a", u"b", 1, 0, &handle), 0u);
    EXPECT_EQ(push->CloseObject(1, 2), obex_internalservererror);

    ObexFtpServerHandlers ftpHandlers{};
    ftpHandlers.DeleteFile = DeleteHandler;
    ftpHandlers.FindFirstFile = FindFirstHandler;
    ObexPushServerHandlers pushHandlers{};
    pushHandlers.CreateObject = CreateObjectHandler;
    SetObexServerHandlers(ftpHandlers, pushHandlers);
    SetObexServerHandlers(ObexFtpServerHandlers{}, ObexPushServerHandlers{});  // kept: the first set stays

    EXPECT_EQ(ftp->DeleteFile(4, u"Caf\u00E9"), 771u);
    EXPECT_EQ(g_deleteSession, 4u);
    EXPECT_EQ(g_deleteName, "Caf\xE9");
    EXPECT_EQ(push->CreateObject(4, u"card.vcf", u"text/x-vcard", 2, 10, &handle), 0u);
    EXPECT_EQ(g_deleteName, "card.vcf|text/x-vcard");
    EXPECT_EQ(handle, 5u);
    WIN32_FIND_DATAW record{};
    std::memcpy(record.cFileName, u"*", sizeof u"*");
    DWORD find = 0;
    EXPECT_EQ(ftp->FindFirstFile(4, &record, &find), 9u);
    EXPECT_EQ(g_deleteName, "*");
    EXPECT_EQ(std::u16string(record.cFileName), u"Gr\u00FC\u00DFe.txt");
    EXPECT_EQ(ftp->CancelIo(4, 1), obex_internalservererror) << "no handler: the default";
}

TEST(ObexResultText, FormsOfTheText) {
    const struct {
        DWORD code;
        const char* text;
    } cases[] = {
        {0, "OBEX: obex_dll_success"},
        {515, "OBEX: obex_dll_internal_error"},
        {0x10000 + 0x6404, "Gegenstelle antwortet nicht"},
        {0x10000 + 0x1109, "Das Bluetooth-Ger\xE4t ist nicht mehr verf\xFCgbar."},
        {0x10000 + 0x6999,
         "Unerwarteter Bluetooth-Fehler aufgetreten, m\xF6glicherweise hat die Gegenstelle die Verbindung abgebaut."},
        {0x10000, "Unerwarteter Bluetooth-Fehler aufgetreten, m\xF6glicherweise hat die Gegenstelle die Verbindung "
                  "abgebaut. (obex_qmsi_error)"},
        {0x20005, "BlueTooth/OBEX: 0x5"},
        {0x12345678, "BlueTooth/OBEX: 0x5678"},
        {768, "Der OBEX-Service der Gegenstelle ist nicht erreichbar.\nBluetooth-Datei\xFC" "bertragung steht nicht zur "
              "Verf\xFCgung. (obex_operation_serviceunavailable)"},
        {783, "Operation fehlgeschlagen,\nfalsches Passwort. (obex_operation_unauthorized)"},
        {772, "OBEX: obex_operation_nonauthoritativeinfo"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ObexResultText(c.code), c.text) << std::hex << c.code;
    }
}

}  // namespace
