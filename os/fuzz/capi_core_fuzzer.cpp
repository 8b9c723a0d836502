// Messages from applications and from the stack through the CAPI core: puts that passed the stack
// device's length gate, deliveries from the stack, gets, NCCI changes and ring reads, in any order,
// for one application of each dialect.
//
// Input: records of [operation, dialect, length, bytes...].
#include <cstddef>
#include <cstdint>

#include "os/CapiCore.h"
#include "os/tests/capi_controller_double.h"

ULONG Bt_GetApplRecordSize() {
    return 608;
}
LONG Bt_StackThreadBody() {
    return 0;
}

namespace {

struct Setup {
    Setup() {
        MemInit(0);
        CallStaticConstructors();
        CreateBufAdrStores();
        CCapiManager::Start(20, 32);
        core = CCapiManager::Instance();
        new zeq::os::test::AcceptingController;  // lives as long as the process
        zeq::os::test::AddControllerByControl(core);
        controller = core->Controllers().First();
        const UCHAR version[] = {9, 8, '0', '1', '.', '0', '0', '-', '0', '0'};
        controller->SetVersionBlock(version);
        applIds[kCapi11] = Register(kCapi11, {8, 2, 4, 512}, 8 * 180 + 2 * 4 * 512);
        applIds[kCapi20] = Register(kCapi20, {1024, 2, 4, 2048}, 1024 + 2 * 4 * 2048);
        dataHandle = zeq::RegisterAddress(data);
    }

    USHORT Register(ULONG dialect, CapiRegistration registration, ULONG total) {
        CapiRegisterRequest request{
            new CCapiBuffer(total, TRUE), nullptr, dialect, registration, 0, FALSE};
        core->Register(&request);
        delete request.buffer;
        return request.applId;
    }

    CCapiManager* core;
    CCapiController* controller;
    USHORT applIds[kCapiDialects] = {};
    UCHAR data[kMaxDataB3Length] = {};
    ULONG dataHandle = 0;
};

enum Operation : UCHAR { kPut, kDeliver, kGet, kAddNcci, kRemoveNcci, kReadRing, kOperations };

void Run(Setup& setup, UCHAR operation, ULONG dialect, const UCHAR* bytes, size_t size) {
    const CCapiFormat* format = CCapiFormat::ForDialect(dialect);
    const USHORT applId = setup.applIds[dialect];
    UCHAR message[2048] =
        {};  // the stack's buffer size, and the largest message an application writes
    CopyBytes(message, bytes, static_cast<ULONG>(size));
    SetMsgApplId(message, applId);
    switch (operation) {
        case kPut: {
            // The stack device's gate: more than 8 bytes and its whole length; data behind a
            // handle.
            if (size <= kCapiHeaderSize || MsgLength(message) > size) {
                return;
            }
            if (format->IsDataB3Req(message) && size >= 18) {
                format->SetDataPointer(message, setup.dataHandle);
            }
            CCapiBuffer buffer;
            CapiPutRequest put{&buffer, new CBufAdrBuffer, dialect, applId, message};
            setup.core->PutMessage(&put);
            delete put.data;
            return;
        }
        case kDeliver:
            if (MsgLength(message) <= size) {
                setup.controller->DeliverToApplication(message);
            }
            return;
        case kGet: {
            CapiGetRequest get{dialect, applId, nullptr, nullptr, nullptr};
            if (setup.core->GetMessage(&get) == 0) {
                volatile UCHAR last = get.message[MsgLength(get.message) - 1];
                (void)last;
            }
            return;
        }
        case kAddNcci:
            setup.controller->AllocNcci(applId, format->AddressOf(message), message[12]);
            return;
        case kRemoveNcci:
            setup.controller->ReleaseNcci(applId, format->AddressOf(message));
            return;
        default: {
            UCHAR out[2048];
            setup.controller->ReadMessage(out, sizeof(out));
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    while (size >= 3) {
        const UCHAR operation = data[0] % kOperations;
        const ULONG dialect = data[1] & 1;
        const size_t length = data[2] * 8u < size - 3 ? data[2] * 8u : size - 3;
        Run(setup, operation, dialect, data + 3, length);
        data += 3 + length;
        size -= 3 + length;
    }
    return 0;
}
