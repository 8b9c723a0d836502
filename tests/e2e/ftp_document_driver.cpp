#include "tests/e2e/ftp_document_driver.h"

#include "obex/frontend/FtpDoc.h"
#include "obex/frontend/tests/dialog_driver.h"
#include "obex/frontend/tests/scripted_service.h"
#include "platform/base/machine.h"
#include "platform/mfc/module_state.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/scripted_ui.h"
#include "platform/win32/dll.h"

namespace zeq::e2e::test {

// The program object with the program's texts and dialog templates and the common controls, as
// the program sets them up, then the document with its hidden notify view.
struct FtpDocumentDriver::Parts {
    Parts(const std::string& password, const std::string& localFolder) {
        AfxWinInit(::GetModuleHandleA(nullptr), nullptr, nullptr, 0);
        const HMODULE resources = ::LoadLibraryExA("ZeqObex", nullptr, LOAD_LIBRARY_AS_DATAFILE);
        EXPECT_NE(resources, nullptr) << "no ZeqObex.res beside the test";
        AfxSetResourceHandle(resources);
        app.SetRegistryKey("Zeq");
        const INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
        ::InitCommonControlsEx(&controls);
        ui.OnUnscripted([this](const zeq::ui::ModalCall& call) { unanswered.push_back(call.text); });
        app.WriteProfileString("FtpClient", "LocalDir", localFolder.c_str());
        app.WriteProfileInt("FtpClient", "IdRequest", 0);  // the remembered password, no question
        opened = std::make_unique<obexfe::test::OpenDoc<CZeqObexFrontendFtpDoc>>();
        opened->doc->StorePassword(password, true);
    }
    CZeqObexFrontendFtpDoc& Doc() const { return *opened->doc; }

    CZeqObexFrontendApp app;
    zeq::ui::ScriptedUi ui;
    obexfe::test::SmallDialogDriver dialogs;
    std::vector<std::string> unanswered;
    std::unique_ptr<obexfe::test::OpenDoc<CZeqObexFrontendFtpDoc>> opened;
};

namespace {

FtpPane PaneOf(FtpDocumentDriver::Pane pane) {
    return pane == FtpDocumentDriver::Pane::Local ? PANE_LOCAL : PANE_REMOTE;
}

// Pumps the thread's messages until the condition holds, `seconds` at most.
bool PumpFtpUntil(const std::function<bool()>& condition, int seconds) {
    for (int waited = 0; waited < seconds; waited += 30) {
        if (obexfe::test::Pump(condition)) {
            return true;
        }
    }
    return false;
}

}  // namespace

FtpDocumentDriver::FtpDocumentDriver(const std::filesystem::path& root, const std::string& password,
                                     const std::string& localFolder) {
    SetMachineRoot(root);
    m_parts = std::make_unique<Parts>(password, localFolder);
}

FtpDocumentDriver::~FtpDocumentDriver() = default;

bool FtpDocumentDriver::AwaitIdle(int seconds) {
    const CZeqObexFrontendFtpDoc& doc = m_parts->Doc();
    return PumpFtpUntil(
        [&] {
            return doc.m_session && doc.m_kind == KIND_NONE && doc.m_state == FTP_IDLE &&
                   doc.m_remote.HasEntries();
        },
        seconds);
}

void FtpDocumentDriver::Transfer(Pane from, const std::vector<std::string>& names, bool move) {
    m_parts->ui.Answer(zeq::ui::ModalKind::Dialog, IDYES, "1");  // the transfer question: always transfer
    m_parts->Doc().TransferEntries(PaneOf(from), names, move);
}

void FtpDocumentDriver::Delete(Pane pane, const std::vector<std::string>& names) {
    m_parts->ui.Answer(zeq::ui::ModalKind::MessageBox, IDYES);  // the delete question
    m_parts->Doc().DeleteEntries(PaneOf(pane), names);
}

void FtpDocumentDriver::CreateRemoteFolder(const std::string& name) { m_parts->Doc().CreateFolder(PANE_REMOTE, name); }

bool FtpDocumentDriver::EndSession(int seconds) {
    m_parts->Doc().OnEndConnection();
    return PumpFtpUntil([&] { return !m_parts->Doc().m_session; }, seconds);
}

std::string FtpDocumentDriver::LocalPath() const { return m_parts->Doc().m_local.GetPath(); }
std::string FtpDocumentDriver::RemotePath() const { return m_parts->Doc().m_remote.GetPath(); }
bool FtpDocumentDriver::RemoteLists(const std::string& name) const { return m_parts->Doc().m_remote.IndexOf(name) >= 0; }
std::vector<std::string> FtpDocumentDriver::Unanswered() const { return m_parts->unanswered; }

std::string FtpDocumentDriver::State() const {
    const CZeqObexFrontendFtpDoc& doc = m_parts->Doc();
    return "session " + std::to_string(doc.m_session) + " state " + std::to_string(doc.m_state) + " kind " +
           std::to_string(doc.m_kind);
}

}  // namespace zeq::e2e::test
