// The block transport against the simulated older adapter of vradio, over the USB bus: the
// controller object downloads the firmware file and selects the runtime configuration, the block
// layer brings the link up with the version request, and an HCI command and its answer travel on
// channel 4.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "drivers/blk/Palvousb.h"
#include "drivers/blk/block_protocol.h"
#include "drivers/stack/tests/hci_fixture.h"
#include "os/StackLock.h"
#include "os/tests/time_moving.h"
#include "platform/usb/backends.h"
#include "platform/usb/tests/peers.h"
#include "platform/usb/usbbus.h"
#include "sim/radio/block_firmware.h"

namespace zeq::stack::test {
namespace {

using zeq::os::test::RunWhileTimeMoves;

class BlockPeerTest : public HciTest {
protected:
    void TearDown() override {
        // The close waits for the pipes' I/O in steps of the (virtual) clock.
        RunWhileTimeMoves(*m_clock, [&] {
            Block_Exit();
            delete m_ctlr;
        });
        if (m_pdo != nullptr) {
            usb::DeleteUsbDevice(m_pdo);
        }
        m_vradio.reset();
        HciTest::TearDown();
    }

    // Polls what the stack lock guards, for up to 10 s of real time.
    template <typename Fn>
    static bool WaitFor(Fn done) {
        for (int i = 0; i < 1000; ++i) {
            {
                CStackLockScope locked;
                if (done()) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    std::unique_ptr<usb::test::VradioRunning> m_vradio;
    PDEVICE_OBJECT m_pdo = nullptr;
    CPalvousb* m_ctlr = nullptr;
};

TEST_F(BlockPeerTest, TheOlderAdapterTakesItsFileAndCarriesHciOnChannel4) {
    const std::string socket = (m_root / "vradio.sock").string();
    m_vradio = std::make_unique<usb::test::VradioRunning>(socket);
    ASSERT_TRUE(m_vradio->Listening()) << m_vradio->Error();
    std::string error;
    auto backend = usb::MakeBackend("sim:" + socket + ",addr=00:11:22:33:44:77,kind=block", &error);
    ASSERT_NE(backend, nullptr) << error;
    m_pdo = usb::CreateUsbDevice(std::move(backend), {}, &error);
    ASSERT_NE(m_pdo, nullptr) << error;

    NTSTATUS status = STATUS_UNSUCCESSFUL;
    m_ctlr = Block_CreateDevice(m_pdo, &status);
    ASSERT_EQ(status, STATUS_SUCCESS);
    const std::vector<uint8_t> file = radio::BuildBlockFirmware();
    for (size_t at = 0; at < file.size(); at += kBlockDownloadChunk) {
        const ULONG n = static_cast<ULONG>(std::min<size_t>(kBlockDownloadChunk, file.size() - at));
        ASSERT_EQ(m_ctlr->DownloadChunk(file.data() + at, n), STATUS_SUCCESS) << at;
    }
    ASSERT_EQ(m_ctlr->DownloadDone(), STATUS_SUCCESS);

    ASSERT_EQ(Block_Init(0, 0, kBlockTransferSize), 1u);
    ASSERT_TRUE(WaitFor([] { return Block_DeviceState() == BlockState::kReady; }))
        << Block_StateName(static_cast<ULONG>(Block_DeviceState()));
    EXPECT_EQ(Block_AdapterFlags() & kBlockBlockForm, kBlockBlockForm);
    EXPECT_TRUE(WaitFor([] { return Block_Channel(2).open; })) << "channel 2's handshake";
    EXPECT_TRUE(WaitFor([] { return Block_Identity()[0] != 0xFF; })) << "the identity block";

    const Bytes readBdAddr{1, 0x09, 0x10, 0};
    ASSERT_EQ(Block_HciSend(readBdAddr.data(), 4), 0u);
    ASSERT_TRUE(WaitFor([] { return !Seen().events.empty(); }));
    CStackLockScope locked;
    EXPECT_EQ(Seen().events[0], (Bytes{0x0E, 10, 1, 0x09, 0x10, 0, 0x77, 0x44, 0x33, 0x22, 0x11, 0x00}));
    EXPECT_EQ(m_ctlr->Device().RefusedReads(), 0u);
    EXPECT_EQ(Block_RefusedCount(), 0u);
}

}  // namespace
}  // namespace zeq::stack::test
