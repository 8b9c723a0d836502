// The CIP core from both sides at once: stack messages from the stack device into its link,
// CAPI messages of a local application into the relay, and CAPI and management messages of the
// access point inside stack DATA_B3_IND. The link is up and the application registered before
// the input starts. Every DATA_B3_IND the core takes is answered exactly once, and after "Exit"
// no block of the driver's pool is left.
//
// Input: records of [kind, length low, length high, bytes...]; kind 0 a stack message, 1 an
// application's message, 2 a payload from the access point.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "drivers/cip/CipCore.h"
#include "drivers/cip/tests/cip_core_driver.h"
#include "os/driverinfo.h"
#include "os/syslayer.h"
#include "os/tests/driver_fixture.h"
#include "platform/base/byteorder.h"
#include "platform/kernel/testing.h"

using namespace zeq::cip::test;

namespace {

constexpr ULONG kClient = 3;
// A message whose length field tells its size, as the stack device and the frame hand them over.
bool AsMessage(Bytes& bytes) {
    if (bytes.size() < 8 || bytes.size() > kCipMessageBuffer) {
        return false;
    }
    zeq::WriteLe16(bytes.data(), static_cast<uint16_t>(bytes.size()));
    return true;
}

// DATA_B3_IND the core took and DATA_B3_RESP it put, by data handle.
void CheckAnswered() {
    const ScriptedClient& client = Frame().clients[kClient];
    size_t indications = 0, responses = 0;
    for (const Bytes& got : client.got) {
        BtMsgRecord record;
        if (BtMsg_Decode(&record, got.data(), static_cast<uint32_t>(got.size())) == 0 &&
            record.Command == BT_DATA_B3 && record.Subcommand == BT_IND) {
            ++indications;
        }
    }
    for (const Bytes& put : client.put) {
        responses += put[4] == BT_DATA_B3 && put[5] == BT_RESP ? 1 : 0;
    }
    if (indications != responses) {
        abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadCoreDriver();
    const uint64_t mark = zeq::PoolMark();
    MemInit(0);
    CallStaticConstructors();
    StartCoreWithApplication(kClient);
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t kind = data[at] % 3;
        const size_t length = std::min<size_t>(data[at + 1] | data[at + 2] << 8, size - at - 3);
        Bytes bytes(data + at + 3, data + at + 3 + length);
        at += 3 + length;
        if (kind == 0 && AsMessage(bytes)) {
            Frame().clients[kClient].toGet.push_back(std::move(bytes));
        } else if (kind == 1 && AsMessage(bytes)) {
            Frame().frameMessages.push_back(std::move(bytes));
        } else if (kind == 2 && bytes.size() <= kCipLinkBlock) {
            FeedPayload(kClient, bytes);
        }
        RunCore();
    }
    CheckAnswered();
    Post(CipMailbox::kStack, 5);
    RunCore();
    if (Cip_Core().links != nullptr) {
        abort();
    }
    ResetFrame();
    RunExitFunctions();
    MemExit();
    if (zeq::os::test::DriverBlocksSince(mark) != 0) {
        abort();
    }
    return 0;
}
