#pragma once
// Two simulated adapters in one air on the virtual clock, each with a test host that writes its
// own btsnoop capture into the test's folder: the stack's bring-up, paging and the capture check
// by tshark.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "drivers/stack/tests/tshark_capture.h"
#include "platform/base/byteorder.h"
#include "platform/base/clock.h"
#include "sim/radio/air.h"
#include "sim/radio/tests/radio_host.h"
#include "sim/radio/tests/scratch_folder.h"

namespace zeq::radio::test {

using Bytes = std::vector<uint8_t>;

inline Bytes AddrBytes(const BdAddrBytes& a) { return Bytes(a.begin(), a.end()); }

class TwoAdapters : public ::testing::Test {
protected:
    TwoAdapters() : snoop(CapturePath("a")), snoopB(CapturePath("b")) {}

    std::string CapturePath(const std::string& side) const { return scratch / (side + ".btsnoop"); }

    void Create(const AdapterOptions& ao = {}, const AdapterOptions& bo = {}) {
        a = &air.CreateAdapter(ao);
        b = &air.CreateAdapter(bo);
        hostA = std::make_unique<RadioHost>(*a, &snoop);
        hostB = std::make_unique<RadioHost>(*b, &snoopB);
        hostA->Configure();
        hostB->Configure();
    }

    // Sends a command and expects its Command Complete or Command Status; returns it.
    Bytes Expect(RadioHost& h, uint16_t opcode, const Bytes& params, uint8_t status = 0) {
        h.Command(opcode, params);
        clock->RunDue();
        auto e = h.TakeCommandEvent(opcode);
        EXPECT_TRUE(e) << std::hex << opcode;
        if (!e) {
            return {};
        }
        EXPECT_EQ(EventStatus(*e), status) << std::hex << opcode;
        EXPECT_EQ((*e)[1] + 2u, e->size());
        return *e;
    }

    // The stack's bring-up as the HCI manager sends it.
    void BringUp(RadioHost& h, uint16_t aclCount = 8) {
        Expect(h, 0x0C03, {});
        const Bytes addr = Expect(h, 0x1009, {});
        EXPECT_EQ(addr.size(), 2u + 10);
        Expect(h, 0x0C24, {0x04, 0x01, 0x00});
        Bytes name(248, 0);
        name[0] = 'Z';
        Expect(h, 0x0C13, name);
        EXPECT_EQ(Expect(h, 0x1003, {}).size(), 2u + 12);
        const Bytes version = Expect(h, 0x1001, {});
        EXPECT_EQ(ReadLe16(&version[10]), kMakerCompanyId);
        const Bytes info = Expect(h, 0xFC07, {});
        EXPECT_EQ(info[6], 34);
        EXPECT_EQ(info.size(), 2u + 5 + 34);
        Expect(h, 0x0C26, {0x60, 0x00});
        Expect(h, 0x0C18, {0x00, 0x4B});
        Expect(h, 0x0C1C, {0x00, 0x08, 0x00, 0x01});
        Expect(h, 0x0C1A, {0x03});
        const Bytes buffers = Expect(h, 0x1005, {});
        EXPECT_EQ(ReadLe16(&buffers[6]), 192);
        EXPECT_EQ(ReadLe16(&buffers[9]), aclCount);
    }

    // A pages B, B's host accepts with acceptRole (1 remain slave, 0 become master); the
    // handles on both sides.
    std::pair<uint16_t, uint16_t> Connect(uint8_t acceptRole = 1) {
        Bytes cc = AddrBytes(b->Address());
        cc.insert(cc.end(), {0x18, 0xCC, 0x01, 0x00, 0x00, 0x00, 0x01});
        Expect(*hostA, 0x0405, cc);
        clock->AdvanceMs(100);
        const auto request = hostB->TakeEvent(0x04);
        EXPECT_TRUE(request && (*request)[11] == 1);
        return AcceptOnB(acceptRole, 1);
    }

    // B's host accepts A's connection request; both Connection Completes (success, of that link
    // type: 1 ACL, 0 SCO) give the handles on both sides.
    std::pair<uint16_t, uint16_t> AcceptOnB(uint8_t role, uint8_t linkType) {
        Bytes accept = AddrBytes(a->Address());
        accept.push_back(role);
        Expect(*hostB, 0x0409, accept);
        clock->AdvanceMs(100);
        const auto ca = hostA->TakeEvent(0x03);
        const auto cb = hostB->TakeEvent(0x03);
        EXPECT_TRUE(ca && cb);
        if (!ca || !cb) {
            return {0, 0};
        }
        for (const Bytes* c : {&*ca, &*cb}) {
            EXPECT_EQ((*c)[2], 0);
            EXPECT_EQ((*c)[11], linkType);
        }
        EXPECT_EQ(Bytes(ca->begin() + 5, ca->begin() + 11), AddrBytes(b->Address()));
        return {ReadLe16(&(*ca)[3]), ReadLe16(&(*cb)[3])};
    }

    // Closes a capture and decodes it with tshark (once): no packet may be malformed. Returns
    // tshark's summary lines (protocol and info).
    std::string Decode(BtsnoopWriter& writer, const std::string& side) {
        if (const auto it = m_decoded.find(side); it != m_decoded.end()) {
            return it->second;
        }
        writer.Close();
        const std::string file = CapturePath(side);
        const std::string all = TsharkSummary(file);
        EXPECT_NE(all, "") << file;
        EXPECT_EQ(all.find("Malformed"), std::string::npos) << all;
        m_decoded[side] = all;
        return all;
    }

    ScratchFolder scratch;  // first made, last removed
    ScopedVirtualClock clock;
    Air air;
    BtsnoopWriter snoop;   // host A's capture
    BtsnoopWriter snoopB;  // host B's capture
    Adapter* a = nullptr;
    Adapter* b = nullptr;
    std::unique_ptr<RadioHost> hostA;
    std::unique_ptr<RadioHost> hostB;

private:
    std::map<std::string, std::string> m_decoded;  // by side
};

}  // namespace zeq::radio::test
