// The main client's data pool, in the test's process, on machine A whose stack service runs with
// a store seeded by `zeqreg import`: after the start-up exchange the pool mirrors the store as
// `zeqreg export` shows it; a restarted service is told to the pool, which finds the service
// again and is the same mirror after its new start-up exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "client/core/DataPool.h"
#include "lib/shared/cfgstore/Records.h"
#include "platform/base/machine.h"
#include "tests/e2e/msgtest_machines.h"
#include "tests/e2e/within.h"

namespace zeq::e2e::test {
namespace client_pool_machine_test {

constexpr const char* kAddressText = "00:1b:dc:00:00:36";
constexpr const char* kStoreKey = "HKEY_CURRENT_USER\\Software\\ZEQ\\KestrixService";

// A fixed record as a REGEDIT4 binary value.
template <typename Record>
std::string HexValue(const std::string& name, const Record& record) {
    std::string text = "\"" + name + "\"=hex:";
    const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i + 1 < sizeof record ? "%02x," : "%02x", bytes[i]);
        text += byte;
    }
    return text + "\n";
}

template <size_t N>
void Put(char (&field)[N], const std::string& text) {
    std::snprintf(field, N, "%s", text.c_str());
}

// Two devices, both in the habitat "Seeded lab", as the client has the configuration store write
// them (addresses in capitals).
std::string Seed() {
    struct Device {
        const char* address;
        const char* name;
    };
    const Device devices[] = {{"00:1B:DC:00:00:71", "Seeded phone"}, {"00:1B:DC:00:00:72", "Seeded printer"}};
    std::string text = "REGEDIT4\n\n";
    std::string members;
    int position = 0;
    for (const Device& d : devices) {
        const std::string key = std::string(kStoreKey) + "\\APListe\\" + d.address;
        text += "[" + key + "]\n\"accessName\"=\"" + d.name + "\"\n\"LinkkeyKnown\"=dword:00000000\n\n";
        cfgstore::ApHabitatRecord in = {};
        Put(in.key, d.address);
        Put(in.habitat, "Seeded lab");
        text += "[" + key + "\\standort]\n" + HexValue("Seeded lab", in) + "\n";
        cfgstore::HabitatApRecord member = {};
        Put(member.habitat, "Seeded lab");
        Put(member.member, std::string(d.address) + ";" + std::to_string(position++));
        members += HexValue(d.address, member);
    }
    return text + "[" + kStoreKey + "\\standort\\Seeded lab\\All APs]\n" + members + "\n";
}

// What the export names: the devices' keys, the habitats' keys and each habitat's members,
// counted (a pool that took the store twice would hold each twice).
struct Store {
    std::string text;  // the export, for a failure
    std::multiset<std::string> devices;
    std::multiset<std::string> habitats;
    std::multiset<std::string> members;  // "habitat/address"
};

Store Exported(const Machine& machine) {
    const std::string text = syshost::test::RunProgram(std::string(BUILD_DIR) + "/bin/zeqreg --root '" +
                                                       machine.Root().string() + "' --user S-1-5-18 export '" +
                                                       kStoreKey + "'")
                                 .text;
    Store store;
    store.text = text;
    const std::string devices = std::string(kStoreKey) + "\\APListe\\";
    const std::string habitats = std::string(kStoreKey) + "\\standort\\";
    std::string habitat;  // of the "All APs" section being read, else empty
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("[") && line.ends_with("]")) {
            const std::string key = line.substr(1, line.size() - 2);
            habitat.clear();
            if (key.starts_with(devices) && key.find('\\', devices.size()) == std::string::npos)
                store.devices.insert(key.substr(devices.size()));
            const std::string below = key.starts_with(habitats) ? key.substr(habitats.size()) : "";
            const size_t cut = below.find('\\');
            if (!below.empty() && cut == std::string::npos) store.habitats.insert(below);
            if (cut != std::string::npos && below.substr(cut + 1) == "All APs") habitat = below.substr(0, cut);
        } else if (!habitat.empty() && line.starts_with("\"")) {
            store.members.insert(habitat + "/" + line.substr(1, line.find('"', 1) - 1));
        }
    }
    return store;
}

Store Mirrored(CDataPool& pool) {
    Store store;
    for (int i = 0; i < pool.GetApCount(); ++i) store.devices.insert(pool.GetApAt(i)->GetText(kRpAddress));
    for (int i = 0; i < pool.GetHabitatCount(); ++i) {
        CHabitat* habitat = pool.GetHabitatAt(i);
        store.habitats.insert(habitat->GetName());
        for (int d = 0; d < habitat->DeviceCount(); ++d)
            store.members.insert(std::string(habitat->GetName()) + "/" + habitat->DeviceAt(d)->GetText(kRpAddress));
    }
    return store;
}

using ClientPoolOnMachine = MachinesOnBus;

TEST_P(ClientPoolOnMachine, MirrorsTheSeededStoreAndFindsARestartedServiceAgain) {
    ZEQ_BUS_RUNNING(m_bus);
    Machine a(m_root / "a", Adapter(kAddressText), "--service --computer-name Desk-7");
    ASSERT_EQ(a.Why(), "");
    std::ofstream(m_root / "seed.reg") << Seed();
    const syshost::test::ProgramOutput seeded = syshost::test::RunProgram(
        std::string(BUILD_DIR) + "/bin/zeqreg --root '" + a.Root().string() + "' --user S-1-5-18 import '" +
        (m_root / "seed.reg").string() + "'");
    ASSERT_EQ(seeded.status, 0) << seeded.text;
    const Store store = Exported(a);
    ASSERT_EQ(store.devices.size(), 2u) << store.text;
    ASSERT_EQ(store.members.size(), 2u) << store.text;

    zeq::SetMachineRoot(a.Root());
    // The client's first-time name for the local device is the machine's computer name.
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    EXPECT_STREQ(computer, "DESK-7");
    CDataPool pool;
    const auto startUp = [&] {
        EXPECT_TRUE(pool.SendInitRequests());
        return Within(60, [&] {
            CClientRecord* client = pool.GetClientAt(0);
            return client != nullptr && client->GetDeviceHandle() != 0;
        });
    };
    ASSERT_TRUE(pool.CreatePipe());
    ASSERT_TRUE(Within(60, [&] { return pool.IsPipeConnected() != FALSE; })) << a.HostOutput();
    ASSERT_TRUE(startUp()) << a.HostOutput();
    EXPECT_EQ(pool.GetClientCount(), 1);
    Store mirrored = Mirrored(pool);
    EXPECT_EQ(mirrored.devices, store.devices);
    EXPECT_EQ(mirrored.habitats, store.habitats);
    EXPECT_EQ(mirrored.members, store.members);

    // The service restarts: the pool is told the mailbox's other end went (the adapter is gone
    // with it), its channel finds the new one, and the start-up exchange mirrors the same store.
    const std::string service = std::string(BUILD_DIR) + "/bin/zeqsvc --root '" + a.Root().string() + "' ";
    const syshost::test::ProgramOutput stopped = syshost::test::RunProgram(service + "stop 'ZEQ BT Connection Service'");
    ASSERT_EQ(stopped.status, 0) << stopped.text;
    EXPECT_TRUE(Within(60, [&] { return pool.Pipe().IsConnected() == FALSE; })) << "the pool was not told the service went";
    const syshost::test::ProgramOutput started = syshost::test::RunProgram(service + "start 'ZEQ BT Connection Service'");
    ASSERT_EQ(started.status, 0) << started.text;
    ASSERT_TRUE(Within(60, [&] { return pool.Pipe().IsConnected() != FALSE; })) << a.HostOutput();
    ASSERT_TRUE(startUp()) << a.HostOutput();
    EXPECT_EQ(pool.GetClientCount(), 1);
    mirrored = Mirrored(pool);
    EXPECT_EQ(mirrored.devices, store.devices);
    EXPECT_EQ(mirrored.habitats, store.habitats);
    EXPECT_EQ(mirrored.members, store.members);
    pool.Pipe().DetachService();

    // The machine's capture reads clean in tshark.
    CleanCaptureFields(a.Capture(), {"bthci_cmd.opcode"});
}

// A computer name that is no Windows computer name is refused before the machine is touched:
// nothing of it could end up in the registry's text.
TEST(SetupMachineComputerName, OnlyOneToFifteenLettersDigitsOrDashes) {
    stack::test::ScratchFolder folder;
    for (const char* name : {"''", "Sixteen-letters1", "'a b'", "'KA\"'", "'KA\\'", "'KA]'"}) {
        const syshost::test::ProgramOutput setup =
            syshost::test::RunProgram(std::string(SETUP_MACHINE) + " '" + (folder.Path() / "m").string() + "' '" +
                                      BUILD_DIR + "' --computer-name " + name);
        EXPECT_EQ(setup.status, 2) << name << ": " << setup.text;
        EXPECT_NE(setup.text.find("--computer-name wants 1 to 15 letters"), std::string::npos) << setup.text;
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / "m")) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Bus, ClientPoolOnMachine, ::testing::Values(stack::test::TwoStacksServer::Vradio),
                         [](const auto& info) { return stack::test::ServerName(info.param); });

}  // namespace client_pool_machine_test
}  // namespace zeq::e2e::test
