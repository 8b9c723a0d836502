// The rows of the client's lists: the search result read from its record (names within their
// fields), its profile description, order and colours as the list paints them, and its reactions;
// the PAN row's texts and font; the plain row of three texts.
#include <algorithm>
#include <cstring>
#include <string>

#include "client/ListItems.h"
#include "client/core/DataPool.h"
#include "client/tests/list_view_fixture.h"
#include "client/tests/snapshot.h"
#include "platform/ui/scripted_ui.h"
#include "platform/ui/wingdi.h"

namespace client_test {
namespace {

using zeq::ui::test::PumpPending;

constexpr int kOkId = IDOK;

// A null text becomes an empty string, because a std::string must not be built from a null
// pointer.
std::string Text(UiTextId id) {
    LPCSTR text = DataPool().GetText(id);
    return text != nullptr ? text : "";
}

// Copies the text into the field, without a terminator when it fills the field.
template <size_t N>
void Fill(char (&field)[N], const char* text) {
    // Shorter texts get no terminator from here either; they end properly only because Record
    // zeroes the whole record first.
    std::memcpy(field, text, std::min(std::strlen(text), N));
}

// A record of a found device with its profile entries {profile index, entry name}.
DeviceSearchRecord Record(const char* name, std::initializer_list<std::pair<uint32_t, const char*>> profiles = {}) {
    // The zeroing also ends the profile table: the entry after the last one filled keeps profileId
    // 0. Callers must pass no more entries than the record has places, since the loop does not
    // check.
    DeviceSearchRecord record{};
    Fill(record.name, name);
    int i = 0;
    for (const auto& [id, entry] : profiles) {
        record.profiles[i].profileId = id;
        Fill(record.profiles[i].name, entry);
        ++i;
    }
    return record;
}

class ListItemsTest : public ListViewFixture {
protected:
    // The base SetUp has to run first, as the dialog and the list it provides are used right
    // after. The OK button is created without WS_VISIBLE, so it can be enabled and disabled
    // without showing up in painted images.
    void SetUp() override {
        ListViewFixture::SetUp();
        // For a child window the menu parameter carries the control id, here IDOK, by which the
        // dialog's OK button is found.
        m_ok = Keep(CreateWindowExA(0, "Button", "OK", WS_CHILD, 0, 0, 10, 10, m_dialog,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kOkId)), nullptr, nullptr));
        Wrap(std::make_unique<CListViewCtrl>(m_list));
    }

    // The row is in the list before the caller fills it in, so tests that look at pixels must
    // force a repaint afterwards.
    template <class Row>
    Row* Add() {
        auto* row = new Row(m_wrapper.get());
        m_wrapper->AddItem(row);
        return row;
    }
    // The three flags are set after the record is read, so nothing SetFromRecord does can override
    // the values a test asks for.
    CListItemAdapter* AddSearchRow(const char* name, DWORD verified, DWORD offers, DWORD highlight = 1) {
        auto* row = Add<CListItemAdapter>();
        const DeviceSearchRecord record = Record(name);
        row->SetFromRecord(&record);
        row->m_verified = verified;
        row->m_offersProfile = offers;
        row->m_highlight = highlight;
        return row;
    }

    // Whether the painted row shows a pixel of exactly the colour (a glyph's stem).
    bool RowShows(int index, COLORREF colour) {
        // Invalidating and updating paints the list at once; without this the pixels read below
        // could still show the state before the last change.
        InvalidateRect(m_list, nullptr, TRUE);
        UpdateWindow(m_list);
        RECT row{};
        // LVM_GETITEMRECT reads from left which part of the row is wanted, then overwrites the
        // rectangle with the answer.
        row.left = LVIR_BOUNDS;
        SendMessageA(m_list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&row));
        HDC dc = GetDC(m_list);
        bool found = false;
        for (int y = row.top; y < row.bottom && !found; ++y) {
            for (int x = row.left; x < row.right && !found; ++x) {
                // The match is exact, so blended pixels at a glyph's edges do not count; one
                // full-coloured pixel is enough and ends both loops.
                found = GetPixel(dc, x, y) == colour;
            }
        }
        ReleaseDC(m_list, dc);
        return found;
    }

    HWND m_ok = nullptr;
};

TEST_F(ListItemsTest, ASearchRowReadsItsRecordWithinItsFields) {
    CListItemAdapter row(m_wrapper.get());
    // A UTF-8 name becomes ANSI.
    DeviceSearchRecord record = Record("Zo\xC3\xAB's phone", {{1, "ISDN"}, {3, "Network"}, {12, "Other"}});
    record.classOfDevice = 0x200;
    // Distinct numbers show where each value lands: value1 and value2 go to the 32-bit fields,
    // value3 to the first and value5 to the third of the 16-bit fields.
    record.value1 = 7;
    record.value2 = 8;
    record.value3 = 9;
    record.value4 = 10;
    record.value5 = 11;
    ASSERT_TRUE(row.SetFromRecord(&record));
    EXPECT_STREQ(row.GetText(1), "Zo\xEB's phone");
    // m_profiles holds the device name at this point, not a profile list; the profile names are in
    // column 2.
    EXPECT_STREQ(row.m_profiles.GetBuffer(), "Zo\xEB's phone");
    EXPECT_EQ(row.m_recordValue32[0], 7U);
    EXPECT_EQ(row.m_recordValue32[1], 8U);
    EXPECT_EQ(row.m_recordValue16[0], 9);
    EXPECT_EQ(row.m_recordValue16[2], 11);
    EXPECT_EQ(row.m_classOfDevice, 0U) << "the search dialog sets the row's class";
    EXPECT_STREQ(row.GetText(2), "CIP,PAN") << "profile 12 has no mask bit";
    EXPECT_STREQ(row.GetText(4), "");

    // A name that fills its field ends at the field's end, not in the values behind it.
    std::memset(record.name, 'N', sizeof record.name);
    // These four bytes are all 'A', with no zero among them, so a read past the full name field
    // would pick up extra letters and fail the length-exact comparison.
    record.value1 = 0x41414141;
    ASSERT_TRUE(row.SetFromRecord(&record));
    EXPECT_EQ(std::string(row.GetText(1)), std::string(sizeof record.name, 'N'));

    // A blank name is the unknown device's.
    const DeviceSearchRecord blank = Record(" \t ");
    ASSERT_TRUE(row.SetFromRecord(&blank));
    EXPECT_EQ(row.GetText(1), Text(148));
    EXPECT_FALSE(row.SetFromRecord(nullptr));
}

// The description walks the record's table up to its first profileId of 0. A profile with a known
// name is shown by that name, another by its number, as 12 here.
TEST_F(ListItemsTest, ADescriptionHasALinePerProfileEntry) {
    CListItemAdapter row(m_wrapper.get());
    DeviceSearchRecord record = Record("x", {{3, "Network"}, {12, "Caf\xC3\xA9"}, {13, ""}});
    std::memset(record.profiles[2].name, 'E', sizeof record.profiles[2].name);  // no terminator
    record.profiles[3].profileId = 0;
    record.profiles[4].profileId = 1;  // behind the end of the table
    ASSERT_TRUE(row.SetFromRecord(&record));
    // The old content must be replaced, not appended to: it does not appear in the expected text.
    CStr description("old text");
    ASSERT_TRUE(row.Describe(&description));
    // The first line starts with one tab and the following lines with three. Entry names are
    // converted to ANSI as device names are, and a name without terminator stops after the 52
    // characters of its field.
    EXPECT_EQ(std::string(description.GetBuffer()),
              "\tPAN\t\t- Network\n\t\t\t12\t\t- Caf\xE9\n\t\t\tOBEX-PUSH\t\t- " + std::string(52, 'E') + "\n");

    int index = -1;
    // The index is the position in the record's table, so the third entry, 13, gives 2.
    EXPECT_TRUE(row.FindProfile(13, &index));
    EXPECT_EQ(index, 2);
    EXPECT_FALSE(row.FindProfile(1, &index)) << "the table ends at its first 0";
    // The 0 that ends the table is not a profile that can be found.
    EXPECT_FALSE(row.FindProfile(0, &index));
}

TEST_F(ListItemsTest, SearchRowsOrderByNameAddressAndByWhatTheyOffer) {
    CListItemAdapter a(m_wrapper.get());
    CListItemAdapter b(m_wrapper.get());
    a.m_name = "alpha";
    b.m_name = "ALPHA";
    a.m_address = "00:11";
    b.m_address = "00:22";
    // Names compare without regard to case, so "alpha" and "ALPHA" are equal in column 1, while
    // column 3 orders by address.
    EXPECT_EQ(a.Compare(&b, 1), 0);
    EXPECT_LT(a.Compare(&b, 3), 0);
    EXPECT_EQ(a.Compare(&b, 2), 0);
    // A row that offers the profile comes before one that does not. Among two that offer it, the
    // one without highlight comes first: 1,0 against 1,1 gives -1. If neither offers it, the
    // highlight makes no difference, as the last case shows.
    const struct {
        DWORD offersA, highlightA, offersB, highlightB;
        int order;  // sign of a against b
    } cases[] = {
        {1, 1, 0, 0, -1}, {0, 0, 1, 1, 1}, {1, 0, 1, 1, -1}, {1, 1, 1, 0, 1}, {1, 1, 1, 1, 0}, {0, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        a.m_offersProfile = c.offersA;
        a.m_highlight = c.highlightA;
        b.m_offersProfile = c.offersB;
        b.m_highlight = c.highlightB;
        // Column -1 asks for this order by flags instead of by a column's text.
        const int order = a.Compare(&b, -1);
        // Reduces the result to -1, 0 or 1, as only the sign of a comparison counts, not its size.
        EXPECT_EQ((order > 0) - (order < 0), c.order)
            << c.offersA << c.highlightA << " against " << c.offersB << c.highlightB;
    }
}

// With highlight set, the two other flags pick the colour: verified and offering, verified only,
// or not verified. The last row has the same flags as the first except for the highlight, so a
// difference between them comes from that alone.
TEST_F(ListItemsTest, SearchRowsArePaintedInTheColourOfWhatIsKnown) {
    AddSearchRow("Offers", 1, 1);
    AddSearchRow("Verified", 1, 0);
    AddSearchRow("Unverified", 0, 0);
    AddSearchRow("Plain", 1, 1, 0);
    const COLORREF offers = RGB(0x96, 0x4B, 0x96);
    EXPECT_TRUE(RowShows(0, offers));
    EXPECT_TRUE(RowShows(1, RGB(0xC0, 0xC0, 0xC0)));
    EXPECT_TRUE(RowShows(2, RGB(0, 0, 0xFF)));
    EXPECT_FALSE(RowShows(3, offers)) << "a row without highlight draws as the list does";
    EXPECT_TRUE(RowShows(3, GetSysColor(COLOR_WINDOWTEXT)));
}

TEST_F(ListItemsTest, AListOfColouredRowsMatchesItsGoldenImage) {
    const struct {
        const char* name;
        const char* address;
        DWORD verified, offers, highlight;
        uint32_t profile;
    } rows[] = {
        {"Kestrel Desktop", "00:0A:3A:10:20:30", 1, 1, 1, 3},
        {"Pocket Phone", "00:0A:3A:10:20:31", 1, 0, 1, 2},
        {"Unverified Printer", "00:0A:3A:10:20:32", 0, 0, 1, 11},
        {"Headset", "00:0A:3A:10:20:33", 1, 1, 0, 7},
    };
    for (const auto& r : rows) {
        auto* row = Add<CListItemAdapter>();
        const DeviceSearchRecord record = Record(r.name, {{r.profile, "entry"}});
        row->SetFromRecord(&record);
        // The address is set directly, because Record fills in only the name and the profiles.
        row->m_address = r.address;
        row->m_verified = r.verified;
        row->m_offersProfile = r.offers;
        row->m_highlight = r.highlight;
    }
    // By the flag order tested above, Headset, which offers the profile without highlight, belongs
    // before Kestrel Desktop, which has both flags. The image therefore depends on that order as
    // well as on the colours.
    m_wrapper->Sort(-1);
    // The whole dialog is invalidated, since the image is taken of the dialog and not just of the
    // list.
    InvalidateRect(m_dialog, nullptr, TRUE);
    UpdateWindow(m_dialog);
    ExpectWindowMatchesGolden(m_dialog, "search_list.png", 60);
}

TEST_F(ListItemsTest, TheOkButtonIsForASelectedVerifiedRowThatOffersTheProfile) {
    const struct {
        DWORD verified, offers;
        BOOL selected, enabled;
    } cases[] = {{1, 1, TRUE, TRUE}, {1, 1, FALSE, FALSE}, {0, 1, TRUE, FALSE}, {1, 0, TRUE, FALSE}};
    for (const auto& c : cases) {
        AddSearchRow("row", c.verified, c.offers);
        // The button starts in the opposite of the expected state, so a selection that does
        // nothing cannot pass.
        EnableWindow(m_ok, !c.enabled);
        // Rows pile up over the rounds, so the one just added is the last.
        m_wrapper->SelectItem(m_wrapper->GetItemCount() - 1);
        // The unselected case first selects the row, which should enable the button, and then
        // clears the selection, which must disable it again.
        if (!c.selected) {
            m_wrapper->SelectAll(FALSE);
        }
        EXPECT_EQ(IsWindowEnabled(m_ok), c.enabled) << c.verified << c.offers << c.selected;
        // Clears the selection so that the next round starts with no row selected.
        m_wrapper->SelectAll(FALSE);
    }
}

TEST_F(ListItemsTest, ADoubleClickTakesARowThatOffersTheProfileAndAsksAboutOthers) {
    CListItemAdapter* offers = AddSearchRow("offers", 1, 1);
    CListItemAdapter* other = AddSearchRow("other", 1, 0);
    // Enabled beforehand so that the check for a disabled button further down proves a change.
    EnableWindow(m_ok, TRUE);
    NMITEMACTIVATE activation{};
    offers->OnDblClick(&activation);
    other->OnDblClick(&activation);
    const auto log = zeq::ui::test::Recorder::Get().Log();
    std::vector<UINT> got;
    for (const auto& r : log) {
        // The recorder logs other traffic as well; only the two messages a double click may send
        // to the dialog are kept, in the order they came.
        if (r.window == m_dialog && (r.message == WM_COMMAND || r.message == CListItemAdapter::kDblClickWithoutProfile)) {
            got.push_back(r.message);
            if (r.message == WM_COMMAND) {
                EXPECT_EQ(LOWORD(r.wParam), IDOK);
            }
        }
    }
    // Comparing the whole list proves that each double click sent exactly one of the two messages:
    // the offering row acts as OK, the other one asks.
    EXPECT_EQ(got, (std::vector<UINT>{WM_COMMAND, CListItemAdapter::kDblClickWithoutProfile}));
    EXPECT_FALSE(IsWindowEnabled(m_ok));

    // A click in the fifth column asks the dialog about the row.
    activation.iSubItem = CListItem::kClickColumn;
    // Both clicks return 1, so the return value does not tell them apart; only the recorded
    // message does.
    EXPECT_EQ(other->OnClick(&activation), 1);
    activation.iSubItem = 1;
    EXPECT_EQ(other->OnClick(&activation), 1);
    int asked = 0;
    // The log is read again from its start, with the double clicks still in it. The final count of
    // 1 therefore also shows that they did not send this message.
    for (const auto& r : zeq::ui::test::Recorder::Get().Log()) {
        if (r.window == m_dialog && r.message == CListItem::kClickInColumn) {
            EXPECT_EQ(r.lParam, reinterpret_cast<LPARAM>(other));
            ++asked;
        }
    }
    EXPECT_EQ(asked, 1);
}

// A PAN row that shows its font.
class PanRow : public CPanListItem {
public:
    using CPanListItem::CPanListItem;
    HFONT Font() const { return m_font; }
};

// Names compare without regard to case, MAC addresses by their text, and a column the row does not
// know, such as 5, finds the rows equal.
TEST_F(ListItemsTest, PanRowsTellTheirTextsAndDrawTheLocalComputerBold) {
    PanRow row(m_wrapper.get());
    row.m_name = "KESTREL";
    row.m_mac = "00:0A:0B:0C:0D:0E";
    row.m_ip = "192.168.0.2";
    PanRow other(m_wrapper.get());
    other.m_name = "kestrel";
    other.m_mac = "00:0A:0B:0C:0D:0F";
    other.m_ip = "-";
    EXPECT_STREQ(row.GetText(3), "192.168.0.2");
    EXPECT_STREQ(row.GetText(0), "");
    EXPECT_EQ(row.Compare(&other, 1), 0);
    EXPECT_LT(row.Compare(&other, 2), 0);
    EXPECT_EQ(row.Compare(&other, 5), 0);

    HDC dc = CreateCompatibleDC(nullptr);
    // A COLORREF holds blue in its high byte, so 0xFF0000 is blue. Only that colour is expected to
    // bring the bold font; black has to stay below FW_BOLD.
    for (const COLORREF colour : {COLORREF{0xFF0000}, COLORREF{0x000000}}) {
        PanRow painted(m_wrapper.get());
        painted.m_colour = colour;
        NMLVCUSTOMDRAW draw{};
        draw.nmcd.hdc = dc;
        EXPECT_EQ(painted.OnCustomDraw(&draw), 1);
        EXPECT_EQ(draw.clrText, colour);
        LOGFONTA font{};
        // The font has to exist once OnCustomDraw has run; its weight is then read back through
        // GetObjectA.
        ASSERT_NE(painted.Font(), nullptr);
        GetObjectA(painted.Font(), sizeof font, &font);
        EXPECT_EQ(font.lfWeight >= FW_BOLD, colour == 0xFF0000);
    }
    DeleteDC(dc);
}

TEST_F(ListItemsTest, APanEntryMatchesNoCurrentValueWhileNoneIsSet) {
    PanStatusEntry entry{};
    entry.inUse = 1;
    std::strcpy(entry.name, "PEER");
    PanRow row(m_wrapper.get());
    for (const DWORD peer : {DWORD{0}, DWORD{0xC0A80002}}) {
        entry.ipv4 = peer;
        ASSERT_TRUE(row.SetEntry(&entry, 0xC0A80001, 0xFFFFFF00));
        EXPECT_EQ(row.m_proxyMatch, 0U) << peer;
        EXPECT_EQ(row.m_connectMatch, 0U) << peer;
    }
    EXPECT_EQ(row.m_entry.ipv4, 0xC0A80002U);
    EXPECT_EQ(row.m_localIp, 0xC0A80001U);
    EXPECT_EQ(row.m_localMask, 0xFFFFFF00U);
    EXPECT_FALSE(row.SetEntry(nullptr, 0, 0));
}

TEST_F(ListItemsTest, AProfileRowKeepsThreeTextsInTheOrderAdded) {
    CProfileListItem row(m_wrapper.get());
    // One null text is enough for the whole call to be refused.
    EXPECT_FALSE(row.SetTexts("a", nullptr, "c"));
    const std::string longText(300, 'L');
    ASSERT_TRUE(row.SetTexts("first", longText.c_str(), "third"));
    EXPECT_STREQ(row.GetText(1), "first");
    // A longer text is cut, not refused: 300 characters come back as 254.
    EXPECT_EQ(std::string(row.GetText(2)), std::string(254, 'L'));
    EXPECT_STREQ(row.GetText(3), "third");
    // Columns outside 1 to 3 give an empty text rather than null.
    EXPECT_STREQ(row.GetText(0), "");
    EXPECT_STREQ(row.GetText(4), "");
    // Even a row compared with itself gives 1 here, unlike the search and PAN rows, where equal
    // content gives 0.
    EXPECT_EQ(row.Compare(&row, 1), 1);
    HDC dc = CreateCompatibleDC(nullptr);
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.hdc = dc;
    // Preset to a colour that is not black, so the black checked below must come from
    // OnCustomDraw.
    draw.clrText = 0x123456;
    EXPECT_EQ(row.OnCustomDraw(&draw), CDRF_DODEFAULT);
    EXPECT_EQ(draw.clrText, RGB(0, 0, 0));
    DeleteDC(dc);
    // These handlers have to cope with a null activation.
    EXPECT_EQ(row.OnClick(nullptr), 1);
    EXPECT_EQ(row.OnDblClick(nullptr), 1);
    EXPECT_EQ(row.OnRClick(nullptr), 0);
}

// The menu a row's right click shows, as "text:command" entries, "~" before a disabled one and
// "-" for a separator; the menu is scripted to be closed without a choice.
std::vector<std::string> ShownMenu(CListItem& row) {
    // The script has to be in place before the right click, so that the popup is answered from it
    // instead of waiting for a user.
    zeq::ui::ScriptedUi script;
    script.Answer(zeq::ui::ModalKind::PopupMenu, 0);
    row.OnRClick(nullptr);
    const auto calls = script.Calls();
    // An ASSERT cannot be used in a function that returns a value, so the test goes on after a
    // failure here; the loop below guards against an empty call list for that reason.
    EXPECT_EQ(calls.size(), 1U);
    std::vector<std::string> shown;
    for (const zeq::ui::MenuRecord& entry : calls.empty() ? std::vector<zeq::ui::MenuRecord>{} : calls[0].menu) {
        if (entry.flags & MF_SEPARATOR) {
            shown.emplace_back("-");
            continue;
        }
        // Both flags must be set for an entry to count as disabled; one that is only grayed would
        // be listed without the "~".
        const bool disabled = (entry.flags & (MF_GRAYED | MF_DISABLED)) == (MF_GRAYED | MF_DISABLED);
        shown.push_back((disabled ? "~" : "") + entry.text + ":" + std::to_string(entry.id));
    }
    return shown;
}

// Builds an expected entry in the same form as ShownMenu, so a change to the format has to be made
// in both.
std::string Entry(UiTextId text, UINT command, bool enabled) {
    return (enabled ? "" : "~") + Text(text) + ":" + std::to_string(command);
}

// The row is already verified, yet its single menu entry stays enabled. The button is enabled
// first, so its final state shows that opening the menu disabled it.
TEST_F(ListItemsTest, ASearchRowsMenuOffersTheVerificationWithOkDisabled) {
    CListItemAdapter* row = AddSearchRow("row", 1, 1);
    EnableWindow(m_ok, TRUE);
    EXPECT_EQ(ShownMenu(*row), std::vector<std::string>{Entry(158, CListItemAdapter::kRowMenuCommand, true)});
    EXPECT_FALSE(IsWindowEnabled(m_ok));
}

TEST_F(ListItemsTest, ThePanRowMenuFollowsThePeerItsFlagsAndTheLocalAddress) {
    constexpr DWORD kPeer = 0xC0A80002;
    constexpr DWORD kLocal = 0xC0A80001;
    // The short names are copied into the row below: c is the peer's address, p and q are
    // stateFlag[1] and stateFlag[0], m1 and m2 the proxy and access matches, ip the local address.
    // A match changes text 208 to 209, or 210 to 211, but only with a local address: the last case
    // has m1 set and still expects 208, disabled.
    const struct {
        DWORD c, p, q, m1, m2, ip;
        UiTextId proxy;
        bool proxyOn;
        UiTextId access;
        bool accessOn;
        const char* why;
    } cases[] = {
        {0, 0, 0, 0, 0, 0, 208, false, 210, false, "nothing known"},
        {kPeer, 1, 1, 0, 0, kLocal, 208, true, 210, true, "a peer that offers both"},
        {kPeer, 1, 1, 1, 1, kLocal, 209, true, 211, true, "both through this peer already"},
        {kLocal, 1, 1, 0, 0, kLocal, 208, true, 210, false, "the peer is this computer itself"},
        {kPeer, 1, 1, 0, 0, 0, 208, false, 210, false, "no local address"},
        {kPeer, 0x10000, 1, 0, 0, kLocal, 208, false, 210, true, "only the low half of the flag at +36 counts"},
        {0, 1, 0, 1, 0, kLocal, 209, true, 210, false, "a proxy to withdraw needs no peer address"},
        {0, 0, 1, 0, 1, kLocal, 208, false, 211, true, "an access to withdraw needs no peer address"},
        {kPeer, 1, 0, 1, 0, 0, 208, false, 210, false, "nothing to withdraw without a local address"},
    };
    for (const auto& c : cases) {
        // A fresh row for each case keeps flags of the previous one from leaking in.
        CPanListItem row(m_wrapper.get());
        row.m_entry.ipv4 = c.c;
        row.m_entry.stateFlag[1] = c.p;
        row.m_entry.stateFlag[0] = c.q;
        row.m_proxyMatch = c.m1;
        row.m_connectMatch = c.m2;
        row.m_localIp = c.ip;
        // The last two entries depend on the peer address alone. They stay enabled without a local
        // address, and even when the peer is this computer.
        const bool peer = c.c != 0;
        // The whole menu is compared, so the order of the entries and the place of the separator
        // are checked too.
        EXPECT_EQ(ShownMenu(row), (std::vector<std::string>{
                                      Entry(c.proxy, CPanListItem::kProxyCommand, c.proxyOn),
                                      Entry(c.access, CPanListItem::kInternetAccessCommand, c.accessOn),
                                      "-",
                                      Entry(212, CPanListItem::kConnectCommand, peer),
                                      Entry(213, CPanListItem::kTestCommand, peer),
                                  }))
            << c.why;
    }
}

}  // namespace
}  // namespace client_test
