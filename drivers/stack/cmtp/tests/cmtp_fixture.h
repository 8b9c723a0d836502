#pragma once
// CMTP over the scripted L2CAP on the virtual clock: a recording message interface whose every
// buffer is tracked (each one from the allocate callback, and each message given to CMTP, must
// come back through the free callback exactly once), the remote side played by the double, and
// the independent wire codec reading what CMTP sends.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "drivers/stack/cmtp/cmtp.h"
#include "drivers/stack/cmtp/tests/cmtp_wire.h"
#include "drivers/stack/l2cap/tests/scripted_l2cap.h"
#include "drivers/stack/tests/le_bytes.h"
#include "drivers/stack/tests/stack_fixture.h"

namespace zeq::stack::test::cmtp {

using test::operator+;

extern const BdAddr kPeer;

// What the message interface saw.
struct Interface {
    std::set<void*> live;              // buffers out, not yet freed
    uint32_t badFrees = 0;             // frees of buffers that were not out
    std::vector<Bytes> received;       // each message with the data behind it
    std::vector<L2capChannel*> connected;
    std::vector<std::pair<uint32_t, uint32_t>> events;  // kind, reason
    int32_t connectAnswer = 0;
    bool provider = false;             // the data-buffer provider is given
    Bytes providerBuffer;              // where it puts the data
    std::vector<Bytes> providerData;   // the data of each received DATA_B3, with a provider
};
Interface& Msg();

// A tracked copy of the bytes, as the message interface hands a message to CMTP.
uint8_t* Buffer(const Bytes& bytes);

class CmtpTest : public StackTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Restarts CMTP with or without the data-buffer provider.
    void Restart(bool provider);
    // An incoming channel, accepted and configured with the peer's MTU.
    L2capChannel* Open(uint32_t mtu = 672, uint32_t identifier = 1);
    // Gives a message to the session.
    uint32_t Send(CmtpSession* session, const Bytes& message);
    // Pulls everything and reassembles it independently: the frames' payloads, the blocks.
    std::vector<Bytes> PullFrames(size_t limit = SIZE_MAX);
    std::vector<Bytes> Blocks(const std::vector<Bytes>& frames);

    ScriptedL2cap m_l2cap;
    Reassembler m_reassembler;
};

}  // namespace zeq::stack::test::cmtp
