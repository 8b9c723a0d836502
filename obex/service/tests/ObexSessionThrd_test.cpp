// The session worker against the scripted fake engine.
#include "obex/service/ObexSessionThrd.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "obex/engine/ObexErrors.h"
#include "obex/service/ObexEngine.h"
#include "obex/service/tests/fake_engine/fake_engine_script.h"
#include "platform/syshost/tests/wait_for.h"

namespace {

using obexservice::test::Calls;
using obexservice::test::ReadSize;
using obexservice::test::Script;
using obexservice::test::ScriptAfter;
using zeq::syshost::test::WaitFor;

constexpr DWORD kSession = 0x51;
constexpr DWORD kHandle = 0x77;

class SessionWorker : public testing::Test {
protected:
    void SetUp() override {
        setenv("ZEQ_DLL_PATH", FAKE_ENGINE_WHOLE, 1);
        ASSERT_TRUE(LoadObexEngine());
        obexservice::test::ResetEngine();
        Script("FTPOBEX_OpenSession", kSession);
        Script("PUSHOBEX_OpenSession", kSession);
        Script("FTPOBEX_CreateFileW", kHandle);
        Script("FTPOBEX_FindFirstFileW", kHandle);
        Script("PUSHOBEX_CreateObjectW", kHandle);
        worker = std::make_unique<CObexSessionThrd>();
    }
    bool OpenFtp() { return worker->OpenFtpSession(CObexBtAddress(), "OBEX File Transfer", ""); }
    static std::unique_ptr<BYTE[]> Bytes(DWORD count) { return std::make_unique<BYTE[]>(count); }

    std::unique_ptr<CObexSessionThrd> worker;
};

TEST_F(SessionWorker, OpeningTwiceKeepsTheSessionAndSays512) {
    ASSERT_TRUE(OpenFtp());
    EXPECT_EQ(worker->GetSessionHandle(), kSession);
    EXPECT_TRUE(OpenFtp());
    EXPECT_EQ(worker->GetResult(), static_cast<DWORD>(obex_dll_invalid_handle));
    EXPECT_EQ(Calls("FTPOBEX_OpenSession"), 1u);
    worker->CloseAndWait();
    EXPECT_FALSE(worker->IsOpen());
    EXPECT_EQ(Calls("FTPOBEX_CloseSession"), 1u);

    Script("PUSHOBEX_OpenSession", 0);
    EXPECT_FALSE(worker->OpenPushSession(CObexBtAddress(), "OBEX Object Push"));
    EXPECT_EQ(worker->GetResult(), static_cast<DWORD>(obex_dll_invalid_param)) << "the engine's error";
}

TEST_F(SessionWorker, OneCommandAtATime) {
    ASSERT_TRUE(OpenFtp());
    ASSERT_TRUE(worker->StartList("*"));  // an endless listing: it pauses at 2000 entries
    EXPECT_FALSE(worker->StartGet("a.txt", 100));
    EXPECT_FALSE(worker->IsListDone());
    worker->Abort();
    ASSERT_TRUE(WaitFor([&] { return worker->IsListDone(); }));
    EXPECT_EQ(Calls("FTPOBEX_FindClose"), 1u);
    std::unique_ptr<BYTE[]> buffer = Bytes(4);
    EXPECT_FALSE(worker->QueueData(buffer, 4)) << "no put runs";
    EXPECT_NE(buffer, nullptr) << "the caller keeps its buffer";
    EXPECT_FALSE(worker->EndData());
}

TEST_F(SessionWorker, AnEmptyRemoteFileEndsWithSuccessAndNoChunk) {
    ASSERT_TRUE(OpenFtp());
    Script("FTPOBEX_ReadFile", obex_dll_eof);
    ASSERT_TRUE(worker->StartGet("empty.txt", 100));
    ASSERT_TRUE(WaitFor([&] { return worker->IsTransferDone(); }));
    EXPECT_EQ(worker->GetResult(), 0u);
    EXPECT_TRUE(worker->IsChunkQueueEmpty());
    EXPECT_EQ(Calls("FTPOBEX_CloseHandle"), 1u);
}

TEST_F(SessionWorker, AGetFillsTheQueueUpToItsLimitAndDestructionWakesIt) {
    ASSERT_TRUE(OpenFtp());
    ReadSize(100);
    ASSERT_TRUE(worker->StartGet("big.bin", 100));
    ASSERT_TRUE(WaitFor([&] { return worker->IsChunkQueueFull(); }));
    EXPECT_EQ(worker->GetQueuedBytes(), 6000u) << "60 chunks, then the worker waits";
    std::unique_ptr<BYTE[]> chunk;
    EXPECT_EQ(worker->PopChunk(chunk), 100u);
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_ReadFile") == 61; }));
    EXPECT_FALSE(worker->IsTransferDone());
    worker.reset();  // the worker waits on the full queue: the data event wakes it
    EXPECT_EQ(Calls("FTPOBEX_CancelIo"), 1u);
    EXPECT_EQ(Calls("FTPOBEX_CloseSession"), 1u);
}

TEST_F(SessionWorker, AnAbortedPutIsCancelledAndKeepsItsResult) {
    ASSERT_TRUE(OpenFtp());
    ASSERT_TRUE(worker->StartPut("up.bin", 8, 4));
    auto chunk = Bytes(4);
    ASSERT_TRUE(worker->QueueData(chunk, 4));
    ASSERT_TRUE(WaitFor([&] { return Calls("FTPOBEX_WriteFile") == 1; }));
    Script("FTPOBEX_CancelIo", obex_dll_internal_error);
    worker->Abort();
    ASSERT_TRUE(WaitFor([&] { return worker->IsTransferDone(); }));
    EXPECT_EQ(Calls("FTPOBEX_CancelIo"), 1u);
    EXPECT_EQ(worker->GetResult(), 0u) << "the last completed step's";
    EXPECT_TRUE(worker->IsAborted());

    // A write error ends a put with the chunk back at the head.
    Script("FTPOBEX_WriteFile", obex_dll_remote_close);
    ASSERT_TRUE(worker->StartPut("up.bin", 4, 4));
    chunk = Bytes(4);
    ASSERT_TRUE(worker->QueueData(chunk, 4));
    ASSERT_TRUE(WaitFor([&] { return worker->IsTransferDone(); }));
    EXPECT_EQ(worker->GetResult(), static_cast<DWORD>(obex_dll_remote_close));
    EXPECT_EQ(worker->GetQueuedBytes(), 4u);
}

TEST_F(SessionWorker, AClosedPushCancelsNothingAndClosesTheObjectAndSession) {
    ASSERT_TRUE(worker->OpenPushSession(CObexBtAddress(), "OBEX Object Push"));
    ASSERT_TRUE(worker->StartPush("text/x-vcard", "me.vcf", 4, 4));
    ASSERT_TRUE(WaitFor([&] { return Calls("PUSHOBEX_CreateObjectW") == 1; }));
    worker->Close();
    ASSERT_TRUE(WaitFor([&] { return !worker->IsOpen(); }));
    EXPECT_EQ(Calls("PUSHOBEX_CancelObject"), 0u);
    EXPECT_EQ(Calls("PUSHOBEX_CloseObject"), 1u);
    EXPECT_EQ(Calls("PUSHOBEX_CloseSession"), 1u);

    // A whole push: the data, then its end.
    ASSERT_TRUE(worker->OpenPushSession(CObexBtAddress(), "OBEX Object Push"));
    ASSERT_TRUE(worker->StartPush("text/x-vcard", "me.vcf", 8, 4));
    for (int i = 0; i < 2; ++i) {
        auto chunk = Bytes(4);
        ASSERT_TRUE(worker->QueueData(chunk, 4));
    }
    ASSERT_TRUE(worker->EndData());
    ASSERT_TRUE(WaitFor([&] { return worker->IsTransferDone(); }));
    EXPECT_EQ(Calls("PUSHOBEX_WriteObject"), 2u);
    EXPECT_EQ(worker->GetResult(), 0u);
}

// The object goes as it is closed: a close the peer does not answer, or refuses, is the
// transfer's failure, not a success.
TEST_F(SessionWorker, AnObjectWhoseCloseFailsEndsWithThatError) {
    struct Case {
        bool push;
        const char* close;
    };
    for (const Case c : {Case{true, "PUSHOBEX_CloseObject"}, Case{false, "FTPOBEX_CloseHandle"}}) {
        SCOPED_TRACE(c.close);
        ASSERT_TRUE(c.push ? worker->OpenPushSession(CObexBtAddress(), "OBEX Object Push") : OpenFtp());
        Script(c.close, obex_dll_remote_close);
        ASSERT_TRUE(c.push ? worker->StartPush("image/jpeg", "b c.jpg", 4, 4) : worker->StartPut("up.bin", 4, 4));
        auto chunk = Bytes(4);
        ASSERT_TRUE(worker->QueueData(chunk, 4));
        ASSERT_TRUE(worker->EndData());
        ASSERT_TRUE(WaitFor([&] { return worker->IsTransferDone(); }));
        EXPECT_EQ(worker->GetResult(), static_cast<DWORD>(obex_dll_remote_close));
        worker->CloseAndWait();
    }
}

TEST_F(SessionWorker, ALongListingWithASlowReaderDeliversEachEntryOnce) {
    ASSERT_TRUE(OpenFtp());
    ScriptAfter("FTPOBEX_FindNextFileW", 2499, obex_dll_eof);
    ASSERT_TRUE(worker->StartList("*"));
    DWORD taken = 0;
    WIN32_FIND_DATAA entry{};
    ASSERT_TRUE(WaitFor([&] {
        while (worker->PopListEntry(entry)) {
            ++taken;
        }
        return worker->IsListDone() && worker->GetListEntryCount() == 0;
    }));
    EXPECT_EQ(taken, 2500u);
    EXPECT_EQ(Calls("FTPOBEX_FindNextFileW"), 2500u);
    EXPECT_EQ(worker->GetResult(), static_cast<DWORD>(obex_dll_eof)) << "the result that ended the listing";
}

}  // namespace
