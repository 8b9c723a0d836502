// The service status view against a scripted service end: the service's and the profiles' states,
// the connections as listed (also with what a remote device may call itself), the refresh timer,
// and the view's picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "obex/frontend/FrontendDoc.h"
#include "obex/frontend/FrontendUi.h"
#include "obex/frontend/ServerView.h"
#include "obex/frontend/tests/scripted_service.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/resources.h"
#include "platform/ui/screen.h"
#include "platform/ui/tests/gdi_test_support.h"

namespace {

using obexfe::test::OpenDoc;
using obexfe::test::Pump;
using obexfe::test::ScriptedService;

using StatusDoc = OpenDoc<CZeqObexFrontendServerDoc, CZeqObexFrontendServerView>;

constexpr int kList = 1006;

// A top-level window for the form to live in.
class Host {
public:
    Host() {
        EXPECT_TRUE(m_window.CreateEx(0, "Static", "host", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr));
    }
    CWnd m_window;
};

std::string ViewText(HWND window, int id) {
    char text[256] = {};
    ::GetDlgItemTextA(window, id, text, sizeof text);
    return text;
}

std::string Cell(HWND list, int row, int column) {
    std::string text(4096, '\0');
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = static_cast<int>(text.size());
    text.resize(static_cast<size_t>(::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row),
                                                   reinterpret_cast<LPARAM>(&item))));
    return text;
}

int Image(HWND list, int row) {
    LVITEMA item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    ::SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
}

ObexConnectionRecord Connection(ObexConnectionKind kind, std::string name, ObexBdAddr address = {},
                                int64_t time = 0) {
    ObexConnectionRecord r;
    r.m_kind = kind;
    r.m_name.NewString(name.c_str());
    r.m_address = address;
    r.m_time = time;
    return r;
}

int RowCount(HWND list) {
    return static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
}

// The service's status and connections as the view should take them.
void Tell(ScriptedService& service, const StatusDoc& doc, const std::vector<ObexConnectionRecord>& connections) {
    ObexStatusRecord status;
    status.m_engineLoaded = false;
    status.m_pushServer = OBEX_PROFILE_ACTIVE;
    status.m_pushClient = OBEX_PROFILE_OFF;
    status.m_ftpServer = OBEX_PROFILE_IDLE;
    status.m_ftpClient = OBEX_PROFILE_OFF;
    service.Tell(doc.Client(), OBEXNOTE_STATUS, &status);
    for (const ObexConnectionRecord& connection : connections) {
        service.Tell(doc.Client(), OBEXNOTE_CONNECTION, &connection);
    }
    const ObexConnectionRecord end = Connection(OBEX_CONNECTION_LOCAL, "");
    service.Tell(doc.Client(), OBEXNOTE_CONNECTION, &end);
}

TEST(ServerView, ShowsTheServiceTheProfilesAndTheConnectionsAsListed) {
    Host host;
    auto service = std::make_unique<ScriptedService>();
    StatusDoc doc(&host.m_window);
    const HWND form = doc.view->GetSafeHwnd();
    const HWND list = ::GetDlgItem(form, kList);
    ASSERT_TRUE(list);
    EXPECT_NE(doc.view->m_timer, 0u);
    ASSERT_TRUE(Pump([&] { return doc.Client() != 0; }));

    const std::string longName(2000, 'N');
    const std::string hostile = "%s%n\x1b[2J\ttab";
    Tell(*service, doc,
         {Connection(OBEX_CONNECTION_PUSH_SERVER, "phone", {0x5F, 0x4E, 0x3D, 0x2C, 0x1B, 0x0A}),
          Connection(static_cast<ObexConnectionKind>(7), "ghost"),
          Connection(OBEX_CONNECTION_FTP_CLIENT, hostile), Connection(OBEX_CONNECTION_FTP_SERVER, longName),
          Connection(OBEX_CONNECTION_PUSH_CLIENT, "")});
    ASSERT_TRUE(Pump([&] { return RowCount(list) == 4 && ViewText(form, 1007) == LoadText(150); }));
    EXPECT_EQ(ViewText(form, 1008), LoadText(156));  // connected, but no engine
    const std::vector<std::string> profiles{ViewText(form, 1001), ViewText(form, 1002),
                                            ViewText(form, 1003), ViewText(form, 1004)};
    EXPECT_EQ(profiles, (std::vector<std::string>{LoadText(133), LoadText(134), LoadText(133), LoadText(134)}));
    struct Row {
        const char* kind;
        std::string address, name;
        int image;
    };
    const Row rows[] = {{"PUSH", "0A:1B:2C:3D:4E:5F", "phone", 0},
                        {"FTP", "", hostile, 1},
                        {"FTP", "", longName, 0},
                        {"PUSH", "", "", 1}};
    for (int r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(Cell(list, r, 0), rows[r].kind);
        EXPECT_EQ(Cell(list, r, 1), rows[r].address);
        EXPECT_EQ(Cell(list, r, 2), rows[r].name);
        EXPECT_EQ(Cell(list, r, 3), "");  // start not known
        EXPECT_EQ(Image(list, r), rows[r].image);
    }
    ::RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);

    // The timer of the first update goes with its first tick.
    EXPECT_TRUE(Pump([&] { return doc.view->m_timer == 0; }));

    service.reset();  // the service stops: stopped, no controller, no connections
    ASSERT_TRUE(Pump([&] { return ViewText(form, 1007) == LoadText(154) && RowCount(list) == 0; }));
    EXPECT_EQ(ViewText(form, 1008), "");
}

TEST(ServerView, ConnectionsLookAsTheyShould) {
    const char* zone = std::getenv("TZ");
    const std::string oldZone = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    {
        Host host;
        ScriptedService service;
        StatusDoc doc(&host.m_window);
        ASSERT_TRUE(Pump([&] { return doc.Client() != 0; }));
        constexpr int64_t kStart = 1'072'958'400;  // 2004-01-01 12:00 UTC
        Tell(service, doc,
             {Connection(OBEX_CONNECTION_PUSH_SERVER, "Telefon", {1, 2, 3, 4, 5, 6}, kStart),
              Connection(OBEX_CONNECTION_FTP_CLIENT, zeq::ui::AnsiOfUtf8("Notebook im Büro"), {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF},
                         kStart + 3725)});
        const HWND form = doc.view->GetSafeHwnd();
        ASSERT_TRUE(Pump([&] { return RowCount(::GetDlgItem(form, kList)) == 2; }));
        EXPECT_FALSE(Cell(::GetDlgItem(form, kList), 0, 3).empty());
        ::RedrawWindow(form, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        const zeq::ui::test::TempFolder folder;
        const std::string shot = (folder.Path() / "status.png").string();
        ASSERT_TRUE(zeq::ui::SaveWindowPng(form, shot));
        zeq::ui::test::ExpectGolden(shot, "status_view.png", 60);
    }
    if (zone) {
        ::setenv("TZ", oldZone.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
}

}  // namespace
