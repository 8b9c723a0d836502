// What applications put into BT_LISTEN_REQ: random listens of a few applications, their
// releases and refreshes, through the profile information parser, the device database and the
// local records. After every application's release no record and no server channel is left.
//
// Input: operations, each a byte (bits 0-1 the application, bits 2-3 what: 0 a server listen,
// 1 a client listen, 2 the application's release, 3 a refresh); a listen then has the profile
// mask (u32), a u16 length and that many bytes of Additional Profile Information.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drivers/stack/msg/appl_registry.h"
#include "drivers/stack/msg/btmsg.h"
#include "drivers/stack/msg/local_records.h"
#include "drivers/stack/msg/tests/fuzz_struct.h"
#include "drivers/stack/msg/tests/profile_core_fakes.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "drivers/stack/tests/fuzz_input.h"

namespace {

using zeq::stack::test::FuzzInput;

void Listen(BtApplRecord* appl, bool client, FuzzInput& in) {
    const uint32_t profiles = (in.U32() & ~1u) | (client ? 1u : 0u);
    const std::vector<uint8_t> information = zeq::stack::test::FuzzStruct(in, in.U16());
    BtMsgRecord record{};
    record.ApplID = appl->ApplID;
    record.ListenReq.Profile1 = profiles;
    record.ListenReq.AdditionalProfileInformation = information.data();
    if (SdpRec_Register(record, appl, SDPREC_CHECK) == 0) {
        SdpRec_Register(record, appl, SDPREC_APPLY);
    }
}

void Release(BtApplRecord* appl) {
    SdpRec_ReleaseAppl(appl);
    for (uint32_t p = 1; p < BT_APPL_PROFILES; ++p) {
        Bt_ApplClearProfile(appl, BT_SET_CLIENT, p);
        Bt_ApplClearProfile(appl, BT_SET_SERVER, p);
    }
    SdpRec_RemoveAppl();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    proftest::ResetFakes();
    for (uint32_t applId = 1; applId <= proftest::kApplSlots; ++applId) {
        proftest::Register(applId);
    }
    FuzzInput in{data, size};
    while (in.left != 0) {
        const uint8_t op = in.U8();
        BtApplRecord* appl = Bt_FindApplication((op & 3) + 1);
        switch (op >> 2 & 3) {
        case 0:
        case 1:
            Listen(appl, (op >> 2 & 3) == 1, in);
            break;
        case 2:
            Release(appl);
            break;
        default:
            SdpRec_RemoveAppl();
            break;
        }
    }
    for (uint32_t applId = 1; applId <= proftest::kApplSlots; ++applId) {
        Release(Bt_FindApplication(applId));
    }
    if (Sdp_Records() != nullptr || Rfc_CountFreeServerChannels() != RFC_LAST_SERVER_CHANNEL - RFC_FIRST_SERVER_CHANNEL + 1) {
        __builtin_trap();  // a record or a server channel outlived every application
    }
    proftest::ReleaseAll();
    return 0;
}
