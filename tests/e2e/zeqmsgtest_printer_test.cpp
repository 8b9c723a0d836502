// A machine with a Bluetooth printer port prints to vprinter, a simulated Bluetooth printer: the
// test application asks the stack to connect the port's application to the printer (the port's
// service name), the printer's child port appears with its id and status, and pages written to it
// reach the printer byte for byte.
#include <gtest/gtest.h>

#include <chrono>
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

class PrinterPort : public MachinesOnBus {
protected:
    // vprinter on the bus, held; its address once it is ready.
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
    std::filesystem::path Output() const { return m_root / "printed.bin"; }
    ProgramOutput Lptprint(const Machine& machine, const std::string& arguments) const {
        return RunProgram(std::string(LPTPRINT) + " --root '" + machine.Root().string() + "' " +
                          arguments);
    }

    std::unique_ptr<HeldProgram> m_printer;
};

ZEQ_ON_VRADIO_AND_BTVIRT(PrinterPort);

// A page made by ghostscript in the device's language, into the file: false when gs failed.
bool MakePage(const std::string& device, const std::filesystem::path& file) {
    const ProgramOutput made = RunProgram("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device +
                                          " -sOutputFile='" + file.string() +
                                          "' -c '/Helvetica findfont 24 scalefont setfont 72 720 "
                                          "moveto (Printed over Bluetooth) show showpage'");
    return made.status == 0 && std::filesystem::file_size(file) > 0;
}

TEST_P(PrinterPort, PagesGoThroughTheChildPortToThePrinterByteForByte) {
    ZEQ_BUS_RUNNING(m_bus);
    // On btvirt the printer's controller comes first.
    const std::string printer = StartPrinter("--id '" + LongId() + "'");
    ASSERT_NE(printer, "") << m_printer->Output();
    Machine a(m_root / "a", Adapter(stack::test::kInitiatorAddressText), "--printer-port LPT1");
    ASSERT_EQ(a.Why(), "");

    // The stack asks the port's application, by its service name, to connect to the printer.
    const auto connect =
        a.Hold("profile-connect 11 " + printer + " --for '" + kPortService + "'", "connect");
    ASSERT_TRUE(connect->Says("holding")) << connect->Output() << a.HostOutput();

    // The printer's child port comes with the id read in pieces, and says it is selected.
    ProgramOutput id;
    for (int i = 0; i < 120; ++i) {
        id = Lptprint(a, "--port LPT1.4 --device-id --status");
        if (id.status == 0 && id.text.find("MDL:Jet 1") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    ASSERT_EQ(id.status, 0) << id.text << a.HostOutput();
    EXPECT_NE(id.text.find("device id: " + LongId()), std::string::npos) << id.text;
    EXPECT_NE(id.text.find("selected"), std::string::npos) << id.text;

    // A PostScript and a PCL page, one after the other, reach the printer's file as they were.
    std::vector<char> expected;
    for (const char* device : {"ps2write", "ljet4"}) {
        const std::filesystem::path page = m_root / (std::string(device) + ".prn");
        ASSERT_TRUE(MakePage(device, page)) << device;
        const ProgramOutput printed = Lptprint(a, "--port LPT1.4 '" + page.string() + "'");
        EXPECT_EQ(printed.status, 0) << printed.text << a.HostOutput();
        const std::vector<char> bytes = ReadFile(page);
        expected.insert(expected.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(connect->Close(), 0) << connect->Output();
    EXPECT_EQ(a.Stop(), 0) << a.HostOutput();
    EXPECT_EQ(m_printer->Close(), 0) << m_printer->Output();
    EXPECT_TRUE(ReadFile(Output()) == expected)
        << ReadFile(Output()).size() << " of " << expected.size() << " bytes, or other bytes";

    // tshark reads A's capture: the search for the printer's service, and HCRP control with the
    // printer's PSMs: the id in pieces from 0, 100 and 200, the LPT status, the credits.
    EXPECT_NE(CaptureValues(a.Capture(), "btsdp.data_element.value.uuid_16").find("0x1126"),
              std::string::npos);
    const std::string options =
        "-d btl2cap.psm==4113,bthcrp -d btl2cap.psm==4115,bthcrp "
        "-o bthcrp.hcrp.control.psm:4113 -o bthcrp.hcrp.data.psm:4115 "
        "-o bthcrp.hcrp.force_client:Yes";
    const auto rows = TsharkCaptureFields(
        a.Capture(), options, {"bthcrp.control.pdu_id", "bthcrp.start_byte", "_ws.malformed"});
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

}  // namespace
}  // namespace zeq::e2e::test
