// Fax and DTMF of the CIP core's emulation through the simulated access point, whose far end is
// spandsp: a fax terminal receiving or sending, a DTMF terminal decoding and sending digits. The
// line runs on the access point's clock, 10 ms a step, the core and the access point carried
// between the steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "drivers/cip/CipCore.h"
#include "drivers/cip/CipEmulation.h"
#include "drivers/cip/fax/fax_engine.h"
#include "drivers/cip/tests/cip_core_fixture.h"
#include "drivers/cip/fax/tests/fax_pages.h"
#include "drivers/cip/fax/tests/sff_document.h"
#include "drivers/cip/fax/tests/tiff_peer.h"
#include "sim/accesspoint/spandsp_terminals.h"

namespace zeq::cip::test {
namespace {

using accesspoint::AccessPoint;
using accesspoint::TerminalKind;
using Kinds = std::vector<std::pair<UCHAR, UCHAR>>;

constexpr USHORT kApp = 1;

class CipFaxTest : public CipCoreTest {
protected:
    // The line runs until the predicate holds, at most `seconds` of line time.
    template <class Done>
    bool RunLine(AccessPoint& ap, int seconds, Done done) {
        for (int step = 0; step < seconds * 100; ++step) {
            if (done()) {
                return true;
            }
            ap.Advance(10);
            Pump(ap);
            AnswerIndications(ap);
        }
        return done();
    }
    // The application takes each DATA_B3_IND's data and answers it; m_acceptB3 takes the B3
    // connection offered to it.
    void AnswerIndications(AccessPoint& ap) {
        for (; m_answered < Frame().delivered.size(); ++m_answered) {
            const Bytes ind = Frame().delivered[m_answered];
            const USHORT applId = zeq::ReadLe16(&ind[2]);
            if (applId == m_acceptB3 && ind[5] == kCapi20Ind &&
                (ind[4] == kCapi20ConnectB3 || ind[4] == kCapi20ConnectB3Active)) {
                AppSends(ap, applId, ind[4], kCapi20Resp, zeq::ReadLe32(&ind[8]));
            }
            if (ind[4] != kCapi20DataB3 || ind[5] != kCapi20Ind) {
                continue;
            }
            const auto* block = static_cast<const UCHAR*>(zeq::ResolveHandle(zeq::ReadLe32(&ind[12])));
            ASSERT_NE(block, nullptr);
            m_received.insert(m_received.end(), block, block + zeq::ReadLe16(&ind[16]));
            m_blockEnds.push_back(m_received.size());
            const USHORT handle = zeq::ReadLe16(&ind[18]);
            AppSends(ap, applId, kCapi20DataB3, kCapi20Resp, zeq::ReadLe32(&ind[8]),
                     [handle](CapiMessageState& s) { s.dataHandle = handle; });
        }
    }
    static bool GotFor(USHORT applId, UCHAR command, UCHAR subcommand) {
        return LastDeliveredOf(applId, command, subcommand)[4] == command;
    }
    bool Got(UCHAR command, UCHAR subcommand) const {
        for (const Bytes& m : Frame().delivered) {
            if (m[4] == command && m[5] == subcommand) {
                return true;
            }
        }
        return false;
    }
    size_t Count(UCHAR command, UCHAR subcommand) const {
        size_t n = 0;
        for (const Bytes& m : Frame().delivered) {
            n += m[4] == command && m[5] == subcommand ? 1 : 0;
        }
        return n;
    }
    // The application's call to the number up to its connected PLCI.
    ULONG Call(AccessPoint& ap, const char* number, const CapiFill& protocols) {
        AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall(number, protocols));
        const ULONG plci = zeq::ReadLe32(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf)[8]);
        AppSends(ap, kApp, kCapi20ConnectActive, kCapi20Resp, plci);
        return plci;
    }
    // The fax NCPI of the message: rate, options, format, pages.
    static std::vector<USHORT> Ncpi(const Bytes& message, size_t at) {
        std::vector<USHORT> words;
        for (size_t i = 0; i < 4; ++i) {
            words.push_back(zeq::ReadLe16(&message[at + 1 + 2 * i]));
        }
        return words;
    }

    // The frame's "QueryExit": 1 refuses the stop.
    static ULONG QueryExit() {
        const ULONG handle = Post(CipMailbox::kStack, 4);
        Run();
        return Frame().results[0][handle];
    }

    // The application's document in blocks of 2048, at most seven of them unconfirmed, as the
    // line takes them; false when it did not take them all within two minutes.
    bool SendDocument(AccessPoint& ap, ULONG ncci, const Bytes& document, std::vector<Bytes>& blocks,
                      std::vector<uint32_t>& handles) {
        for (size_t at = 0; at < document.size(); at += 2048) {
            blocks.emplace_back(document.begin() + static_cast<long>(at),
                                document.begin() + static_cast<long>(std::min(document.size(), at + 2048)));
        }
        size_t sent = 0;
        return RunLine(ap, 120, [&] {
            while (sent < blocks.size() && sent - Count(kCapi20DataB3, kCapi20Conf) < 7) {
                handles.push_back(zeq::RegisterAddress(blocks[sent].data()));
                AppSends(ap, kApp, kCapi20DataB3, kCapi20Req, ncci, [&](CapiMessageState& s) {
                    s.data = handles.back();
                    s.dataLength = static_cast<uint16_t>(blocks[sent].size());
                    s.dataHandle = static_cast<uint16_t>(sent);
                });
                ++sent;
            }
            return sent == blocks.size();
        });
    }

    void ExpectProtocolsAtTheAccessPoint(bool apDoesFax);
    void FaxTwoPagesToSpandsp(accesspoint::FaxTerminalOptions options, USHORT rate);
    void FaxTwoPagesTo(AccessPoint& ap, const char* number, const accesspoint::FaxTerminal& terminal,
                       const std::string& receiveFile, USHORT rate);

    fax::testing::TempFolder m_folder;
    USHORT m_acceptB3 = 0;
    size_t m_answered = 0;
    Bytes m_received;
    std::vector<size_t> m_blockEnds;  // where each DATA_B3_IND's data ended in m_received
};

// Where the SFF document's page headers and its end record start.
std::vector<size_t> SffPageRecords(const Bytes& sff) {
    std::vector<size_t> starts;
    size_t at = sff.size() >= 12 ? zeq::ReadLe16(&sff[10]) : sff.size();
    while (at + 1 < sff.size()) {
        const UCHAR type = sff[at];
        if (type == 254) {
            starts.push_back(at);
            at += 2 + sff[at + 1];
        } else if (type == 0) {
            at += 3 + (at + 2 < sff.size() ? zeq::ReadLe16(&sff[at + 1]) : 0);
        } else if (type <= 216) {
            at += 1 + type;
        } else if (type == 255) {
            at += 2 + (sff[at + 1] == 0 ? 0 : sff[at + 1]);
        } else {
            ++at;
        }
    }
    return starts;
}

void ExpectPages(const std::vector<fax::testing::Page>& got, const std::vector<fax::testing::Page>& sent) {
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(got[i].rows, sent[i].rows) << "page " << i;
        EXPECT_TRUE(got[i].bits == sent[i].bits) << "page " << i;
    }
}

// The application faxes two pages to spandsp's terminal answering with the options; the fax ran
// at the rate.
void CipFaxTest::FaxTwoPagesToSpandsp(accesspoint::FaxTerminalOptions options, USHORT rate) {
    options.receiveFile = (m_folder.path() / "received.tif").string();
    auto terminal = std::make_shared<accesspoint::FaxTerminal>(options);
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"300", {TerminalKind::kLine, "", terminal}}}});
    UpWithApplications(ap, {kApp});
    FaxTwoPagesTo(ap, "300", *terminal, options.receiveFile, rate);
}

// The application faxes two pages to the spandsp terminal at the number, which writes them to
// the file; the fax ran at the rate.
void CipFaxTest::FaxTwoPagesTo(AccessPoint& ap, const char* number, const accesspoint::FaxTerminal& terminal,
                               const std::string& receiveFile, USHORT rate) {
    using namespace fax::testing;
    const std::vector<Page> pages = {DitherPage(40), HalftonePage(30)};
    const Bytes document = WriteSffDocument({{pages[0], false}, {pages[1], true}});
    const ULONG plci = Call(ap, number, FaxProtocols());
    AppSends(ap, kApp, kCapi20ConnectB3, kCapi20Req, plci);
    const Bytes conf = LastDeliveredOf(kApp, kCapi20ConnectB3, kCapi20Conf);
    ASSERT_EQ(zeq::ReadLe16(&conf[12]), 0);
    const ULONG ncci = zeq::ReadLe32(&conf[8]);
    ASSERT_TRUE(RunLine(ap, 30, [&] { return Got(kCapi20ConnectB3Active, kCapi20Ind); }))
        << terminal.Describe();
    AppSends(ap, kApp, kCapi20ConnectB3Active, kCapi20Resp, ncci);
    std::vector<Bytes> blocks;
    std::vector<uint32_t> handles;
    ASSERT_TRUE(SendDocument(ap, ncci, document, blocks, handles));
    EXPECT_EQ(QueryExit(), 1u) << "the controller must not stop during a fax";
    AppSends(ap, kApp, kCapi20DisconnectB3, kCapi20Req, ncci);
    EXPECT_EQ(zeq::ReadLe16(&LastDeliveredOf(kApp, kCapi20DisconnectB3, kCapi20Conf)[12]), 0);
    ASSERT_TRUE(RunLine(ap, 120, [&] { return Got(kCapi20DisconnectB3, kCapi20Ind) && terminal.PhaseE() >= 0; }))
        << terminal.Describe();
    for (uint32_t handle : handles) {
        zeq::ReleaseHandle(handle);
    }
    const Bytes ind = LastDeliveredOf(kApp, kCapi20DisconnectB3, kCapi20Ind);
    EXPECT_EQ(zeq::ReadLe16(&ind[12]), 0) << "a good fax ends with reason 0";
    EXPECT_EQ(Ncpi(ind, 14)[0], rate);
    EXPECT_EQ(Ncpi(ind, 14)[3], 2) << "pages";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&ind[24]), ind[23]), "+49 30 9999");
    EXPECT_EQ(Count(kCapi20DataB3, kCapi20Conf), blocks.size());
    EXPECT_EQ(terminal.PhaseE(), T30_ERR_OK) << terminal.Describe();
    EXPECT_EQ(terminal.Pages(), 2);
    ExpectPages(ReadTiffPages(receiveFile), pages);
    AppSends(ap, kApp, kCapi20DisconnectB3, kCapi20Resp, ncci);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Req, plci);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Resp, plci);
    EXPECT_EQ(ap.Calls(), 0u);
    EXPECT_FALSE(Cip_AnyConnectionBusy());
    EXPECT_EQ(QueryExit(), 0u);
}

TEST_F(CipFaxTest, AnApplicationFaxesTwoPagesToSpandspThroughTheAccessPoint) {
    FaxTwoPagesToSpandsp({.compressions = T30_SUPPORT_T4_1D_COMPRESSION}, 14400);
}

// The fax channel the first call let go is torn down and serves the next call (the lowest free
// channel is taken): the pump must not pass a reused channel by.
TEST_F(CipFaxTest, AChannelTornDownAfterAFaxServesTheNextFax) {
    accesspoint::FaxTerminalOptions first{.compressions = T30_SUPPORT_T4_1D_COMPRESSION};
    first.receiveFile = (m_folder.path() / "first.tif").string();
    accesspoint::FaxTerminalOptions second = first;
    second.receiveFile = (m_folder.path() / "second.tif").string();
    auto firstTerminal = std::make_shared<accesspoint::FaxTerminal>(first);
    auto secondTerminal = std::make_shared<accesspoint::FaxTerminal>(second);
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"300", {TerminalKind::kLine, "", firstTerminal}},
                                                      {"301", {TerminalKind::kLine, "", secondTerminal}}}});
    UpWithApplications(ap, {kApp});
    FaxTwoPagesTo(ap, "300", *firstTerminal, first.receiveFile, 14400);
    ASSERT_TRUE(RunLine(ap, 10, [] { return fax::Fax_Context(0) == nullptr; })) << "channel 0 torn down";
    Frame().delivered.clear();
    FaxTwoPagesTo(ap, "301", *secondTerminal, second.receiveFile, 14400);
}

// Without error correction, spandsp held to each of its modems in turn.
class CipFaxModemTest : public CipFaxTest, public ::testing::WithParamInterface<std::pair<int, USHORT>> {};

TEST_P(CipFaxModemTest, AnApplicationFaxesSpandspOnTheModem) {
    FaxTwoPagesToSpandsp(
        {.ecm = false, .modems = GetParam().first, .compressions = T30_SUPPORT_T4_1D_COMPRESSION},
        GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Modems, CipFaxModemTest,
                         ::testing::Values(std::pair{T30_SUPPORT_V27TER, USHORT{4800}},
                                           std::pair{T30_SUPPORT_V29, USHORT{9600}},
                                           std::pair{T30_SUPPORT_V17, USHORT{14400}}));

TEST_F(CipFaxTest, SpandspFaxesTwoPagesToAnApplicationThroughTheAccessPoint) {
    using namespace fax::testing;
    const std::vector<Page> pages = {DitherPage(40), HalftonePage(30)};
    accesspoint::FaxTerminalOptions options;
    options.calling = true;
    options.sendFile = (m_folder.path() / "sent.tif").string();
    options.ecm = true;
    WriteTiff(options.sendFile, pages, true);
    auto terminal = std::make_shared<accesspoint::FaxTerminal>(options);
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"300", {TerminalKind::kLine, "", terminal}},
                                                      {"302", {TerminalKind::kEcho, "", nullptr}}}});
    UpWithApplications(ap, {kApp});
    AppSends(ap, kApp, kCapi20Listen, kCapi20Req, 1, [](CapiMessageState& s) { s.cipMask = 1; });
    ASSERT_TRUE(ap.Call("300", "100"));
    Pump(ap);
    const ULONG plci = zeq::ReadLe32(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Ind)[8]);
    AppSends(ap, kApp, kCapi20Connect, kCapi20Resp, plci, FaxProtocols());
    AppSends(ap, kApp, kCapi20ConnectActive, kCapi20Resp, plci);
    // The B3 connection is offered once the sender's first DCS came.
    ASSERT_TRUE(RunLine(ap, 30, [&] { return Got(kCapi20ConnectB3, kCapi20Ind); })) << terminal->Describe();
    const Bytes offer = LastDeliveredOf(kApp, kCapi20ConnectB3, kCapi20Ind);
    const ULONG ncci = zeq::ReadLe32(&offer[8]);
    AppSends(ap, kApp, kCapi20ConnectB3, kCapi20Resp, ncci);
    ASSERT_TRUE(Got(kCapi20ConnectB3Active, kCapi20Ind));
    AppSends(ap, kApp, kCapi20ConnectB3Active, kCapi20Resp, ncci);
    ASSERT_TRUE(RunLine(ap, 120, [&] { return Got(kCapi20DisconnectB3, kCapi20Ind) && terminal->PhaseE() >= 0; }))
        << terminal->Describe();
    const Bytes ind = LastDeliveredOf(kApp, kCapi20DisconnectB3, kCapi20Ind);
    EXPECT_EQ(zeq::ReadLe16(&ind[12]), 0);
    const std::vector<USHORT> ncpi = Ncpi(ind, 14);
    EXPECT_EQ(ncpi[0], 14400) << "spandsp's fastest modem";
    EXPECT_EQ(ncpi[1] & 1, 1) << "fine";
    EXPECT_EQ(ncpi[3], 2) << "pages";
    EXPECT_EQ(terminal->PhaseE(), T30_ERR_OK) << terminal->Describe();
    ExpectPages(SfftobmpPages(m_folder.path(), m_received), pages);
    // Each page reached the application as it ended, not with the next page or the call's end.
    const std::vector<size_t> records = SffPageRecords(m_received);
    ASSERT_EQ(records.size(), 3u) << "two page headers and the document end";
    for (size_t page = 1; page + 1 < records.size(); ++page) {
        EXPECT_NE(std::find(m_blockEnds.begin(), m_blockEnds.end(), records[page]), m_blockEnds.end())
            << "page " << page << " ended inside a block";
    }
    AppSends(ap, kApp, kCapi20DisconnectB3, kCapi20Resp, ncci);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Req, plci);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Resp, plci);
    EXPECT_FALSE(Cip_AnyConnectionBusy());
    // The application's next call, a fax of its own, connects as usual.
    const size_t connected = Count(kCapi20ConnectActive, kCapi20Ind);
    AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("302", FaxProtocols()));
    EXPECT_EQ(zeq::ReadLe16(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf)[12]), 0);
    EXPECT_EQ(Count(kCapi20ConnectActive, kCapi20Ind), connected + 1);
}

// Two applications of the machine fax each other through the access point's loop: a fax channel
// each, the access point's two B channels the line between them.
TEST_F(CipFaxTest, TwoApplicationsFaxEachOtherThroughTheAccessPointsLoop) {
    using namespace fax::testing;
    constexpr USHORT kReceiver = 2;
    const std::vector<Page> pages = {DitherPage(40), HalftonePage(30)};
    const Bytes document = WriteSffDocument({{pages[0], false}, {pages[1], true}});
    AccessPoint ap(accesspoint::Options{.controllers = 1});
    UpWithApplications(ap, {kApp, kReceiver});
    AppSends(ap, kReceiver, kCapi20Listen, kCapi20Req, 1, [](CapiMessageState& s) { s.cipMask = 1; });
    AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("101", FaxProtocols()));
    const ULONG callerPlci = zeq::ReadLe32(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf)[8]);
    ASSERT_TRUE(GotFor(kReceiver, kCapi20Connect, kCapi20Ind));
    const ULONG listenerPlci = zeq::ReadLe32(&LastDeliveredOf(kReceiver, kCapi20Connect, kCapi20Ind)[8]);
    AppSends(ap, kReceiver, kCapi20Connect, kCapi20Resp, listenerPlci, FaxProtocols());
    ASSERT_TRUE(GotFor(kApp, kCapi20ConnectActive, kCapi20Ind));
    ASSERT_TRUE(GotFor(kReceiver, kCapi20ConnectActive, kCapi20Ind));
    AppSends(ap, kApp, kCapi20ConnectActive, kCapi20Resp, callerPlci);
    AppSends(ap, kReceiver, kCapi20ConnectActive, kCapi20Resp, listenerPlci);
    AppSends(ap, kApp, kCapi20ConnectB3, kCapi20Req, callerPlci);
    const Bytes conf = LastDeliveredOf(kApp, kCapi20ConnectB3, kCapi20Conf);
    ASSERT_EQ(zeq::ReadLe16(&conf[12]), 0);
    const ULONG ncci = zeq::ReadLe32(&conf[8]);
    // The receiver takes the B3 connection it is offered once the caller's first DCS came.
    m_acceptB3 = kReceiver;
    ASSERT_TRUE(RunLine(ap, 30, [&] { return GotFor(kApp, kCapi20ConnectB3Active, kCapi20Ind); }));
    AppSends(ap, kApp, kCapi20ConnectB3Active, kCapi20Resp, ncci);
    std::vector<Bytes> blocks;
    std::vector<uint32_t> handles;
    ASSERT_TRUE(SendDocument(ap, ncci, document, blocks, handles));
    AppSends(ap, kApp, kCapi20DisconnectB3, kCapi20Req, ncci);
    ASSERT_TRUE(RunLine(ap, 120, [&] {
        return GotFor(kApp, kCapi20DisconnectB3, kCapi20Ind) && GotFor(kReceiver, kCapi20DisconnectB3, kCapi20Ind);
    }));
    for (uint32_t handle : handles) {
        zeq::ReleaseHandle(handle);
    }
    for (const USHORT applId : {kApp, kReceiver}) {
        const Bytes ind = LastDeliveredOf(applId, kCapi20DisconnectB3, kCapi20Ind);
        EXPECT_EQ(zeq::ReadLe16(&ind[12]), 0) << "application " << applId;
        EXPECT_EQ(Ncpi(ind, 14)[0], 64000) << "our engines' own mode, application " << applId;
        EXPECT_EQ(Ncpi(ind, 14)[3], 2) << "pages, application " << applId;
    }
    ExpectPages(SfftobmpPages(m_folder.path(), m_received), pages);
    AppSends(ap, kApp, kCapi20DisconnectB3, kCapi20Resp, ncci);
    const ULONG receiverNcci = zeq::ReadLe32(&LastDeliveredOf(kReceiver, kCapi20ConnectB3, kCapi20Ind)[8]);
    EXPECT_NE(receiverNcci, 0u);
    AppSends(ap, kReceiver, kCapi20DisconnectB3, kCapi20Resp, receiverNcci);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Req, callerPlci);
    ASSERT_TRUE(RunLine(ap, 5, [&] { return GotFor(kReceiver, kCapi20Disconnect, kCapi20Ind); }));
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Resp, callerPlci);
    AppSends(ap, kReceiver, kCapi20Disconnect, kCapi20Resp, listenerPlci);
    EXPECT_EQ(ap.Calls(), 0u);
    EXPECT_FALSE(Cip_AnyConnectionBusy());
}


// ---- the emulation's decisions

// The CONNECT_REQ the core sent the access point last, parsed.
CapiMessageState SentConnectReq(const std::vector<Bytes>& payloads, Bytes& keep) {
    for (auto it = payloads.rbegin(); it != payloads.rend(); ++it) {
        if ((*it)[4] == kCapi20Connect && (*it)[5] == kCapi20Req) {
            keep = *it;
            break;
        }
    }
    CapiMessageState m{};
    if (!keep.empty()) {
        Capi20_ParseMessage(&m, keep.data());
    }
    return m;
}

// The B protocols of the fax CONNECT_REQ as the access point gets it.
void CipFaxTest::ExpectProtocolsAtTheAccessPoint(bool apDoesFax) {
    AccessPoint ap(accesspoint::Options{.controllers = 1, .fax = apDoesFax,
                                        .terminals = {{"200", {TerminalKind::kSilent, "", nullptr}}}});
    UpWithApplications(ap, {kApp});
    AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("200", FaxProtocols(5)));
    Bytes keep;
    const CapiMessageState m = SentConnectReq(Payloads(), keep);
    ASSERT_FALSE(keep.empty());
    EXPECT_EQ(m.b1Protocol, apDoesFax ? 4 : 1);
    EXPECT_EQ(m.b2Protocol, apDoesFax ? 4 : 1);
    EXPECT_EQ(m.b3Protocol, apDoesFax ? 5 : 0);
    EXPECT_EQ(m.b3Configuration != nullptr && m.b3Configuration[0] != 0, apDoesFax);
}

TEST_F(CipFaxTest, AFaxCallReachesTheAccessPointTransparent) {
    ExpectProtocolsAtTheAccessPoint(false);
}

TEST_F(CipFaxTest, AFaxCallPassesUnchangedToAnAccessPointThatDoesFax) {
    ExpectProtocolsAtTheAccessPoint(true);
}

TEST_F(CipFaxTest, FaxSettingsTheEngineCannotServeAreRefusedAtTheRequest) {
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"200", {TerminalKind::kSilent, "", nullptr}}}});
    UpWithApplications(ap, {kApp});
    const UCHAR rate12000[] = {4, 0xE0, 0x2E, 0, 0};
    const UCHAR shortB1[] = {2, 0x80, 0x25};
    const UCHAR badFormat[] = {6, 0, 0, 9, 0, 0, 0};
    Bytes longIdent(71, 'A');  // options, format, an identifier of 65 bytes
    longIdent[0] = 70;
    std::fill_n(&longIdent[1], 4, 0);
    longIdent[5] = 65;
    const struct {
        const char* name;
        const UCHAR* b1;
        const UCHAR* b3;
        USHORT info;
    } cases[] = {
        {"a maximum rate of 12000", rate12000, nullptr, 0x3004},
        {"a B1 configuration of two bytes", shortB1, nullptr, 0x3004},
        {"data format 9", nullptr, badFormat, 0x3006},
        {"a station identifier of 65 bytes", nullptr, longIdent.data(), 0x3006},
    };
    for (const auto& c : cases) {
        AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("200", [&](CapiMessageState& s) {
                     FaxProtocols()(s);
                     s.b1Configuration = c.b1;
                     s.b3Configuration = c.b3 != nullptr ? c.b3 : s.b3Configuration;
                 }));
        EXPECT_EQ(zeq::ReadLe16(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf)[12]), c.info) << c.name;
        EXPECT_FALSE(Cip_AnyConnectionBusy()) << c.name;
    }
    EXPECT_EQ(ap.Calls(), 0u);
}

TEST_F(CipFaxTest, AnApplicationWithSmallBlocksGetsItsFaxCallEndedHere) {
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"200", {TerminalKind::kSilent, "", nullptr}}}});
    BringUp();
    Pump(ap);
    Frame().limits[kApp] = {8, 512};
    Post(CipMailbox::kAppl, 1, kApp);
    Run();
    Pump(ap);
    AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("200", FaxProtocols()));
    const Bytes conf = LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf);
    const Bytes ind = LastDeliveredOf(kApp, kCapi20Disconnect, kCapi20Ind);
    EXPECT_EQ(zeq::ReadLe16(&conf[12]), 0);
    EXPECT_EQ(zeq::ReadLe16(&ind[12]), 0x3303);
    EXPECT_EQ(zeq::ReadLe32(&ind[8]), zeq::ReadLe32(&conf[8]));
    EXPECT_EQ(ap.Calls(), 0u);
    AppSends(ap, kApp, kCapi20Disconnect, kCapi20Resp, zeq::ReadLe32(&ind[8]));
    EXPECT_FALSE(Cip_AnyConnectionBusy());
}

TEST_F(CipFaxTest, AFaxFindingBothChannelsTakenIsRefused) {
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"200", {TerminalKind::kEcho, "", nullptr}}}});
    UpWithApplications(ap, {kApp});
    // Two other connections hold the channels (the line has only two B channels of its own).
    for (ULONG channel : {0u, 1u}) {
        CipConnection& other = Cip_Core().connections[kCipConnections - 1 - channel];
        other.state = other.apState = 16;
        other.faxState = 3;
        other.faxChannel = kCipNoFaxChannel;
        Cip_AssignChannel(other);
        ASSERT_EQ(other.faxChannel, channel);
    }
    const ULONG plci = Call(ap, "200", FaxProtocols());
    AppSends(ap, kApp, kCapi20ConnectB3, kCapi20Req, plci);
    EXPECT_EQ(zeq::ReadLe16(&LastDeliveredOf(kApp, kCapi20ConnectB3, kCapi20Conf)[12]), 0x2006);
    for (ULONG channel : {0u, 1u}) {
        Cip_ResetRecord(Cip_Core().connections[kCipConnections - 1 - channel]);
    }
}

// ---- DTMF

// A DTMF FACILITY_REQ's parameter: function, tone and gap durations, digits.
CapiFill Dtmf(USHORT function, const std::string& digits = {}) {
    return [function, digits](CapiMessageState& s) {
        static Bytes parameter;
        parameter = {0, 0, 0, 40, 0, 40, 0, static_cast<UCHAR>(digits.size())};
        zeq::WriteLe16(&parameter[1], function);
        parameter.insert(parameter.end(), digits.begin(), digits.end());
        parameter.push_back(0);  // DTMF characteristics
        parameter[0] = static_cast<UCHAR>(parameter.size() - 1);
        s.facilitySelector = 1;
        s.facilityRequestParameter = parameter.data();
    };
}

// The FACILITY_CONF's info and its DTMF information.
std::pair<USHORT, USHORT> DtmfConf(const Bytes& conf) {
    return {zeq::ReadLe16(&conf[12]), conf.size() >= 18 && conf[16] == 2 ? zeq::ReadLe16(&conf[17]) : 0xFFFF};
}

CapiFill Transparent() {
    return [](CapiMessageState& s) {
        s.b1Protocol = 1;
        s.b2Protocol = 1;
        s.b3Protocol = 0;
    };
}

class CipDtmfTest : public CipFaxTest {
protected:
    // A transparent call to the terminal up to its active B3 connection: the NCCI.
    ULONG Connect(AccessPoint& ap) {
        m_plci = Call(ap, "400", Transparent());
        AppSends(ap, kApp, kCapi20ConnectB3, kCapi20Req, m_plci);
        const ULONG ncci = zeq::ReadLe32(&LastDeliveredOf(kApp, kCapi20ConnectB3, kCapi20Conf)[8]);
        AppSends(ap, kApp, kCapi20ConnectB3Active, kCapi20Resp, ncci);
        return ncci;
    }
    std::string Indicated() const {
        std::string digits;
        for (const Bytes& m : Frame().delivered) {
            if (m[4] == kCapi20Facility && m[5] == kCapi20Ind && zeq::ReadLe16(&m[12]) == 1 && m[14] == 1) {
                digits += static_cast<char>(m[15]);
            }
        }
        return digits;
    }
    ULONG m_plci = 0;
};

TEST_F(CipDtmfTest, DigitsGoBothWaysBetweenTheApplicationAndSpandsp) {
    auto terminal = std::make_shared<accesspoint::DtmfTerminal>();
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"400", {TerminalKind::kLine, "", terminal}}}});
    UpWithApplications(ap, {kApp});
    const ULONG ncci = Connect(ap);
    const std::string digits = "0123456789*#ABCD";
    AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ncci, Dtmf(3, digits));
    EXPECT_EQ(DtmfConf(LastDeliveredOf(kApp, kCapi20Facility, kCapi20Conf)), std::make_pair(USHORT{0}, USHORT{0}));
    ASSERT_TRUE(RunLine(ap, 10, [&] { return terminal->Heard().size() >= digits.size(); }));
    EXPECT_EQ(terminal->Heard(), digits);
    // Listening: spandsp's digits come as FACILITY_IND, each once.
    AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ncci, Dtmf(1));
    EXPECT_EQ(DtmfConf(LastDeliveredOf(kApp, kCapi20Facility, kCapi20Conf)).first, 0);
    terminal->Send("159#D");
    ASSERT_TRUE(RunLine(ap, 10, [&] { return Indicated().size() >= 5; })) << Indicated();
    RunLine(ap, 1, [] { return false; });
    EXPECT_EQ(Indicated(), "159#D");
    // Stopped: no more.
    AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ncci, Dtmf(2));
    terminal->Send("7");
    RunLine(ap, 2, [] { return false; });
    EXPECT_EQ(Indicated(), "159#D");
}

TEST_F(CipDtmfTest, SendRequestsAreCheckedAndNeedAnActiveConnection) {
    auto terminal = std::make_shared<accesspoint::DtmfTerminal>();
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"400", {TerminalKind::kLine, "", terminal}},
                                                      {"401", {TerminalKind::kSilent, "", nullptr}}}});
    UpWithApplications(ap, {kApp});
    // A call still ringing has no DTMF yet.
    AppSends(ap, kApp, kCapi20Connect, kCapi20Req, 1, FaxCall("401", Transparent()));
    const ULONG ringing = zeq::ReadLe32(&LastDeliveredOf(kApp, kCapi20Connect, kCapi20Conf)[8]);
    AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ringing, Dtmf(3, "1"));
    EXPECT_EQ(DtmfConf(LastDeliveredOf(kApp, kCapi20Facility, kCapi20Conf)).first, 0x2001);
    const ULONG ncci = Connect(ap);
    const struct {
        const char* digits;
        std::pair<USHORT, USHORT> answer;
    } cases[] = {{"12E", {0, 1}}, {"", {0x2007, 2}}, {"5", {0, 0}}};
    for (const auto& c : cases) {
        AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ncci, Dtmf(3, c.digits));
        EXPECT_EQ(DtmfConf(LastDeliveredOf(kApp, kCapi20Facility, kCapi20Conf)), c.answer) << c.digits;
    }
    ASSERT_TRUE(RunLine(ap, 5, [&] { return !terminal->Heard().empty(); }));
    EXPECT_EQ(terminal->Heard(), "5") << "nothing of the refused requests went out";
}

TEST_F(CipDtmfTest, ACallingToneIsIndicatedAsX) {
    auto terminal = std::make_shared<accesspoint::CallingToneTerminal>();
    AccessPoint ap(accesspoint::Options{.controllers = 1,
                                        .terminals = {{"400", {TerminalKind::kLine, "", terminal}}}});
    UpWithApplications(ap, {kApp});
    const ULONG ncci = Connect(ap);
    AppSends(ap, kApp, kCapi20Facility, kCapi20Req, ncci, Dtmf(1));
    ASSERT_TRUE(RunLine(ap, 12, [&] { return !Indicated().empty(); }));
    EXPECT_EQ(Indicated()[0], 'X');
}

}  // namespace
}  // namespace zeq::cip::test

