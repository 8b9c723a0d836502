#include "drivers/stack/tests/peer_fixture.h"

#include <cstring>

#include "drivers/stack/hci/hci_transport.h"
#include "drivers/stack/tests/tshark_capture.h"
#include "platform/kernel/testing.h"

namespace zeq::stack::test {

bool PeerTest::Round() {
    bool moved = Peer().Pump();
    while (Hci_RunReceiveList() != 0) moved = true;
    return moved;
}

ULONG PeerTest::Run(const std::function<ULONG()>& fn) {
    SenderThread sender(fn);
    for (int i = 0; !sender.Finished() && i < 20000; ++i) {
        EXPECT_TRUE(WaitForKernelQuiet());
        if (!Round() && !sender.Finished())
            Idle();
    }
    return sender.Join();
}

Bytes PeerTest::AwaitEvent(UCHAR code) {
    for (int i = 0; i < 20000; ++i) {
        for (const Bytes& event : Seen().events)
            if (event[0] == code)
                return Bytes(event.begin() + 2, event.end());
        if (!Round())
            Idle();
    }
    ADD_FAILURE() << "no event 0x" << std::hex << int(code);
    return {};
}

void PeerTest::ExpectAnswers(const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
        SCOPED_TRACE(a.name);
        static UCHAR result[256];
        memset(result, 0, sizeof(result));
        EXPECT_EQ(Run([&a] { return a.send(result); }), a.status);
        m_results[a.name] = Bytes(result, result + sizeof(result));
    }
}

void PeerTest::ExpectCleanCapture() {
    Peer().CloseCapture();
    EXPECT_GT(Peer().Captured(), 0u);
    EXPECT_EQ(TsharkFrames(m_capture), static_cast<long>(Peer().Captured())) << m_capture;
    ExpectOwnerOnly(m_capture);
}

}  // namespace zeq::stack::test
