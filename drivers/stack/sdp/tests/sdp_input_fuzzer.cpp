// What a remote device sends SDP: requests into the server over a database that holds every
// builder's record, responses into the client while a search (and its continuation) is under way,
// and attribute lists into the result parser; every accessor then reads what parsed.
//
// Input: a mode byte (0 server, 1 client, 2 an attribute list alone), the peer's MTU (u16), then
// PDUs, each a flags byte (bit 0: the transaction ID of the client's last request, bit 1: the
// parameter length made to fit), a u16 length and the bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "drivers/stack/sdp/sdp_client.h"
#include "drivers/stack/sdp/sdp_result.h"
#include "drivers/stack/sdp/tests/sdp_records.h"
#include "drivers/stack/tests/fuzz_input.h"
#include "os/startup.h"
#include "platform/base/handle_table.h"

namespace {

using zeq::stack::test::FuzzInput;

const BdAddr kPeer{{1, 2, 3, 4, 5, 6}};
uint16_t g_lastTransaction = 0;

bool Start() {
    MemInit(0);
    CallStaticConstructors();
    Sdp_CreateServerRecord();
    zeq::stack::test::BuildEveryRecord();
    return true;
}

// Takes what SDP queued to send, keeping the last request's transaction ID.
void Drain(SdpConnection* c) {
    ULONG word = 0;
    ULONG words = 0;
    while (Os_ReceiveFromQueue(&c->SendQueue, &word, 1, &words, 0) == kOsOk) {
        auto* packet = static_cast<BtPacket*>(zeq::ResolveHandle(word));
        zeq::ReleaseHandle(word);
        if (packet->first.length >= 3) {
            g_lastTransaction = static_cast<uint16_t>(packet->first.data[1] << 8 | packet->first.data[2]);
        }
        Bt_FreePacket(packet);
    }
}

void ReadEverything(const SdpResultList* result) {
    const char* names[] = {"Zeq NAP", "Zeq Serial Port", ""};
    for (uint32_t n = 0; n <= Sdp_ResultCount(result) + 1; ++n) {
        SdpDataElement* list = nullptr;
        Sdp_ResultServiceClasses(result, &list, n);
        Sdp_FreeList(list);
        for (char* text : {Sdp_ResultServiceName(result, n, SDP_TEXT_BASE, SDP_TEXT_UTF16),
                           Sdp_ResultServiceName(result, n, 0, 0), Sdp_ResultServiceDescription(result, n, 0, 0),
                           Sdp_ResultServiceDescription(result, n, SDP_TEXT_BASE, SDP_TEXT_UTF16),
                           Sdp_ResultText0302(result, n), Sdp_ResultText0304(result, n), Sdp_ResultText0306(result, n)}) {
            Os_Free(text);
        }
        volatile int64_t sink = Sdp_ResultValue0301(result, n) + Sdp_ResultValue0302(result, n) +
                                Sdp_ResultValue0303(result, n) + Sdp_ResultValue0304(result, n) +
                                Sdp_ResultValue030A(result, n) + Sdp_ResultValue030B(result, n) +
                                Sdp_ResultValue030C(result, n) + Sdp_ResultProfileVersion(result, n) +
                                Sdp_ResultPsm(result, n) + Sdp_ResultChannel(result, n);
        (void)sink;
        int64_t version = 0;
        for (SdpDataElement* l : {Sdp_ResultList0303(result, n), Sdp_ResultLanguageBase(result, n),
                                  Sdp_ResultAddlPsm(result, n), Sdp_ResultBnepPacketTypes(result, n, &version)}) {
            Sdp_FreeList(l);
        }
    }
    for (const char* name : names) {
        for (uint32_t encoding : {0u, SDP_TEXT_UTF16}) {
            volatile int64_t sink = Sdp_ResultPsmByName(result, name, SDP_TEXT_BASE, encoding) +
                                    Sdp_ResultChannelByName(result, name, SDP_TEXT_BASE, encoding);
            (void)sink;
            Sdp_FreeList(Sdp_ResultAddlPsmByName(result, name, SDP_TEXT_BASE, encoding));
            Sdp_FreeList(Sdp_ResultList0303ByName(result, name, SDP_TEXT_BASE, encoding));
        }
    }
}

void OnResult(SdpConnection*, uint32_t, uint32_t, SdpResultList* result) {
    ReadEverything(result);
    Sdp_FreeResultList(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = Start();
    if (!started) {
        return 0;
    }
    FuzzInput in{data, size};
    const uint32_t mode = in.U8() % 3;
    const uint32_t mtu = in.U16();
    if (mode == 2) {
        uint32_t n = static_cast<uint32_t>(in.left);
        const uint8_t* bytes = in.Bytes(&n);
        const std::vector<uint8_t> list(bytes, bytes + n);
        SdpResultList* result = Sdp_ParseResultList(list.data(), n);
        ReadEverything(result);
        Sdp_FreeResultList(result);
        return 0;
    }
    const bool client = mode == 1;
    SdpConnection* c = Sdp_NewConnection(kPeer, client ? SdpDirection::Client : SdpDirection::Server);
    c->State = SdpState::Open;
    c->PeerMtu = mtu < 16 ? 16 : mtu;
    if (client) {
        Sdp_ClientOpen(&kPeer, OnResult, nullptr);  // without a registration: no second record
        const SdpUuid uuids[] = {Sdp_Uuid16(0x1101), {4, 0x1116, {}}, {16, 0, {0, 0, 0x11, 0x05}}};
        Sdp_ClientSearch(c, uuids[mtu % 3], 1);
        Drain(c);
    }
    while (in.left != 0) {
        const uint8_t flags = in.U8();
        uint32_t n = in.U16() % 1200;
        const uint8_t* bytes = in.Bytes(&n);
        std::vector<uint8_t> pdu(bytes, bytes + n);  // exactly the PDU's bytes
        if ((flags & 1) != 0 && n >= 3) {
            pdu[1] = static_cast<uint8_t>(g_lastTransaction >> 8);
            pdu[2] = static_cast<uint8_t>(g_lastTransaction);
        }
        if ((flags & 2) != 0 && n >= 5) {
            pdu[3] = static_cast<uint8_t>((n - 5) >> 8);
            pdu[4] = static_cast<uint8_t>(n - 5);
        }
        if (client) {
            Sdp_ClientReceive(c, pdu.data(), n);
        } else {
            Sdp_ServerReceive(c, pdu.data(), n);
        }
        Drain(c);
    }
    Sdp_RemoveConnection(c);
    Sdp_ClientReset();
    return 0;
}
