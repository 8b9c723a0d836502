// A machine with a Bluetooth printer port prints to vprinter, a simulated Bluetooth printer: the
// test application asks the stack to connect the port's application to the printer (the port's
// service name), the printer's child port appears with its id and status, and pages written to it
// reach the printer byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "drivers/stack/tests/tshark_capture.h"
#include "tests/e2e/msgtest_machines.h"

namespace zeq::e2e::test {
namespace {

using syshost::test::ProgramOutput;
using syshost::test::RunProgram;

const char kPortService[] = "Bluetooth Printer Port (LPT1)";

// A 250-byte id: maker, model, languages and a description that fills it up.
std::string LongId() {
    std::string id = "MFG:ACME;MDL:Jet 1;CMD:PCL,POSTSCRIPT;DES:";
    while (id.size() < 249) {
        id += static_cast<char>('a' + id.size() % 26);
    }
    return id + ";";
}

// A page made by ghostscript in the device's language, into the file: false when gs failed.
bool MakePage(const std::string& device, const std::filesystem::path& file) {
    const ProgramOutput made = RunProgram("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device +
                                          " -sOutputFile='" + file.string() +
                                          "' -c '/Helvetica findfont 24 scalefont setfont 72 720 "
                                          "moveto (Printed over Bluetooth) show showpage'");
    return made.status == 0 && std::filesystem::file_size(file) > 0;
}

class PrinterPort : public MachinesOnBus {
protected:
    // vprinter on the bus (on btvirt the printer's controller comes first), then machine A with
    // its printer port, whose application the stack asks, by the port's service name, to connect
    // to the printer; waits until the printer's child port LPT1.4 answers with the printer's id.
    void Connect(const std::string& printerOptions) {
        const std::string printer = StartPrinter(printerOptions);
        ASSERT_NE(printer, "") << m_printer->Output();
        m_machine = std::make_unique<Machine>(
            m_root / "a", Adapter(stack::test::kInitiatorAddressText), "--printer-port LPT1");
        ASSERT_EQ(m_machine->Why(), "");
        ASSERT_NO_FATAL_FAILURE(ConnectPort(printer, "device id: "));
    }
    // The stack asks the port's application to connect to the printer; waits until LPT1.4
    // answers with an id that holds the text.
    void ConnectPort(const std::string& printer, const std::string& idText) {
        m_connect = m_machine->Hold(
            "profile-connect 11 " + printer + " --for '" + kPortService + "'", "connect");
        ASSERT_TRUE(m_connect->Says("holding")) << m_connect->Output() << m_machine->HostOutput();
        for (int i = 0; i < 120; ++i) {
            m_id = Lptprint("--port LPT1.4 --device-id --status");
            if (m_id.status == 0 && m_id.text.find(idText) != std::string::npos) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        FAIL() << "no printer with \"" << idText << "\" on LPT1.4: " << m_id.text
               << m_machine->HostOutput();
    }
    // Ends the connection, machine A and the printer.
    void Finish() {
        EXPECT_EQ(m_connect->Close(), 0) << m_connect->Output();
        EXPECT_EQ(m_machine->Stop(), 0) << m_machine->HostOutput();
        EXPECT_EQ(m_printer->Close(), 0) << m_printer->Output();
    }
    ProgramOutput Lptprint(const std::string& arguments) const {
        return RunProgram(std::string(LPTPRINT) + " --root '" + m_machine->Root().string() + "' " +
                          arguments);
    }
    std::filesystem::path Output() const { return m_root / "printed.bin"; }

    std::unique_ptr<HeldProgram> m_printer;
    std::unique_ptr<Machine> m_machine;
    std::unique_ptr<HeldProgram> m_connect;
    ProgramOutput m_id;

    // vprinter, held; its address once it is ready.
    std::string StartPrinter(const std::string& options) {
        m_printer =
            std::make_unique<HeldProgram>(std::string(VPRINTER) + " --socket '" + m_bus.Socket() +
                                              "' --address " + stack::test::kAnswererAddressText +
                                              " --output '" + Output().string() + "' " + options,
                                          m_root / "vprinter.txt");
        if (!m_printer->Says("vprinter: ready at", 60)) {
            return "";
        }
        std::smatch found;
        const std::string said = m_printer->Output();
        return std::regex_search(said, found, std::regex("ready at ([0-9a-f:]{17})"))
                   ? found[1].str()
                   : "";
    }
};

ZEQ_ON_VRADIO_AND_BTVIRT(PrinterPort);

TEST_P(PrinterPort, PagesGoThroughTheChildPortToThePrinterByteForByte) {
    ZEQ_BUS_RUNNING(m_bus);
    ASSERT_NO_FATAL_FAILURE(Connect("--id '" + LongId() + "'"));
    // The id came in pieces; the printer is selected.
    EXPECT_NE(m_id.text.find("device id: " + LongId()), std::string::npos) << m_id.text;
    EXPECT_NE(m_id.text.find("selected"), std::string::npos) << m_id.text;

    // A PostScript and a PCL page, one after the other, reach the printer's file as they were.
    std::vector<char> expected;
    for (const char* device : {"ps2write", "ljet4"}) {
        const std::filesystem::path page = m_root / (std::string(device) + ".prn");
        ASSERT_TRUE(MakePage(device, page)) << device;
        const ProgramOutput printed = Lptprint("--port LPT1.4 '" + page.string() + "'");
        EXPECT_EQ(printed.status, 0) << printed.text << m_machine->HostOutput();
        const std::vector<char> bytes = ReadFile(page);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    Finish();
    EXPECT_TRUE(ReadFile(Output()) == expected)
        << ReadFile(Output()).size() << " of " << expected.size() << " bytes, or other bytes";

    // tshark reads A's capture: the search for the printer's service, and HCRP control with the
    // printer's PSMs: the id in pieces from 0, 100 and 200, the LPT status, the credits.
    EXPECT_NE(
        CaptureValues(m_machine->Capture(), "btsdp.data_element.value.uuid_16").find("0x1126"),
        std::string::npos);
    const std::string options =
        "-d btl2cap.psm==4113,bthcrp -d btl2cap.psm==4115,bthcrp "
        "-o bthcrp.hcrp.control.psm:4113 -o bthcrp.hcrp.data.psm:4115 "
        "-o bthcrp.hcrp.force_client:Yes";
    const auto rows =
        TsharkCaptureFields(m_machine->Capture(), options,
                            {"bthcrp.control.pdu_id", "bthcrp.start_byte", "_ws.malformed"});
    std::set<std::string> ids, starts;
    for (const std::vector<std::string>& row : rows) {
        EXPECT_EQ(row[2], "") << "malformed";
        ids.insert(row[0]);
        starts.insert(row[1]);
    }
    for (const char* pdu : {"0x0002", "0x0005", "0x0006"}) {
        EXPECT_TRUE(ids.count(pdu)) << pdu;
    }
    for (const char* start : {"0", "100", "200"}) {
        EXPECT_TRUE(starts.count(start)) << "Get1284ID from " << start;
    }
}

// The cases that need no second radio: on vradio alone.
class PrinterPortOnVradio : public PrinterPort {};
INSTANTIATE_TEST_SUITE_P(Bus, PrinterPortOnVradio,
                         ::testing::Values(stack::test::TwoStacksServer::Vradio),
                         [](const auto& info) { return stack::test::ServerName(info.param); });

// The printer's LPT status reaches the port as it is: paper empty beside selected.
TEST_P(PrinterPortOnVradio, APrinterOutOfPaperSaysSo) {
    ZEQ_BUS_RUNNING(m_bus);
    ASSERT_NO_FATAL_FAILURE(Connect("--status 0x38"));
    ProgramOutput status;
    for (int i = 0; i < 60; ++i) {
        status = Lptprint("--port LPT1.4 --status");
        if (status.text.find("paper empty") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_NE(status.text.find("paper empty"), std::string::npos) << status.text;
    EXPECT_NE(status.text.find("selected"), std::string::npos) << status.text;
    Finish();
}

// A printer that stops taking data: (its options, the page's size, then what lptprint answers and
// how much of the page the printer got).
struct StoppingPrinterCase {
    const char* name;
    const char* options;
    size_t pageBytes;
    int status;
    const char* said;
    size_t printerBytes;
};

// Closing its channels after 3000 bytes, the write fails and says what went through; granting no
// credit beyond 5000 bytes, the write returns once its time-out ends it, answering what the port
// handed to the stack (the stack holds the rest for the printer's next credits). Either way the
// printer has the page's first bytes and no others.
constexpr StoppingPrinterCase kStoppingPrinters[] = {
    {"Drops", "--drop-after 3000", 100000, 1, "the write to LPT1.4 failed", 3000},
    {"Stalls", "--stall-after 5000", 20000, 0, "20000 bytes printed to LPT1.4", 5000},
};

TEST_P(PrinterPortOnVradio, AWriteToAPrinterThatStopsAnswersWhatWentThrough) {
    ZEQ_BUS_RUNNING(m_bus);
    for (const StoppingPrinterCase& c : kStoppingPrinters) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Connect(c.options));
        const std::filesystem::path file = m_root / (std::string(c.name) + ".bin");
        const std::vector<char> page = WriteRandomFile(file, c.pageBytes, 5);
        const ProgramOutput printed = Lptprint("--port LPT1.4 '" + file.string() + "'");
        EXPECT_EQ(printed.status, c.status) << printed.text;
        EXPECT_NE(printed.text.find(c.said), std::string::npos) << printed.text;
        Finish();
        const std::vector<char> got = ReadFile(Output());
        EXPECT_EQ(got.size(), c.printerBytes);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), page.begin()));
        std::filesystem::remove(Output());
        std::filesystem::remove_all(m_root / "a");
    }
}

// The printer at the address is now another model: the port's child is replaced by one with the
// new id.
TEST_P(PrinterPortOnVradio, AnotherModelAtTheAddressReplacesThePrinterChild) {
    ZEQ_BUS_RUNNING(m_bus);
    ASSERT_NO_FATAL_FAILURE(Connect("--id 'MFG:ACME;MDL:Jet 1;CMD:PCL;'"));
    EXPECT_NE(m_id.text.find("MDL:Jet 1;"), std::string::npos) << m_id.text;
    EXPECT_EQ(m_connect->Close(), 0) << m_connect->Output();
    // The machine's host, started after it, holds the printer's input too: a signal ends it.
    EXPECT_EQ(m_printer->Stop(SIGTERM), 0) << m_printer->Output();
    std::filesystem::remove(Output());
    const std::string printer = StartPrinter("--id 'MFG:ACME;MDL:Jet 2;CMD:PCL;'");
    ASSERT_NE(printer, "") << m_printer->Output();
    ASSERT_NO_FATAL_FAILURE(ConnectPort(printer, "MDL:Jet 2;"));
    EXPECT_EQ(m_id.text.find("Jet 1"), std::string::npos) << m_id.text;
    Finish();
}

// A cupsd of the test's own: configuration, spool and ServerBin (with the zeqlpt backend) in a
// folder, listening on a socket there, its backends told the machine and lptprint.
class PrivateCupsd {
public:
    PrivateCupsd(const std::filesystem::path& folder, const std::filesystem::path& machine)
        : m_folder(folder) {
        for (const char* sub : {"bin/backend", "spool", "tmp", "cache", "state", "log"}) {
            std::filesystem::create_directories(folder / sub);
        }
        std::filesystem::create_directory_symlink("/usr/lib/cups/daemon",
                                                  folder / "bin" / "daemon");
        const std::filesystem::path backend = folder / "bin" / "backend" / "zeqlpt";
        std::filesystem::copy_file(ZEQLPT, backend);
        // Mode 0700: cupsd runs it as the owner of the queue's files, not as its unprivileged user.
        std::filesystem::permissions(backend, std::filesystem::perms::owner_all);
        const std::string f = folder.string();
        std::ofstream(folder / "cups-files.conf")
            << "ServerRoot " << f << "\nServerBin " << f << "/bin\nDataDir /usr/share/cups\n"
            << "RequestRoot " << f << "/spool\nTempDir " << f << "/tmp\nCacheDir " << f
            << "/cache\nStateDir " << f << "/state\nErrorLog " << f << "/log/error_log\n"
            << "AccessLog " << f << "/log/access_log\nPageLog " << f << "/log/page_log\n"
            << "Sandboxing Relaxed\nSetEnv ZEQ_ROOT " << machine.string()
            << "\nSetEnv ZEQ_LPTPRINT " << LPTPRINT << "\n";
        std::ofstream(folder / "cupsd.conf")
            << "Listen " << Socket() << "\nLogLevel debug\nBrowsing No\nWebInterface No\n"
            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        m_cupsd = std::make_unique<HeldProgram>(
            "cupsd -f -c '" + f + "/cupsd.conf' -s '" + f + "/cups-files.conf'",
            folder / "cupsd.txt");
    }
    ~PrivateCupsd() { m_cupsd->Stop(SIGTERM); }
    std::string Socket() const { return (m_folder / "cups.sock").string(); }
    // A CUPS client program (lpadmin, lp, lpstat) against this cupsd.
    ProgramOutput Run(const std::string& program, const std::string& arguments) const {
        for (int i = 0; i < 100 && !std::filesystem::exists(Socket()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return RunProgram(program + " -h '" + Socket() + "' " + arguments);
    }
    std::string Log() const {
        std::ifstream file(m_folder / "log" / "error_log");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<HeldProgram> m_cupsd;
};

// CUPS's own parallel backend opens Linux parallel devices and cannot reach the port, which
// lives in the system host: a raw queue on zeqlpt does, and a PostScript job reaches the printer
// byte for byte.
TEST_P(PrinterPortOnVradio, AJobOfARawQueueOnTheBackendReachesThePrinter) {
    ZEQ_BUS_RUNNING(m_bus);
    ASSERT_NO_FATAL_FAILURE(Connect(""));
    const std::filesystem::path page = m_root / "job.ps";
    ASSERT_TRUE(MakePage("ps2write", page));
    PrivateCupsd cupsd(m_root / "cups", m_machine->Root());
    const ProgramOutput queue = cupsd.Run("lpadmin", "-p zeq -E -v zeqlpt:LPT1.4");
    ASSERT_EQ(queue.status, 0) << queue.text << cupsd.Log();
    const ProgramOutput job = cupsd.Run("lp", "-d zeq -o raw '" + page.string() + "'");
    ASSERT_EQ(job.status, 0) << job.text;
    const auto size = std::filesystem::file_size(page);
    for (int i = 0; i < 600 && std::filesystem::file_size(Output()) < size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The job is done once the backend exited; then nothing more may come.
    for (int i = 0; i < 300 && cupsd.Log().find("exited with no errors") == std::string::npos;
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(cupsd.Log().find("zeqlpt) exited with no errors"), std::string::npos) << cupsd.Log();
    Finish();
    EXPECT_TRUE(ReadFile(Output()) == ReadFile(page))
        << ReadFile(Output()).size() << " of " << size << " bytes, or other bytes";
}

}  // namespace
}  // namespace zeq::e2e::test
