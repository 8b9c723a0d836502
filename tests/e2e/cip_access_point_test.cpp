// The CIP controller of one machine and the simulated access point of another: machine A set up
// with the controller (setup-machine --cip), machine B running vaccesspoint; A's stack asks the
// controller's core for the CIP connection to B as the stack service will, and a CAPI
// application on A then sees B's controllers through CAPI2032.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <capiutils.h>

#include "drivers/cip/CapiCodec.h"
#include "drivers/cip/fax/tests/fax_pages.h"
#include "drivers/cip/fax/tests/sff_document.h"
#include "drivers/cip/fax/tests/tiff_peer.h"
#include "drivers/stack/cmtp/tests/cmtp_wire.h"
#include "drivers/stack/tests/two_stacks.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

// The zeqcapitest command line on the machine, each answer awaited `wait` seconds.
std::string CapitestCommand(const Machine& machine, const std::string& arguments, int wait = 10) {
    return std::string(ZEQCAPITEST) + " " + arguments + " --root '" + machine.Root().string() + "' --wait " +
           std::to_string(wait);
}

// zeqcapitest on the machine, to its end.
syshost::test::ProgramOutput Capitest(const Machine& machine, const std::string& arguments, int wait = 10) {
    return syshost::test::RunProgram(CapitestCommand(machine, arguments, wait));
}

// zeqcapitest on the machine, held; its output in NAME.txt of the test's folder.
std::unique_ptr<HeldProgram> HoldCapitest(const Machine& machine, const std::string& arguments, int wait,
                                          const std::filesystem::path& output) {
    return std::make_unique<HeldProgram>(CapitestCommand(machine, arguments, wait), output);
}


// Every message of zeqcapitest's record ('P' or 'G', then the message) decodes in libcapi20 with
// the header, the address and the values our codec reads; how many there were.
size_t ExpectCapiDecodedAlike(const std::filesystem::path& record) {
    const std::vector<char> all = ReadFile(record);
    size_t count = 0;
    for (size_t at = 0; at + 9 <= all.size(); ++count) {
        std::vector<uint8_t> message(all.begin() + static_cast<ptrdiff_t>(at) + 1, all.end());
        const size_t length = message[0] | message[1] << 8;
        if (length < 8 || at + 1 + length > all.size()) {
            ADD_FAILURE() << "a message of " << length << " bytes runs past the record at " << at;
            break;
        }
        message.resize(length);
        at += 1 + length;
        CapiMessageState ours;
        EXPECT_EQ(Capi20_ParseMessage(&ours, message.data()), 0) << "message " << count;
        _cmsg theirs{};
        EXPECT_EQ(capi_message2cmsg(&theirs, message.data()), 0u) << "message " << count;
        SCOPED_TRACE(std::string(capi_cmd2str(ours.command, ours.subcommand)) + " #" + std::to_string(count));
        EXPECT_EQ(theirs.ApplId, ours.applId);
        EXPECT_EQ(theirs.Command, ours.command);
        EXPECT_EQ(theirs.Subcommand, ours.subcommand);
        EXPECT_EQ(theirs.Messagenumber, ours.messageNumber);
        EXPECT_EQ(theirs.adr.adrController, ours.address);
        if (ours.subcommand == kCapi20Conf) {
            EXPECT_EQ(theirs.Info, ours.info);
        }
        if (ours.command == kCapi20DataB3) {
            EXPECT_EQ(theirs.DataHandle, ours.dataHandle);
            if (ours.subcommand == kCapi20Req || ours.subcommand == kCapi20Ind) {
                EXPECT_EQ(theirs.DataLength, ours.dataLength);
            }
        }
        if (ours.command == kCapi20Disconnect && ours.subcommand == kCapi20Ind) {
            EXPECT_EQ(theirs.Reason, ours.reason);
        }
    }
    return count;
}

using Payloads = std::vector<std::vector<uint8_t>>;

// vaccesspoint's record: each payload after its direction byte ('R' received, 'S' sent), one
// CAPI message long, a DATA_B3 request's or indication's data behind it.
void ReadAccessPointRecord(const std::filesystem::path& record, Payloads* received, Payloads* sent) {
    const std::vector<char> all = ReadFile(record);
    const auto byte = [&](size_t at) { return static_cast<uint8_t>(all[at]); };
    for (size_t at = 0; at + 9 <= all.size();) {
        const char direction = all[at++];
        size_t length = byte(at) | byte(at + 1) << 8;
        if (length >= 18 && byte(at + 4) == 0x86 && (byte(at + 5) == 0x80 || byte(at + 5) == 0x82)) {
            length += byte(at + 16) | byte(at + 17) << 8;
        }
        if (length < 8 || at + length > all.size() || (direction != 'R' && direction != 'S')) {
            ADD_FAILURE() << "the record breaks off at " << at;
            return;
        }
        (direction == 'R' ? received : sent)->emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                                                           all.begin() + static_cast<ptrdiff_t>(at + length));
        at += length;
    }
}

// DATA_B3 requests and indications with their Data word cleared: a sender's own handle, which
// means nothing past its machine.
Payloads WithoutDataWords(Payloads payloads) {
    for (std::vector<uint8_t>& p : payloads) {
        if (p.size() >= 22 && p[4] == 0x86 && (p[5] == 0x80 || p[5] == 0x82)) {
            std::fill(p.begin() + 12, p.begin() + 16, 0);
        }
    }
    return payloads;
}

// The CMTP blocks of the capture (PSM 0x1003), each direction reassembled by the test's own
// reader of the segments: what the machine sent and what it received, in order.
void ReadCaptureBlocks(const std::string& capture, Payloads* sent, Payloads* received) {
    stack::test::cmtp::Reassembler out, in;
    for (const auto& f : CleanCaptureFields(capture, {"btl2cap.psm", "hci_h4.direction", "btl2cap.payload"})) {
        if ((f[0] != "0x1003" && f[0] != "4099") || f[2].empty()) {
            continue;
        }
        std::vector<uint8_t> payload;
        for (size_t i = 0; i + 1 < f[2].size(); i += 2) {
            payload.push_back(static_cast<uint8_t>(std::stoi(f[2].substr(i, 2), nullptr, 16)));
        }
        const bool ours = f[1] == "0x00" || f[1] == "0";
        for (std::vector<uint8_t>& block : (ours ? out : in).Feed(payload)) {
            (ours ? sent : received)->push_back(std::move(block));
        }
    }
    EXPECT_EQ(out.Malformed() + in.Malformed(), 0u);
}

class CipAccessPoint : public MachinesOnBus {
protected:
    // B runs vaccesspoint with the options (and a record), A the controller; A's stack asks for
    // the CIP connection to B as the stack service will, and the controller describes B's
    // controllers to CAPI.
    void ConnectMachines(const std::string& accessPointOptions) {
        m_b = std::make_unique<Machine>(m_root / "b", Adapter(stack::test::kAnswererAddressText));
        ASSERT_EQ(m_b->Why(), "");
        m_a = std::make_unique<Machine>(m_root / "a", Adapter(stack::test::kInitiatorAddressText), "--cip");
        ASSERT_EQ(m_a->Why(), "");
        std::string why;
        const std::string addressB = m_b->Address(&why);
        ASSERT_NE(addressB, "") << why;
        // Before the connection CAPI on A has no controller to offer.
        EXPECT_NE(Capitest(*m_a, "info").status, 0);
        // Both machines answer Request PIN with the same PIN; B's adapter answers pages while its
        // management connection holds them on.
        const std::filesystem::path pin = m_root / "pin.txt";
        std::ofstream(pin) << "4711\n";
        std::filesystem::permissions(pin, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string pinFile = " --pin-file '" + pin.string() + "'";
        m_scan = m_b->Hold("--scan 1,0 --hold 300" + pinFile + " manage", "scan");
        ASSERT_TRUE(m_scan->Says("BT_FACILITY_CONF")) << m_scan->Output();
        m_apRecord = m_root / "ap.rec";
        m_ap = m_b->HoldProgram(VACCESSPOINT, accessPointOptions + " --record '" + m_apRecord.string() + "'", "ap");
        ASSERT_TRUE(m_ap->Says("listening for the CIP profile")) << m_ap->Output();
        m_asked = m_a->Hold("--hold 300" + pinFile + " profile-connect 1 " + addressB + " --for 'CIP Profile'",
                            "asked");
        ASSERT_TRUE(m_ap->Says("the CIP controller connected"))
            << m_asked->Output() << m_ap->Output() << m_a->HostOutput();
        // The core describes the access point's controllers, then offers the first.
        for (int attempt = 0; attempt < 60; ++attempt) {
            m_info = Capitest(*m_a, "info");
            if (m_info.status == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ASSERT_EQ(m_info.status, 0) << m_info.text << m_ap->Output() << m_a->HostOutput();
    }
    // Ends the programs and stops both machines.
    void StopMachines() {
        EXPECT_EQ(m_ap->Close(), 0) << m_ap->Output();
        EXPECT_EQ(m_asked->Close(), 0) << m_asked->Output();
        EXPECT_EQ(m_scan->Close(), 0) << m_scan->Output();
        EXPECT_EQ(m_a->Stop(), 0) << m_a->HostOutput();
        EXPECT_EQ(m_b->Stop(), 0) << m_b->HostOutput();
    }

    std::unique_ptr<Machine> m_a, m_b;
    std::unique_ptr<HeldProgram> m_scan, m_ap, m_asked;
    std::filesystem::path m_apRecord;
    syshost::test::ProgramOutput m_info;
};

TEST_P(CipAccessPoint, TheControllerOffersTheAccessPointsControllerOnceConnected) {
    ZEQ_BUS_RUNNING(m_bus);
    ConnectMachines("--controllers 2 --terminal 200=echo --time-scale 4");
    if (HasFatalFailure()) {
        return;
    }
    const Machine& a = *m_a;
    HeldProgram* ap = m_ap.get();
    const std::filesystem::path& apRecord = m_apRecord;
    EXPECT_NE(m_info.text.find("serial number: 0004711"), std::string::npos) << m_info.text;
    // A call to the echo terminal: the file goes out and comes back whole.
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    const std::filesystem::path sent = m_root / "sent.bin", got = m_root / "got.bin";
    std::ofstream(sent, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
    const std::filesystem::path record = m_root / "call.rec";
    const auto call = Capitest(a, "call 200 --send '" + sent.string() + "' --receive '" + got.string() +
                                      "' --expect 10000 --record '" + record.string() + "'");
    EXPECT_EQ(call.status, 0) << call.text << ap->Output();
    EXPECT_NE(call.text.find("sent 10000 bytes"), std::string::npos) << call.text;
    std::ifstream back(got, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(back), {}), data);
    EXPECT_GT(ExpectCapiDecodedAlike(record), 20u);
    // The maker's controller query, answered by the access point through the relay.
    const auto query = Capitest(a, "query");
    EXPECT_EQ(query.status, 0) << query.text;
    EXPECT_NE(query.text.find("bytes of controller information"), std::string::npos) << query.text;
    // The number filter's lists, blocking the echo terminal's numbers (list 0: "20*") and the
    // caller 555 (list 1): the call ends on A with 0x3305 and nothing of it reaches B.
    const std::filesystem::path lists = m_root / "lists.bin";
    const std::vector<uint8_t> body = {1, 0, 5, '2', '0', '*', 0, 0, 2, 0, 0, 2, 0, 0,
                                       1, 0, 5, '5', '5', '5', 0, 0, 2, 0, 0, 2, 0, 0, 1, 0};
    std::ofstream(lists, std::ios::binary).write(reinterpret_cast<const char*>(body.data()),
                                                 static_cast<std::streamsize>(body.size()));
    const auto written = Capitest(a, "lists-write '" + lists.string() + "'");
    EXPECT_EQ(written.status, 0) << written.text;
    const auto connectRequests = [&] {
        Payloads received, sent;
        ReadAccessPointRecord(apRecord, &received, &sent);
        return std::count_if(received.begin(), received.end(),
                             [](const std::vector<uint8_t>& p) { return p[4] == 0x02 && p[5] == 0x80; });
    };
    const auto calls = connectRequests();
    // A monitoring application hears of the blocked number; the lists read back as written.
    auto monitor = HoldCapitest(a, "monitor --hold 60", 10, m_root / "monitor.txt");
    ASSERT_TRUE(monitor->Says("monitoring")) << monitor->Output();
    const auto blocked = Capitest(a, "call 200");
    EXPECT_NE(blocked.text.find("PLCI 0x8101"), std::string::npos) << blocked.text;
    EXPECT_NE(blocked.text.find("reason 0x3305"), std::string::npos) << blocked.text;
    EXPECT_EQ(connectRequests(), calls) << "the blocked call reached the access point";
    EXPECT_TRUE(monitor->Says("blocked: list 0, application ")) << monitor->Output();
    EXPECT_TRUE(monitor->Says("CIP 2, number 200")) << monitor->Output();
    // B's call from the blocked caller: A's listening application never hears of it, the
    // controller answers the access point with Reject 2, the monitor is told.
    auto listener = HoldCapitest(a, "listen", 30, m_root / "listener.txt");
    ASSERT_TRUE(listener->Says("listening on controller 1")) << listener->Output();
    ap->Send("call 555 100\n");
    EXPECT_TRUE(ap->Says("calling 100 from 555")) << ap->Output();
    EXPECT_TRUE(monitor->Says("blocked: list 1, application ")) << monitor->Output();
    const auto rejectedWith2 = [&] {
        Payloads received, sent;
        ReadAccessPointRecord(apRecord, &received, &sent);
        return std::any_of(received.begin(), received.end(), [](const std::vector<uint8_t>& p) {
            return p.size() >= 14 && p[4] == 0x02 && p[5] == 0x83 && p[12] == 2 && p[13] == 0;
        });
    };
    for (int second = 0; second < 30 && !rejectedWith2(); ++second) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_TRUE(rejectedWith2()) << "no CONNECT_RESP with Reject 2 at the access point";
    listener->Stop(SIGTERM);
    EXPECT_EQ(listener->Output().find("call offered"), std::string::npos) << listener->Output();
    monitor->Stop(SIGTERM);
    const auto read = Capitest(a, "lists-read");
    EXPECT_EQ(read.status, 0) << read.text;
    EXPECT_NE(read.text.find("lists: 30 bytes: 01 00 05 32 30 2A"), std::string::npos) << read.text;
    StopMachines();
    // A's capture, read by tshark and the test's own CMTP reader, carries what the access point
    // recorded, message for message, both ways.
    Payloads apReceived, apSent, aSent, aReceived;
    ReadAccessPointRecord(apRecord, &apReceived, &apSent);
    ReadCaptureBlocks(a.Capture(), &aSent, &aReceived);
    EXPECT_GT(apReceived.size(), 20u);
    EXPECT_EQ(WithoutDataWords(aSent), WithoutDataWords(apReceived)) << "what A sent on PSM 0x1003";
    EXPECT_EQ(WithoutDataWords(aReceived), WithoutDataWords(apSent)) << "what A received on PSM 0x1003";
}

// Pages equal row for row; a page may end in up to two more white rows (the tail our coder adds
// to a page coded two-dimensionally).
void ExpectPages(const std::vector<fax::testing::Page>& got, const std::vector<fax::testing::Page>& sent,
                 const std::string& where) {
    ASSERT_EQ(got.size(), sent.size()) << where;
    for (size_t i = 0; i < sent.size(); ++i) {
        ASSERT_GE(got[i].rows, sent[i].rows) << where << ", page " << i;
        ASSERT_LE(got[i].rows, sent[i].rows + 2) << where << ", page " << i;
        const auto end = got[i].bits.begin() + static_cast<ptrdiff_t>(sent[i].bits.size());
        EXPECT_TRUE(std::equal(sent[i].bits.begin(), sent[i].bits.end(), got[i].bits.begin())) << where << ", page " << i;
        EXPECT_TRUE(std::all_of(end, got[i].bits.end(), [](uint8_t octet) { return octet == 0; }))
            << where << ", page " << i << ": the rows past the page are not white";
    }
}

// B's access point has no fax of its own: A's controller runs it on the transparent connection's
// samples, and spandsp's fax terminals at B are the far ends.
TEST_P(CipAccessPoint, FaxesPassBetweenAnApplicationAndSpandspTerminals) {
    ZEQ_BUS_RUNNING(m_bus);
    using namespace fax::testing;
    const std::filesystem::path faxes = m_root / "faxes";
    std::filesystem::create_directories(faxes);
    const std::vector<Page> pages = {DitherPage(60), HalftonePage(40)};
    const std::filesystem::path tiff = m_root / "spandsp.tif", sff = m_root / "ours.sff";
    WriteTiff(tiff, pages, true);
    WriteFile(sff, WriteSffDocument({{pages[0], false}, {pages[1], true}}));
    ConnectMachines("--controllers 1 --terminal 300=fax-receive:'" + faxes.string() + "' --terminal 301=fax-send:'" +
                    tiff.string() + "' --fax-ecm --time-scale 0.5 --line-waits 5000");
    if (HasFatalFailure()) {
        return;
    }
    // A's application faxes the SFF document to spandsp.
    const std::filesystem::path sendRecord = m_root / "fax-send.rec";
    const auto sent = Capitest(*m_a, "fax-send 300 '" + sff.string() + "' --station-id 'ZEQ A' --record '" +
                                         sendRecord.string() + "'", 180);
    EXPECT_EQ(sent.status, 0) << sent.text << m_ap->Output();
    EXPECT_NE(sent.text.find("fax ended: reason 0x0000"), std::string::npos) << sent.text;
    EXPECT_NE(sent.text.find("pages 2, remote station \"+49 30 9999\""), std::string::npos) << sent.text;
    EXPECT_TRUE(m_ap->Says("fax 300: phase E 0 (OK), 2 pages", 30)) << m_ap->Output();
    ExpectPages(ReadTiffPages(faxes / "fax-1.tif"), pages, "spandsp's TIFF");
    EXPECT_GT(ExpectCapiDecodedAlike(sendRecord), 10u);
    // spandsp calls A's listening application and faxes the TIFF document.
    const std::filesystem::path received = m_root / "received.sff", receiveRecord = m_root / "fax-receive.rec";
    auto receiver = HoldCapitest(*m_a, "fax-receive '" + received.string() + "' --record '" +
                                           receiveRecord.string() + "'", 180, m_root / "fax-receive.txt");
    ASSERT_TRUE(receiver->Says("listening on controller 1")) << receiver->Output();
    m_ap->Send("call 301 100\n");
    EXPECT_TRUE(receiver->Says("call ended", 240)) << receiver->Output() << m_ap->Output();
    EXPECT_EQ(receiver->Close(), 0) << receiver->Output();
    EXPECT_NE(receiver->Output().find("fax ended: reason 0x0000"), std::string::npos) << receiver->Output();
    EXPECT_TRUE(m_ap->Says("fax 301: phase E 0 (OK), 2 pages", 30)) << m_ap->Output();
    ExpectPages(SfftobmpPages(m_root / "sfftobmp", fax::testing::ReadFile(received)), pages, "sfftobmp");
    EXPECT_GT(ExpectCapiDecodedAlike(receiveRecord), 10u);
    StopMachines();
}

// Without error correction, spandsp held to its slowest modem: A's application faxes it at 4800.
TEST_P(CipAccessPoint, AFaxWithoutErrorCorrectionPassesOnV27ter) {
    ZEQ_BUS_RUNNING(m_bus);
    using namespace fax::testing;
    const std::filesystem::path faxes = m_root / "faxes", sff = m_root / "ours.sff";
    std::filesystem::create_directories(faxes);
    const std::vector<Page> pages = {DitherPage(60), HalftonePage(40)};
    WriteFile(sff, WriteSffDocument({{pages[0], false}, {pages[1], true}}));
    ConnectMachines("--controllers 1 --terminal 300=fax-receive:'" + faxes.string() +
                    "' --fax-modems v27ter --time-scale 0.5 --line-waits 5000");
    if (HasFatalFailure()) {
        return;
    }
    const auto sent = Capitest(*m_a, "fax-send 300 '" + sff.string() + "'", 180);
    EXPECT_EQ(sent.status, 0) << sent.text << m_ap->Output();
    EXPECT_NE(sent.text.find("fax ended: reason 0x0000, rate 4800"), std::string::npos) << sent.text;
    EXPECT_TRUE(m_ap->Says("fax 300: phase E 0 (OK), 2 pages", 30)) << m_ap->Output();
    ExpectPages(ReadTiffPages(faxes / "fax-1.tif"), pages, "spandsp's TIFF");
    StopMachines();
}

// Two applications on A fax each other through the access point's loop: both fax channels of
// A's controller, one on each B channel.
TEST_P(CipAccessPoint, AFaxPassesBetweenTwoApplicationsThroughTheLoop) {
    ZEQ_BUS_RUNNING(m_bus);
    using namespace fax::testing;
    const std::vector<Page> pages = {DitherPage(60), HalftonePage(40)};
    const std::filesystem::path sff = m_root / "ours.sff", received = m_root / "received.sff";
    WriteFile(sff, WriteSffDocument({{pages[0], false}, {pages[1], true}}));
    ConnectMachines("--controllers 1 --time-scale 0.5 --line-waits 5000");
    if (HasFatalFailure()) {
        return;
    }
    auto receiver = HoldCapitest(*m_a, "fax-receive '" + received.string() + "'", 180, m_root / "fax-receive.txt");
    ASSERT_TRUE(receiver->Says("listening on controller 1")) << receiver->Output();
    const auto sent = Capitest(*m_a, "fax-send 101 '" + sff.string() + "' --station-id 'ZEQ A'", 180);
    EXPECT_EQ(sent.status, 0) << sent.text << receiver->Output() << m_ap->Output();
    EXPECT_NE(sent.text.find("fax ended: reason 0x0000"), std::string::npos) << sent.text;
    EXPECT_TRUE(receiver->Says("call ended", 240)) << receiver->Output() << m_ap->Output();
    EXPECT_EQ(receiver->Close(), 0) << receiver->Output();
    EXPECT_NE(receiver->Output().find("fax ended: reason 0x0000"), std::string::npos) << receiver->Output();
    // Our engines at both ends: the page data passes in their own mode, at the B channel's rate.
    EXPECT_NE(sent.text.find("rate 64000"), std::string::npos) << sent.text;
    EXPECT_NE(receiver->Output().find("rate 64000, options 0x0001, format 0, pages 2"), std::string::npos)
        << receiver->Output();
    ExpectPages(SfftobmpPages(m_root / "sfftobmp", fax::testing::ReadFile(received)), pages, "sfftobmp");
    StopMachines();
}

// B's access point has no DTMF of its own: A's controller generates and detects the tones, and
// spandsp's DTMF receiver and generator at B are the far end. The line runs at half speed: the
// access point drops the oldest octets of a receiving application that falls behind, as a line
// does, and a loaded machine can stretch the round trip of a block past what the window covers at
// full speed, leaving holes in every tone. The holds are doubled to match.
TEST_P(CipAccessPoint, DigitsPassBetweenAnApplicationAndSpandspTerminals) {
    ZEQ_BUS_RUNNING(m_bus);
    ConnectMachines("--controllers 1 --terminal 400=dtmf --terminal 401=cng --time-scale 0.5");
    if (HasFatalFailure()) {
        return;
    }
    // DTMF from A's application, decoded by spandsp.
    const auto dtmf = Capitest(*m_a, "dtmf-send 400 '0123456789*#ABCD' --hold 8");
    EXPECT_EQ(dtmf.status, 0) << dtmf.text;
    EXPECT_TRUE(m_ap->Says("dtmf 400 heard 0123456789*#ABCD", 30)) << m_ap->Output();
    // spandsp's digits, each one indication to A's listening application.
    auto listener = HoldCapitest(*m_a, "dtmf-listen 400 --hold 20", 10, m_root / "dtmf-listen.txt");
    ASSERT_TRUE(listener->Says("DTMF request: info 0x0000, DTMF information 0")) << listener->Output();
    m_ap->Send("dtmf 400 159#D\n");
    EXPECT_TRUE(listener->Says("DTMF: D", 30)) << listener->Output() << m_ap->Output();
    EXPECT_EQ(listener->Close(), 0) << listener->Output();
    EXPECT_EQ(Count(listener->Output(), "DTMF: [0-9A-D*#X]"), 5u) << listener->Output();
    EXPECT_NE(listener->Output().find("DTMF: 1\nDTMF: 5\nDTMF: 9\nDTMF: #\nDTMF: D\n"), std::string::npos)
        << listener->Output();
    // A fax machine's calling tone is indicated as X. The tone sounds half a second in every three
    // and a half of the line's time; the call is held for several of them.
    const auto tone = Capitest(*m_a, "dtmf-listen 401 --hold 40");
    EXPECT_NE(tone.text.find("DTMF: X"), std::string::npos) << tone.text << m_ap->Output();
    StopMachines();
}

ZEQ_ON_VRADIO_AND_BTVIRT(CipAccessPoint);

}  // namespace
}  // namespace zeq::e2e::test
