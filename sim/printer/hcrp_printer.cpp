#include "sim/printer/hcrp_printer.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "drivers/stack/hcrp/hcrp_pdu.h"
#include "drivers/stack/l2cap/l2cap_signal.h"
#include "drivers/stack/l2cap/l2cap_upper.h"
#include "drivers/stack/rtos/BtPacket.h"
#include "drivers/stack/rtos/rtos.h"
#include "drivers/stack/sdp/sdp_codec.h"
#include "drivers/stack/sdp/sdp_database.h"
#include "os/StackLock.h"
#include "platform/base/byteorder.h"

namespace zeq::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kControlMtu = 672;
constexpr uint32_t kDataMtu = 1024;
constexpr uint16_t kServiceClassHcrpPrint = 0x1126;
constexpr uint16_t kProtocolHcrpControl = 0x0012;
constexpr uint16_t kProtocolHcrpData = 0x0014;

struct Printer {
    PrinterSettings settings;
    PrinterCounts counts;
    L2capChannel* control = nullptr;
    L2capChannel* data = nullptr;
    std::deque<BtPacket*> replies;
    uint64_t granted = 0;  // credits granted to the client so far
    uint32_t creditRequests = 0;
};
Printer g_printer;

BtPacket* PacketOf(const Bytes& bytes) {
    BtPacket* packet = Bt_AllocPacket();
    auto* buffer = static_cast<uint8_t*>(Os_Alloc(static_cast<ULONG>(bytes.size())));
    if (packet == nullptr || buffer == nullptr) {
        Bt_FreePacket(packet);
        Os_Free(buffer);
        return nullptr;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    packet->first = {static_cast<ULONG>(bytes.size()), buffer};
    packet->owner = buffer;
    packet->release = Os_Free;
    return packet;
}

void Reply(const HcrpPdu& request, uint16_t status, const Bytes& rest = {}) {
    Bytes parameters{static_cast<uint8_t>(status >> 8), static_cast<uint8_t>(status)};
    parameters.insert(parameters.end(), rest.begin(), rest.end());
    Bytes frame(HCRP_PDU_HEADER + parameters.size());
    Hcrp_WritePdu(frame.data(), {request.Id, request.Transaction,
                                 static_cast<uint16_t>(parameters.size()), parameters.data()});
    if (BtPacket* packet = PacketOf(frame)) {
        g_printer.replies.push_back(packet);
        L2cap_KickTransmit(g_printer.control);
    }
}

Bytes Be32(uint64_t value) {
    Bytes bytes(4);
    WriteBe32(bytes.data(), static_cast<uint32_t>(std::min<uint64_t>(value, 0xFFFFFFFFu)));
    return bytes;
}

// Credits for the next request: a step, never past the stall limit.
uint64_t NextGrant() {
    const PrinterSettings& s = g_printer.settings;
    if (s.busyEveryOther && ++g_printer.creditRequests % 2 == 0) {
        return 0;
    }
    uint64_t grant = s.creditStep;
    if (s.stallAfter != 0) {
        grant = g_printer.granted >= s.stallAfter
                    ? 0
                    : std::min(grant, s.stallAfter - g_printer.granted);
    }
    g_printer.granted += grant;
    return grant;
}

// The id as the printer sends it: its length in two octets (big-endian, themselves included),
// then the text.
Bytes DeviceId() {
    const std::string& text = g_printer.settings.id;
    const auto total = static_cast<uint16_t>(text.size() + 2);
    Bytes id{static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total)};
    id.insert(id.end(), text.begin(), text.end());
    return id;
}

void OnControl(const uint8_t* frame, uint32_t length) {
    HcrpPdu request{};
    if (!Hcrp_ParsePdu(frame, length, &request)) {
        return;
    }
    const uint16_t expected = Hcrp_RequestLength(request.Id);
    if (request.ParameterLength < expected) {
        Reply(request, HCRP_STATUS_GENERIC);
        return;
    }
    switch (request.Id) {
        case HCRP_CREDIT_REQUEST:
            Reply(request, HCRP_STATUS_SUCCESS, Be32(NextGrant()));
            break;
        case HCRP_CREDIT_GRANT:
            Reply(request, HCRP_STATUS_SUCCESS);
            break;
        case HCRP_CREDIT_RETURN:
            Reply(request, HCRP_STATUS_SUCCESS, Be32(0));
            break;
        case HCRP_CREDIT_QUERY:
            Reply(request, HCRP_STATUS_SUCCESS,
                  Be32(g_printer.granted - std::min(g_printer.granted, g_printer.counts.printed)));
            break;
        case HCRP_GET_LPT_STATUS:
            ++g_printer.counts.statusRequests;
            Reply(request, HCRP_STATUS_SUCCESS, {g_printer.settings.status});
            break;
        case HCRP_GET_1284_ID: {
            ++g_printer.counts.idRequests;
            const Bytes id = DeviceId();
            const size_t start = std::min<size_t>(ReadBe16(request.Parameters), id.size());
            const size_t count =
                std::min<size_t>(ReadBe16(request.Parameters + 2), id.size() - start);
            Reply(request, HCRP_STATUS_SUCCESS,
                  Bytes(id.begin() + start, id.begin() + start + count));
            break;
        }
        case HCRP_SOFT_RESET:
        case HCRP_HARD_RESET:
            ++g_printer.counts.resets;
            g_printer.granted = g_printer.counts.printed;  // credits outstanding are void
            Reply(request, HCRP_STATUS_SUCCESS);
            break;
        default:
            Reply(request, HCRP_STATUS_UNSUPPORTED);
            break;
    }
}

void Drop() {
    g_printer.counts.dropped = true;
    for (L2capChannel* channel : {g_printer.data, g_printer.control}) {
        if (channel != nullptr) {
            L2ca_DisconnectReq(channel);
        }
    }
}

void OnPrintData(const uint8_t* data, uint32_t length) {
    if (g_printer.counts.dropped) {
        return;
    }
    const PrinterSettings& s = g_printer.settings;
    uint32_t take = length;
    if (s.dropAfter != 0) {
        take = static_cast<uint32_t>(std::min<uint64_t>(
            take, s.dropAfter - std::min(s.dropAfter, g_printer.counts.printed)));
    }
    if (s.output != nullptr && take != 0 &&
        (fwrite(data, 1, take, s.output) != take || fflush(s.output) != 0)) {
        g_printer.counts.writeFailed = true;
    }
    g_printer.counts.printed += take;
    if (s.dropAfter != 0 && g_printer.counts.printed >= s.dropAfter) {
        Drop();
    }
}

void Forget(L2capChannel* channel) {
    if (channel == g_printer.control) {
        g_printer.control = nullptr;
        for (BtPacket* packet : g_printer.replies) {
            Bt_FreePacket(packet);
        }
        g_printer.replies.clear();
    }
    if (channel == g_printer.data) {
        g_printer.data = nullptr;
    }
}

const PsmCallbacks kChannel = {
    [](const BdAddr*, L2capChannel* channel, uint32_t identifier, uint32_t psm) {
        if (psm == kPrinterControlPsm) {
            g_printer.control = channel;
        } else if (psm == kPrinterDataPsm) {
            g_printer.data = channel;
            g_printer.counts.dropped = false;
        }
        L2ca_ConnectRsp(channel, identifier, L2CAP_CONN_SUCCESS, 0);
        L2ca_ConfigReq(channel, 0, psm == kPrinterDataPsm ? kDataMtu : kControlMtu,
                       L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t, uint32_t, uint32_t, const L2capQos*) {
        L2ca_ConfigRsp(channel, identifier, 0, L2CAP_CONF_SUCCESS, L2CAP_OPTION_ABSENT,
                       L2CAP_OPTION_ABSENT, nullptr);
    },
    nullptr,
    [](L2capChannel* channel, uint32_t identifier, uint32_t) {
        Forget(channel);
        L2ca_DisconnectRsp(channel, identifier);
    },
    [](L2capChannel* channel) { Forget(channel); },
    nullptr,
    nullptr,
    [](L2capChannel* channel, uint32_t length, const uint8_t* data) {
        if (channel == g_printer.control) {
            OnControl(data, length);
        } else if (channel == g_printer.data) {
            OnPrintData(data, length);
        }
    },
    [](L2capChannel* channel, BtPacket** packet) {
        CStackLockScope lock;  // the pull runs with one level of the lock released
        if (channel == g_printer.control && !g_printer.replies.empty()) {
            *packet = g_printer.replies.front();
            g_printer.replies.pop_front();
        }
    },
};

// Sets the attribute of the record to the element the bytes encode.
bool SetAttribute(uint32_t handle, uint16_t id, const Bytes& encoded) {
    SdpDataElement* value = nullptr;
    if (!Sdp_ParseChain(encoded.data(), static_cast<uint32_t>(encoded.size()), &value) ||
        Sdp_AddAttribute(handle, id) != 0) {
        Sdp_FreeChain(value);
        return false;
    }
    Sdp_FindAttribute(Sdp_FindRecord(handle), id)->Value = value;
    return true;
}

// Data elements: a sequence of the bytes given, a 16-bit UUID, a 16-bit unsigned integer.
Bytes Sequence(std::initializer_list<Bytes> items) {
    Bytes sequence{0x35, 0};
    for (const Bytes& item : items) {
        for (const uint8_t byte : item) {
            sequence.push_back(byte);
        }
    }
    sequence[1] = static_cast<uint8_t>(sequence.size() - 2);
    return sequence;
}
Bytes Uuid16(uint16_t value) {
    return {0x19, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}
Bytes Uint16(uint32_t value) {
    return {0x09, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bool AddRecord() {
    uint32_t handle = 0;
    if (Sdp_CreateRecord(&handle) != 0) {
        return false;
    }
    Bytes name{0x25, static_cast<uint8_t>(std::strlen(kPrinterServiceName))};
    name.insert(name.end(), kPrinterServiceName,
                kPrinterServiceName + std::strlen(kPrinterServiceName));
    return SetAttribute(handle, SDP_ATTR_SERVICE_CLASSES,
                        Sequence({Uuid16(kServiceClassHcrpPrint)})) &&
           SetAttribute(handle, SDP_ATTR_PROTOCOLS,
                        Sequence({Sequence({Uuid16(SDP_UUID_L2CAP), Uint16(kPrinterControlPsm)}),
                                  Sequence({Uuid16(kProtocolHcrpControl)})})) &&
           SetAttribute(
               handle, SDP_ATTR_ADDITIONAL_PROTOCOLS,
               Sequence({Sequence({Sequence({Uuid16(SDP_UUID_L2CAP), Uint16(kPrinterDataPsm)}),
                                   Sequence({Uuid16(kProtocolHcrpData)})})})) &&
           SetAttribute(handle, SDP_ATTR_NAME, name);
}

}  // namespace

bool StartPrinter(const PrinterSettings& settings, std::string* error) {
    CStackLockScope lock;
    g_printer = {};
    g_printer.settings = settings;
    for (const uint32_t psm : {kPrinterControlPsm, kPrinterDataPsm, kPrinterNotificationPsm}) {
        PsmRegistration* registration = nullptr;
        if (L2cap_RegisterPsm(psm, kChannel, &registration) != 0) {
            *error = "PSM " + std::to_string(psm) + " could not be registered";
            return false;
        }
    }
    if (!AddRecord()) {
        *error = "the service record could not be made";
        return false;
    }
    return true;
}

PrinterCounts PrinterSoFar() {
    CStackLockScope lock;
    return g_printer.counts;
}

}  // namespace zeq::sim
