// ZeqBTService on a machine whose system host runs the stack on a simulated adapter: a client
// (zeqpipetest) attaches over the mailbox, is told of the adapter, reads its name and starts an
// inquiry through the service; the capture shows the service's requests reaching the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <thread>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "client/core/DataPool.h"
#include "platform/base/machine.h"
#include "platform/base/tests/test_user.h"
#include "platform/win32/data_protection.h"
#include "tests/e2e/msgtest_machines.h"
#include "tests/e2e/within.h"

namespace zeq::e2e::test {
namespace {

constexpr const char* kAddressText = "00:1b:dc:00:00:31";

// One frame a capture must hold: each field's value, as tshark gives it, matches its pattern.
struct Frame {
    const char* what;  // named in a failure
    std::vector<std::pair<std::string, std::string>> fields;
};

bool Matches(const std::vector<std::string>& fields, const std::vector<std::string>& decoded, const Frame& frame) {
    for (const auto& [field, pattern] : frame.fields) {
        const size_t at = static_cast<size_t>(std::find(fields.begin(), fields.end(), field) - fields.begin());
        if (!std::regex_match(decoded[at], std::regex(pattern, std::regex::icase))) return false;
    }
    return true;
}

// The capture reads clean in tshark and holds the frames in this order, others between them.
void ExpectFramesInOrder(const std::string& capture, const std::vector<Frame>& frames) {
    std::vector<std::string> fields;
    for (const Frame& frame : frames)
        for (const auto& field : frame.fields)
            if (std::find(fields.begin(), fields.end(), field.first) == fields.end()) fields.push_back(field.first);
    const std::vector<std::vector<std::string>> decoded = CleanCaptureFields(capture, fields);
    size_t at = 0;
    for (const Frame& frame : frames) {
        while (at < decoded.size() && !Matches(fields, decoded[at], frame)) ++at;
        if (at == decoded.size()) {
            std::string shown;
            for (const auto& f : decoded) {
                for (const std::string& value : f) shown += value + "|";
                shown += "\n";
            }
            ADD_FAILURE() << capture << " holds no " << frame.what << " after the frames before it; its frames:\n"
                          << shown;
            return;
        }
        ++at;
    }
}

// HCI frames by their command's opcode and by their event's code.
Frame HciCommand(const char* what, const char* opcode) { return {what, {{"bthci_cmd.opcode", opcode}}}; }
Frame HciEvent(const char* what, const char* code) { return {what, {{"bthci_evt.code", code}}}; }
// An SDP request (its PDU ID even: search, attribute or both) for the service class.
Frame SdpSearch(const char* uuid) {
    return {uuid, {{"btsdp.pdu", "0x0[246]"}, {"btsdp.data_element.value.uuid_16", std::string(".*") + uuid + ".*"}}};
}

class ServiceOnMachine : public MachinesOnBus {
protected:
    // zeqpipetest as the client with the script's records, until a record of each code of `until`
    // arrived; its output.
    syshost::test::ProgramOutput Client(const std::string& script, std::initializer_list<const char*> until) {
        const std::filesystem::path file = m_root / ("script" + std::to_string(++m_scripts) + ".txt");
        std::ofstream(file) << script;
        std::string command = std::string(ZEQPIPETEST) + " --root " + m_machine->Root().string() +
                              " --end client --timeout 120 --script " + file.string();
        for (const char* code : until) {
            command += std::string(" --until ") + code;
        }
        return syshost::test::RunProgram(command);
    }
    // Attaches as a client: the status answer and the adapter's arrival, in either order (the
    // arrival comes at once, or once the adapter's management connection is up, which can be
    // before the service reads the attach).
    syshost::test::ProgramOutput Attach() {
        return Client("ID_SERVICE_STATUS_REQ u32@32=1\n", {"ID_SERVICE_STATUS_CONF", "ID_DEVICE_ARRIVED_IND"});
    }

    // The adapter's device handle as an attached client of m_machine is told it; "" (and a
    // failure) when it was not.
    std::string AttachedHandle() {
        const syshost::test::ProgramOutput attach = Attach();
        std::smatch arrived;
        if (!std::regex_search(attach.text, arrived, std::regex("ID_DEVICE_ARRIVED_IND \\S+ result=0 deviceHandle=(\\d+)"))) {
            ADD_FAILURE() << attach.text << m_machine->HostOutput();
            return "";
        }
        return arrived[1];
    }
    // zeqpipetest as the client of the machine with options and a command; its output.
    static syshost::test::ProgramOutput PipeTest(const Machine& machine, const std::string& arguments) {
        return syshost::test::RunProgram(PipeTestCommand(machine, "--timeout 120 " + arguments));
    }
    // The same, held: it ends when the test closes its standard input or at its time-out.
    static std::unique_ptr<HeldProgram> HeldPipeTest(const Machine& machine, const std::string& arguments,
                                                     const std::string& name) {
        return std::make_unique<HeldProgram>(PipeTestCommand(machine, arguments), machine.Root() / (name + ".txt"));
    }
    static std::string PipeTestCommand(const Machine& machine, const std::string& arguments) {
        return std::string(ZEQPIPETEST) + " --root '" + machine.Root().string() + "' --end client " + arguments;
    }
    std::string File(const char* name) const { return "'" + (m_root / name).string() + "'"; }

    // Machine B, without the service, with a test application listening for the serial port
    // (--scan 1,1 and the options); B's address, "" after a failure.
    std::string ListeningB(const std::string& options) {
        m_b.emplace(m_root / "b", Adapter(stack::test::kAnswererAddressText));
        if (!m_b->Why().empty()) {
            ADD_FAILURE() << m_b->Why();
            return "";
        }
        m_listener = m_b->Hold("--manage --scan 1,1 " + options + " --hold 300 listen 0x10", "listener");
        if (!m_listener->Says("BT_LISTEN_CONF")) {
            ADD_FAILURE() << m_listener->Output() << m_b->HostOutput();
            return "";
        }
        std::string why;
        const std::string address = m_b->Address(&why);
        if (address.empty()) ADD_FAILURE() << why;
        return address;
    }

    std::optional<Machine> m_machine;
    std::optional<Machine> m_b;
    std::unique_ptr<HeldProgram> m_listener;  // B's, gone before B
    int m_scripts = 0;
};

TEST_P(ServiceOnMachine, AClientAttachesReadsTheAdaptersNameAndStartsAnInquiry) {
    ZEQ_BUS_RUNNING(m_bus);
    m_machine.emplace(m_root / "a", Adapter(kAddressText), "--service");
    ASSERT_EQ(m_machine->Why(), "");

    const syshost::test::ProgramOutput attach = Attach();
    ASSERT_EQ(attach.status, 0) << attach.text << m_machine->HostOutput();
    EXPECT_NE(attach.text.find("ID_SERVICE_STATUS_CONF"), std::string::npos) << attach.text;
    std::smatch arrived;
    ASSERT_TRUE(std::regex_search(attach.text, arrived, std::regex("ID_DEVICE_ARRIVED_IND \\S+ result=0 deviceHandle=(\\d+)")))
        << attach.text;
    const std::string handle = arrived[1];
    ASSERT_NE(handle, "0");

    const syshost::test::ProgramOutput name =
        Client("ID_SERVICE_STATUS_REQ u32@32=1\nID_GET_CLIENTNAME_REQ deviceHandle=" + handle + "\n",
               {"ID_GET_CLIENTNAME_CONF"});
    ASSERT_EQ(name.status, 0) << name.text << m_machine->HostOutput();
    EXPECT_NE(name.text.find("ID_GET_CLIENTNAME_CONF ID_FUNC_QMSI_CALL_CLIENT result=0"), std::string::npos)
        << name.text;
    const syshost::test::ProgramOutput inquiry =
        Client("ID_SERVICE_STATUS_REQ u32@32=1\nID_START_INQUIRE_REQ deviceHandle=" + handle + "\n",
               {"ID_START_INQUIRE_CONF"});
    ASSERT_EQ(inquiry.status, 0) << inquiry.text << m_machine->HostOutput();
    EXPECT_NE(inquiry.text.find("ID_START_INQUIRE_CONF ID_FUNC_QMSI_CALL_CLIENT result=0"), std::string::npos)
        << inquiry.text;
    // The inquiry the client asked for reached the adapter (HCI Inquiry Complete, event 0x01).
    EXPECT_TRUE(CaptureGetsEvents(m_machine->Capture(), 0x01, 1, 60));
}

// A resume from suspend (zeqpower, through the system host to the service's hidden window) sets
// the adapter up again as its activation did: the settings stored since reach the adapter.
TEST_P(ServiceOnMachine, AResumeAppliesTheStoredSettingsAgain) {
    ZEQ_BUS_RUNNING(m_bus);
    m_machine.emplace(m_root / "a", Adapter(kAddressText), "--service");
    ASSERT_EQ(m_machine->Why(), "");
    const std::string handle = AttachedHandle();
    ASSERT_NE(handle, "");
    // Settings for an adapter of no present address (the client record's name at +16+255): kept
    // for adapter 0, not applied now.
    const syshost::test::ProgramOutput stored =
        Client("ID_SERVICE_STATUS_REQ u32@32=1\nID_SET_ONE_CLIENT_DATA_REQ text@271=ZEQ-RESUMED\n",
               {"ID_SET_ONE_CLIENT_DATA_CONF"});
    ASSERT_EQ(stored.status, 0) << stored.text << m_machine->HostOutput();
    EXPECT_NE(stored.text.find("ID_SET_ONE_CLIENT_DATA_CONF ID_FUNC_DATA result=1"), std::string::npos)
        << stored.text;
    const std::string read = "ID_SERVICE_STATUS_REQ u32@32=1\nID_GET_CLIENTNAME_REQ deviceHandle=" + handle + "\n";
    const syshost::test::ProgramOutput before = Client(read, {"ID_GET_CLIENTNAME_CONF"});
    ASSERT_EQ(before.status, 0) << before.text;
    EXPECT_EQ(before.text.find("ZEQ-RESUMED"), std::string::npos) << before.text;

    const syshost::test::ProgramOutput resume =
        syshost::test::RunProgram(std::string(ZEQPOWER) + " --root " + m_machine->Root().string() + " resume");
    ASSERT_EQ(resume.status, 0) << resume.text << m_machine->HostOutput();
    const syshost::test::ProgramOutput after = Client(read, {"ID_GET_CLIENTNAME_CONF"});
    ASSERT_EQ(after.status, 0) << after.text;
    EXPECT_NE(after.text.find("name=\"ZEQ-RESUMED\""), std::string::npos) << after.text << m_machine->HostOutput();
    // The adapter was told the name once: by the resume.
    EXPECT_EQ(Count(CaptureValues(m_machine->Capture(), "bthci_cmd.device_name"), "ZEQ-RESUMED"), 1u);
}

// A's client finds B by an inquiry through A's service and has it check B in the default order
// of profiles: B's name, version and the serial port a test application of B's offers. A's
// capture shows the inquiry, the reads and the service searches in that order.
TEST_P(ServiceOnMachine, AFindsBAndChecksItsNameVersionAndSerialPort) {
    ZEQ_BUS_RUNNING(m_bus);
    const std::string bAddress = ListeningB("");
    ASSERT_NE(bAddress, "");
    Machine& b = *m_b;
    m_machine.emplace(m_root / "a", Adapter(stack::test::kInitiatorAddressText), "--service");
    ASSERT_EQ(m_machine->Why(), "");

    const syshost::test::ProgramOutput found = PipeTest(*m_machine, "inquiry");
    EXPECT_EQ(found.status, 0) << found.text << m_machine->HostOutput();
    EXPECT_NE(found.text.find("ID_INQUIRE_IND ID_FUNC_QMSI_CALL_CLIENT result=0 deviceHandle="), std::string::npos)
        << found.text;
    EXPECT_TRUE(std::regex_search(found.text, std::regex("address=" + bAddress, std::regex::icase))) << found.text;
    // Mask 0: the default profiles, the serial port (4) among them.
    const syshost::test::ProgramOutput check = PipeTest(*m_machine, "verify " + bAddress + " 0");
    ASSERT_EQ(check.status, 0) << check.text << m_machine->HostOutput();
    std::smatch verified;
    ASSERT_TRUE(std::regex_search(check.text, verified,
                                  std::regex("name=\"([^\"]*)\" lmpVersion=(\\d+) company=(\\d+) services=(\\d+)(.*)")))
        << check.text;
    EXPECT_NE(verified[1], "") << check.text;
    EXPECT_NE(std::string(verified[5]).find(" 4:"), std::string::npos) << check.text;
    m_listener->Stop(SIGTERM);  // its hold would last to the end of its time otherwise

    // B scans for inquiries and pages as its listener asked.
    ExpectFramesInOrder(b.Capture(), {{"Write Scan Enable (both)", {{"bthci_cmd.opcode", "0x0c1a"},
                                                                      {"bthci_cmd.scan_enable", "0x0?3"}}}});
    const std::string address = bAddress;
    ExpectFramesInOrder(
        m_machine->Capture(),
        {{"Write Page Scan Activity 0x0800/0x0022", {{"bthci_cmd.opcode", "0x0c1c"},
                                                       {"bthci_cmd.interval", "0x0800|2048"},
                                                       {"bthci_cmd.window", "0x0022|34"}}},
         HciCommand("Inquiry", "0x0401"),
         {"B's Inquiry Result", {{"bthci_evt.code", "0x(02|22|2f)"}, {"bthci_evt.bd_addr", ".*" + address + ".*"}}},
         HciEvent("Inquiry Complete", "0x01"), HciCommand("Create Connection", "0x0405"),
         HciCommand("Remote Name Request", "0x0419"), HciCommand("Read Remote Supported Features", "0x041b"),
         HciCommand("Read Remote Version Information", "0x041d"), SdpSearch("0x1128"), SdpSearch("0x1103"),
         SdpSearch("0x1115"), SdpSearch("0x1101"), SdpSearch("0x1108"), SdpSearch("0x1109"), SdpSearch("0x1117"),
         SdpSearch("0x1116"), SdpSearch("0x1126"), SdpSearch("0x1105"), SdpSearch("0x1106"),
         HciCommand("Disconnect", "0x0406")});
}

// A client another user runs (neither SYSTEM nor an Administrator) is served what every client
// may ask, an inquiry, and refused in words what only a client of the management role may: the
// adapter's settings, a stored pairing, the PIN of a pairing (A's service answers the stack's
// question as with no client at all, so the pairing B asks for fails).
TEST_P(ServiceOnMachine, AnotherUsersClientIsRefusedWhatOnlyTheManagementRoleMay) {
    ZEQ_BUS_RUNNING(m_bus);
    const std::optional<std::pair<uid_t, gid_t>> user = zeq::test::TestUser();
    if (!user) GTEST_SKIP() << "needs root to run a client as a second user";
    // The PIN B answers with, and the one the user's client would answer with, the user's own.
    std::ofstream(m_root / "pin.txt") << "4711\n";
    std::filesystem::permissions(m_root / "pin.txt",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::ofstream(m_root / "user-pin.txt") << "4711\n";
    ASSERT_EQ(::chown((m_root / "user-pin.txt").c_str(), user->first, user->second), 0);
    const std::string bAddress = ListeningB("--security 2 --pin-file " + File("pin.txt"));
    ASSERT_NE(bAddress, "");
    m_machine.emplace(m_root / "a", Adapter(stack::test::kInitiatorAddressText), "--service");
    ASSERT_EQ(m_machine->Why(), "");
    Machine& a = *m_machine;
    // The user reaches the machine's socket and mailbox; the machine's hives stay SYSTEM's.
    for (const std::filesystem::path& folder : {m_root, a.Root()}) {
        std::filesystem::permissions(folder, std::filesystem::perms::others_read | std::filesystem::perms::others_exec |
                                                 std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
                                     std::filesystem::perm_options::add);
    }
    const std::string asUser = "setpriv --reuid=" + std::to_string(user->first) + " --regid=" +
                               std::to_string(user->second) + " --clear-groups ";
    const auto userClient = [&](const std::string& arguments) {
        return syshost::test::RunProgram(asUser + PipeTestCommand(a, "--timeout 120 " + arguments));
    };

    // Without the inquiry, the rest would only wait out its bounds.
    const syshost::test::ProgramOutput found = userClient("inquiry");
    ASSERT_EQ(found.status, 0) << found.text << a.HostOutput();
    EXPECT_TRUE(std::regex_search(found.text, std::regex("address=" + bAddress, std::regex::icase))) << found.text;
    const syshost::test::ProgramOutput named = userClient("config ZEQ-USER");
    EXPECT_EQ(named.status, 1) << named.text;
    EXPECT_NE(named.text.find("answered ID_SET_ONE_CLIENT_DATA_REQ with result 0 (not stored: the service refuses "
                              "the adapter's settings to a client that is neither SYSTEM nor an Administrator"),
              std::string::npos)
        << named.text;
    const syshost::test::ProgramOutput forgotten = userClient("delete-key " + bAddress);
    EXPECT_EQ(forgotten.status, 1) << forgotten.text;
    EXPECT_NE(forgotten.text.find("answered ID_DELETE_LINKKEY_REQ with result 5 (access denied: only a client run "
                                  "by SYSTEM or an Administrator may ask this)"),
              std::string::npos)
        << forgotten.text;
    // The user's client asks for a connection to B's serial port, which B guards with a PIN: A's
    // service does not ask that client, the pairing fails and no connection comes up.
    const auto server = a.Hold("--security 2 --name 4=ZEQ-SPP serve-profile 4", "server");
    EXPECT_TRUE(server->Says("serving profile 4")) << server->Output() << a.HostOutput();
    const syshost::test::ProgramOutput connected =
        userClient("--pin-file " + File("user-pin.txt") + " connect " + bAddress + " 4 ZEQ-SPP");
    EXPECT_EQ(connected.status, 1) << connected.text;
    EXPECT_EQ(connected.text.find("ID_QUERY_PIN_IND"), std::string::npos) << connected.text;
    EXPECT_NE(connected.text.find("the connection ended before it was up"), std::string::npos) << connected.text;
    // The local end's connection ended with the stack's reason: B asked for a key A had none for.
    EXPECT_TRUE(server->Says("reason 0x6406 \"Key missing.\"")) << server->Output();
    server->Close();
    m_listener->Stop(SIGTERM);

    // The adapter kept its name; A's stack answered B's pairing with no PIN.
    EXPECT_EQ(CaptureValues(a.Capture(), "bthci_cmd.device_name").find("ZEQ-USER"), std::string::npos);
    ExpectFramesInOrder(a.Capture(), {HciEvent("PIN Code Request", "0x16"),
                                      HciCommand("PIN Code Request Negative Reply", "0x040e")});
    EXPECT_EQ(CaptureValues(a.Capture(), "bthci_cmd.opcode").find("0x040d"), std::string::npos)
        << "A answered a PIN";
}

// The machine's store as `zeqreg --user S-1-5-18 export` shows it.
std::string ExportStore(const Machine& machine) {
    return syshost::test::RunProgram(std::string(BUILD_DIR) + "/bin/zeqreg --root " + machine.Root().string() +
                                     " --user S-1-5-18 export 'HKEY_CURRENT_USER\\Software\\ZEQ'")
        .text;
}

// Whether the export holds the text as a string value (REGEDIT4's hex(1) bytes) or a key name.
bool Holds(const std::string& store, const std::string& text) {
    std::string bytes;
    for (const unsigned char c : text) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x,", c);
        bytes += hex;
    }
    bytes.pop_back();
    return store.find(bytes) != std::string::npos || store.find("\\" + text + "]") != std::string::npos;
}

// The sealed link keys the machine's store holds under that value name (the service's
// "Linkkey", the configuration store's "linkkeyCrypt"), each unsealed with the machine's key, in
// hex; "sealed wrong" for one that does not unseal.
std::vector<std::string> UnsealedKeys(const Machine& machine, const std::string& value) {
    const std::string store = ExportStore(machine);
    const std::filesystem::path previous = zeq::MachineRoot();
    zeq::SetMachineRoot(machine.Root());
    std::vector<std::string> keys;
    const std::string marker = "\"" + value + "\"=hex:";
    for (size_t at = store.find(marker); at != std::string::npos; at = store.find(marker, at + 1)) {
        // Bytes "ab," on lines that a '\\' at their end continues.
        std::vector<BYTE> blob;
        for (size_t i = at + marker.size(); i + 1 < store.size();) {
            if (std::isxdigit(static_cast<unsigned char>(store[i]))) {
                blob.push_back(static_cast<BYTE>(std::stoi(store.substr(i, 2), nullptr, 16)));
                i += 2;
            } else if (store[i] == ',' || store[i] == ' ') {
                ++i;
            } else if (store[i] == '\\') {
                i = store.find('\n', i) + 1;
            } else {
                break;
            }
        }
        if (blob.empty()) continue;  // no key
        DATA_BLOB in{static_cast<DWORD>(blob.size()), blob.data()};
        DATA_BLOB plain{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
            keys.push_back("sealed wrong");
            continue;
        }
        // The key's 16 bytes; the store's wider field holds zeros after them.
        std::string hex;
        for (DWORD i = 0; i < plain.cbData && i < 16; ++i) {
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", plain.pbData[i]);
            hex += byte;
        }
        if (plain.cbData < 16 || std::any_of(plain.pbData + 16, plain.pbData + plain.cbData, [](BYTE b) { return b != 0; }))
            hex += " (not a 16-byte key)";
        LocalFree(plain.pbData);
        keys.push_back(hex);
    }
    zeq::SetMachineRoot(previous);
    return keys;
}

// The client core in the test's process is the main client of machine A: it mirrors the
// service after the start-up exchange, and its edits reach the service's store.
TEST_P(ServiceOnMachine, TheClientCoresEditsReachTheServicesStore) {
    ZEQ_BUS_RUNNING(m_bus);
    m_machine.emplace(m_root / "a", Adapter(kAddressText), "--service");
    ASSERT_EQ(m_machine->Why(), "");
    zeq::SetMachineRoot(m_machine->Root());
    CDataPool pool;
    ASSERT_TRUE(pool.CreatePipe());
    ASSERT_TRUE(Within(60, [&] { return pool.IsPipeConnected() != FALSE; })) << m_machine->HostOutput();
    ASSERT_TRUE(pool.SendInitRequests());
    EXPECT_FALSE(pool.IsInitPending());
    ASSERT_TRUE(Within(60, [&] {
        CClientRecord* client = pool.GetClientAt(0);
        return client != nullptr && client->GetDeviceHandle() != 0;
    })) << m_machine->HostOutput();
    CClientRecord* client = pool.GetClientAt(0);

    // The adapter's name, the expert settings and the window position.
    client->SetText(kCpName, "Desk adapter");
    pool.SaveChanges(CUR_CLIENT_DATA, client);
    const DWORD expert[10] = {1, 0, 1, 0, 1, 0, 1, 0, 1, 4242};
    pool.Pipe().SetExpertSettings(expert);
    pool.Pipe().SaveWindowPos(321, 654);
    // A device in a habitat of its own.
    auto* lab = new CHabitat;
    lab->SetName("Lab bench");
    ASSERT_TRUE(pool.AddHabitat(lab));
    pool.SetCurrentHabitat(lab);
    auto* phone = new CApRecord;
    phone->SetText(kRpAddress, "00:1b:dc:00:00:77");
    phone->SetText(kRpName, "Test phone");
    phone->SetText(kRpComment, "Test phone");
    CApRecord* stored = pool.StoreAp(phone);
    ASSERT_NE(stored, nullptr);
    pool.AddApToCurrentHabitat(stored);
    pool.SaveChanges(CUR_AP_DATA, stored);
    pool.SaveChanges(CUR_HABITAT_DATA, lab);
    std::string store;
    EXPECT_TRUE(Within(30, [&] {
        store = ExportStore(*m_machine);
        // 4242 is 0x1092; the position 321, 654 is 0x141, 0x28e.
        return Holds(store, "Desk adapter") && Holds(store, "Test phone") && Holds(store, "Lab bench") &&
               store.find("\"checkcontrol9\"=dword:00001092") != std::string::npos &&
               store.find("\"winPos\"=hex:41,01,00,00,8e,02,00,00") != std::string::npos;
    })) << store;

    // Renamed: the old name goes; the device and then the habitat deleted: they go.
    ASSERT_TRUE(pool.RenameHabitat(CStr("Lab bench"), CStr("Hall")));
    EXPECT_TRUE(Within(30, [&] {
        store = ExportStore(*m_machine);
        return Holds(store, "Hall") && !Holds(store, "Lab bench");
    })) << store;
    stored->SetText(kRpName, "Renamed phone");
    pool.SaveChanges(CUR_AP_DATA, stored);
    EXPECT_TRUE(Within(30, [&] { return Holds(ExportStore(*m_machine), "Renamed phone"); }));
    EXPECT_FALSE(pool.DeleteAccessPoint(pool.FindHabitatByName("Hall"), "00:1b:dc:00:00:77", 1));
    ASSERT_TRUE(pool.DeleteHabitat("Hall"));
    EXPECT_TRUE(Within(30, [&] {
        store = ExportStore(*m_machine);
        return !Holds(store, "Renamed phone") &&
               store.find("\\standort\\Hall]") == std::string::npos;
    })) << store;
    pool.Pipe().DetachService();
}

// Pairing through the clients: A's client asks A's service to connect B's serial port for
// serve-profile on A; both services ask their clients for the PIN and B's client accepts the
// incoming connection; a file goes each way; A's client ends the connection. Both controllers
// report one link key; after both machines restart the connection needs no PIN (the keys came
// back from the services' stores).
TEST_P(ServiceOnMachine, TheClientsPairTheMachinesAndConnectBsSerialPort) {
    ZEQ_BUS_RUNNING(m_bus);
    const std::vector<char> fromA = WriteRandomFile(m_root / "from-a.bin", 20000, 1);
    const std::vector<char> fromB = WriteRandomFile(m_root / "from-b.bin", 15000, 2);
    std::ofstream(m_root / "pin.txt") << "4711\n";
    std::filesystem::permissions(m_root / "pin.txt",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const std::string bAdapter = Adapter(stack::test::kAnswererAddressText);
    const std::string aAdapter = Adapter(stack::test::kInitiatorAddressText);
    Machine b(m_root / "b", bAdapter, "--service");
    ASSERT_EQ(b.Why(), "");
    m_machine.emplace(m_root / "a", aAdapter, "--service");
    ASSERT_EQ(m_machine->Why(), "");
    Machine& a = *m_machine;

    std::string why;
    const std::string bAddress = b.Address(&why);
    ASSERT_NE(bAddress, "") << why;

    // One round: B's listener, B's settings, B's client answering, A's serve-profile, A's client
    // connecting and disconnecting; the outputs of A's client and B's.
    const auto round = [&](int number, const std::string& pin) {
        const std::string n = std::to_string(number);
        // B answers once A's file is in, so that A has B's file only once B has all of A's.
        const auto listener = b.Hold("--security 2 --send " + File("from-b.bin") + " --receive " +
                                         File(("at-b" + n + ".bin").c_str()) + " --expect " +
                                         std::to_string(fromA.size()) + " --hold 300 listen 0x10",
                                     "listener" + n);
        EXPECT_TRUE(listener->Says("BT_LISTEN_CONF")) << listener->Output() << b.HostOutput();
        // B's settings round trip, its name read back from the store and the adapter. Its scans
        // are on while a service listens (the stack weighs that when the setting comes).
        const syshost::test::ProgramOutput configured = PipeTest(b, "config ZEQ-B");
        EXPECT_EQ(configured.status, 0) << configured.text << b.HostOutput();
        EXPECT_NE(configured.text.find("stored name=\"ZEQ-B\""), std::string::npos) << configured.text;
        EXPECT_NE(configured.text.find("  name=\"ZEQ-B\""), std::string::npos) << configured.text;
        const auto bClient = HeldPipeTest(b, pin + "--incoming accept --timeout 600 serve", "b-client" + n);
        EXPECT_TRUE(bClient->Says("ID_DEVICE_ARRIVED_IND")) << bClient->Output();
        const auto server = a.Hold("--security 2 --name 4=ZEQ-SPP --send " + File("from-a.bin") + " --receive " +
                                       File(("at-a" + n + ".bin").c_str()) + " --expect " +
                                       std::to_string(fromB.size()) + " serve-profile 4",
                                   "server" + n);
        EXPECT_TRUE(server->Says("serving profile 4")) << server->Output() << a.HostOutput();

        std::string outputs = PipeTest(a, pin + "connect " + bAddress + " 4 ZEQ-SPP").text;
        std::smatch handle;
        EXPECT_TRUE(std::regex_search(outputs, handle, std::regex("\nconnection (\\d+)\n")))
            << outputs << server->Output() << bClient->Output() << a.HostOutput() << b.HostOutput();
        EXPECT_TRUE(server->Says("connection to profile 4 up")) << server->Output() << listener->Output();
        if (handle.size() > 1) {
            const syshost::test::ProgramOutput disconnected = PipeTest(a, "disconnect " + std::string(handle[1]));
            EXPECT_EQ(disconnected.status, 0) << disconnected.text << server->Output();
            outputs += disconnected.text;
        }
        // The stack asked A's application to end the connection.
        EXPECT_TRUE(server->Says("BT_DISCONNECT_IND")) << server->Output();
        EXPECT_EQ(server->Close(), 0) << server->Output();
        EXPECT_EQ(listener->Close(), 0) << listener->Output();
        EXPECT_TRUE(ReadFile(m_root / ("at-a" + n + ".bin")) == fromB) << "A did not get B's file";
        EXPECT_TRUE(ReadFile(m_root / ("at-b" + n + ".bin")) == fromA) << "B did not get A's file";
        bClient->Stop(SIGTERM);  // it serves to its time-out otherwise
        return outputs + bClient->Output();
    };

    const std::string first = round(1, "--pin-file " + File("pin.txt") + " ");
    for (const char* step : {"ID_PROFILE_CONNECT_CONF \\S+ result=0", "ID_PROFILE_CONNECT_IND \\S+ result=0",
                             "ID_PROFILE_DISCONNECT_CONF \\S+ result=0", "ID_PROFILE_DISCONNECT_IND",
                             "answered the PIN request of", "accepted the incoming connection"}) {
        EXPECT_GE(Count(first, step), 1u) << step << "\n" << first;
    }
    EXPECT_EQ(Count(first, "answered the PIN request of"), 2u) << first;  // one on each machine
    EXPECT_EQ(first.find("4711"), std::string::npos) << "the PIN is never shown";
    // Both controllers agreed on one key, told to each host in a Link Key Notification.
    const std::string keyA = CaptureValues(a.Capture(), "bthci_evt.link_key");
    EXPECT_NE(keyA, "");
    EXPECT_EQ(keyA, CaptureValues(b.Capture(), "bthci_evt.link_key"));
    // Each machine's two stores hold that key, sealed.
    std::string key;
    std::copy_if(keyA.begin(), keyA.end(), std::back_inserter(key), [](char c) { return std::isxdigit(c); });
    for (const Machine* machine : {&a, &b}) {
        for (const char* value : {"Linkkey", "linkkeyCrypt"}) {
            EXPECT_EQ(UnsealedKeys(*machine, value), std::vector<std::string>{key}) << value << " of " << machine->Root();
        }
    }
    // The captures in order: B's settings, both pairings through the clients' PINs, the serial
    // port found and carried over RFCOMM.
    const Frame rfcomm{"RFCOMM", {{"btrfcomm.dlci", ".+"}}};
    ExpectFramesInOrder(b.Capture(), {{"Change Local Name ZEQ-B", {{"bthci_cmd.device_name", "ZEQ-B"}}},
                                      {"Write Scan Enable", {{"bthci_cmd.opcode", "0x0c1a"}}},
                                      HciEvent("PIN Code Request", "0x16"),
                                      HciCommand("PIN Code Request Reply", "0x040d"),
                                      HciEvent("Link Key Notification", "0x18"), rfcomm});
    ExpectFramesInOrder(a.Capture(), {HciCommand("Create Connection", "0x0405"), HciEvent("PIN Code Request", "0x16"),
                                      HciCommand("PIN Code Request Reply", "0x040d"),
                                      HciEvent("Link Key Notification", "0x18"), rfcomm});
    ExpectFramesInOrder(a.Capture(), {HciCommand("Create Connection", "0x0405"), SdpSearch("0x1101"), rfcomm});

    // A restart of both machines: the services give the stored keys back to the stacks. (On
    // btvirt an adapter comes back with another address, which has no key.)
    if (m_bus.OnBtvirt()) return;
    b.Restart(bAdapter);
    ASSERT_EQ(b.Why(), "");
    a.Restart(aAdapter);
    ASSERT_EQ(a.Why(), "");
    const std::string second = round(2, "");
    EXPECT_EQ(Count(second, "ID_QUERY_PIN_IND"), 0u) << second;
    EXPECT_GE(Count(second, "ID_PROFILE_DISCONNECT_IND"), 1u) << second;
}

// A command's arguments and the answers' options are checked before the mailbox is opened.
TEST(PipeTestUsage, CommandsAndAnswersAreCheckedBeforeTheMailboxIsOpened) {
    const struct {
        const char* arguments;
        const char* reason;
    } cases[] = {
        {"--end client connect 00:1b:dc:00:00:02 4", "connect takes an ADDRESS, a ProfileId from 1 to 31 and"},
        {"--end client connect 00:1b:dc:00:00:02 32 SPP", "connect takes an ADDRESS, a ProfileId from 1 to 31"},
        {"--end client verify 00:1b:dc", "an ADDRESS is written aa:bb:cc:dd:ee:ff, not 00:1b:dc"},
        {"--end client disconnect first", "disconnect takes a connection HANDLE"},
        {"--end client delete-key", "delete-key takes an ADDRESS"},
        {"--end client attach now", "attach takes no argument"},
        {"--end service attach", "a command plays the client's end, without a script"},
        {"--end client --incoming maybe serve", "--incoming is accept or refuse, not maybe"},
        {"--end client --pin-file /nonexistent/pin serve", "--pin-file: cannot read a PIN from /nonexistent/pin"},
        {"--end client dial", "unknown command \"dial\""},
    };
    stack::test::ScratchFolder folder;
    for (const auto& c : cases) {
        const syshost::test::ProgramOutput out = syshost::test::RunProgram(
            std::string(ZEQPIPETEST) + " --root '" + folder.Path().string() + "' --timeout 5 " + c.arguments);
        EXPECT_EQ(out.status, 2) << c.arguments << "\n" << out.text;
        EXPECT_NE(out.text.find(c.reason), std::string::npos) << c.arguments << "\n" << out.text;
        EXPECT_EQ(out.text.find("open\n"), std::string::npos) << c.arguments << "\n" << out.text;
    }
}

ZEQ_ON_VRADIO_AND_BTVIRT(ServiceOnMachine);

}  // namespace
}  // namespace zeq::e2e::test
