#include "tests/e2e/msgtest_print.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "client/BuiltinTexts.h"
#include "client/ErrorText.h"
#include "platform/base/byteorder.h"

namespace msgtest {

std::string AddressText(BtStruct address) {
    uint16_t length = 0;
    const uint8_t* bytes = Bt_ReadStructLen(address, &length);
    if (length != 6) {
        return "none";
    }
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[5], bytes[4], bytes[3], bytes[2],
                  bytes[1], bytes[0]);
    return text;
}

bool ParseAddress(const std::string& text, uint8_t address[6]) {
    if (text.size() != 17) {
        return false;
    }
    for (size_t at = 0; at < text.size(); ++at) {
        const bool separator = at % 3 == 2;
        if (separator ? text[at] != ':' : std::isxdigit(static_cast<unsigned char>(text[at])) == 0) {
            return false;
        }
    }
    for (size_t i = 0; i < 6; ++i) {
        address[5 - i] = static_cast<uint8_t>(std::stoul(text.substr(i * 3, 2), nullptr, 16));
    }
    return true;
}

namespace {

struct InfoMeaning {
    uint32_t code;
    const char* text;
};

// CAPI 2.0 Info values as the CAPI core and the stack's message layer answer them.
constexpr InfoMeaning kCapiInfos[] = {
    {0x0000, "no error"},
    {0x1001, "too many applications"},
    {0x1002, "logical block size too small"},
    {0x1003, "buffer exceeds 64 kBytes"},
    {0x1004, "message buffer size too small"},
    {0x1005, "too many logical connections"},
    {0x1007, "the message interface is busy"},
    {0x1008, "no resource for the request"},
    {0x1009, "the stack is not installed (no adapter)"},
    {0x1101, "illegal application id"},
    {0x1102, "illegal command, subcommand or message length"},
    {0x1103, "queue full"},
    {0x1104, "queue empty"},
    {0x1105, "queue overflow, messages lost"},
    {0x1108, "operating-system resource error"},
    {0x1109, "no controller"},
    {0x2001, "not allowed in the current state"},
    {0x2002, "no such PLCI, NCCI or record"},
    {0x2004, "no NCCI available"},
    {0x2005, "a name conflicts with another application's"},
    {0x2007, "missing or malformed parameter"},
    {0x3003, "no single application listens for the profile under that name"},
    {0x3004, "scan parameter out of range"},
    {0x3006, "value out of range or refused"},
    {0x300C, "data longer than the block size"},
    {0x300E, "function not available here"},
    {0x3010, "no address for the profile connection"},
};

std::string Text(BtStruct text) {
    uint16_t length = 0;
    const uint8_t* bytes = Bt_ReadStructLen(text, &length);
    return bytes != nullptr ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
}

// The values of a FACILITY indication a reader of the run looks for.
void PrintFacilityIndication(const BtMsgRecord& r) {
    const BtFacDepParams& p = r.FacDepParams;
    switch (r.FacilitySelector) {
        case BT_FAC_INQUIRY:
            std::printf(" found %s class 0x%06X", AddressText(p.Inquiry.BdAddress).c_str(),
                        static_cast<unsigned>(p.Inquiry.DeviceClass & 0xFFFFFF));
            break;
        case BT_FAC_INQUIRY_STOP:
            std::printf(" info 0x%04X", r.Info);
            break;
        case BT_FAC_REQUEST_PIN:
            std::printf(" from %s profile %u", AddressText(p.RequestPin.BdAddress).c_str(), p.RequestPin.Profile);
            break;
        case BT_FAC_NOTIFY_LINK_KEY:
            std::printf(" for %s (%s)", AddressText(p.NotifyLinkKey.BdAddress).c_str(),
                        BtMsg_IsEmptyStruct(p.NotifyLinkKey.LinkKey) ? "cleared" : "stored");
            break;
        case BT_FAC_PROFILE_CONNECT:
            std::printf(" slci 0x%X profile %u name \"%s\" to %s", static_cast<unsigned>(p.ProfileConnect.SLCI),
                        p.ProfileConnect.Profile, Text(p.ProfileConnect.ProfileName).c_str(),
                        AddressText(p.ProfileConnect.BdAddress).c_str());
            break;
        case BT_FAC_PROFILE_DISCONNECT:
            std::printf(" info 0x%04X slci 0x%X profile %u", r.Info, static_cast<unsigned>(p.ProfileDisconnect.SLCI),
                        p.ProfileDisconnect.Profile);
            break;
        case BT_FAC_CONNECT_TO_PROFILE_REQUEST:
            std::printf(" profile %u name \"%s\" to %s", p.ConnectToProfileRequest.Profile,
                        Text(p.ConnectToProfileRequest.Name).c_str(),
                        AddressText(p.ConnectToProfileRequest.BdAddress).c_str());
            break;
        case BT_FAC_READ_REMOTE_STATISTIC: {
            const BtFacStatistic& v = p.ReadRemoteStatistic;
            // The two levels are signed dBm.
            std::printf(" info 0x%04X slci 0x%X power %d rssi %d snr %u quality %u tx-errors %u rx-errors %u"
                        " tx-packets %u rx-packets %u tx-bytes %u rx-bytes %u seconds %u device \"%s\"",
                        r.Info, static_cast<unsigned>(v.RemoteSLCI), static_cast<int32_t>(v.SendPwrLevel),
                        static_cast<int32_t>(v.ReceiveRSSI), v.SigNoiseRat,
                        v.LineQuality, v.TxError, v.RxError, v.TxPakets, v.RxPakets, v.TxBytes, v.RxBytes,
                        v.ConnectionTime, Text(v.DeviceName).c_str());
            break;
        }
        case BT_FAC_PASSIVE_CONNECT_MODE:
            std::printf(" profile %u from %s", p.PassiveConnectMode.Profile,
                        AddressText(p.PassiveConnectMode.BdAddress).c_str());
            break;
        case BT_FAC_PROFILE_DEPENDED_STATUS: {
            // A headset's report: speaker and microphone gain (-1: unchanged), button.
            uint16_t length = 0;
            const uint8_t* status = Bt_ReadStructLen(r.FacilityIndParam, &length);
            if (length >= 12) {
                std::printf(" speaker %d mic %d button %u", static_cast<int32_t>(zeq::ReadLe32(status)),
                            static_cast<int32_t>(zeq::ReadLe32(status + 4)), zeq::ReadLe32(status + 8));
            }
            break;
        }
        case BT_FAC_PROFILE_INFORMATION: {
            uint16_t length = 0;
            const uint8_t* information = Bt_ReadStructLen(r.FacilityIndParam, &length);
            std::printf(" information");
            for (uint16_t i = 0; i < length; ++i) {
                std::printf(" %02X", information[i]);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::string InfoText(uint32_t code) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%04X", code);
    const char* text = nullptr;
    if (code >= CErrorText::kFirstFamilyCode && code < CErrorText::kEndOfFamilies) {
        const UiTextId id = CErrorText::TextIdOf(code);
        text = client::kTextsEng.Find(id);
        text = text != nullptr ? text : client::kTextsEng.fallback;
    }
    const auto* meaning = std::find_if(std::begin(kCapiInfos), std::end(kCapiInfos),
                                       [code](const InfoMeaning& m) { return m.code == code; });
    if (meaning != std::end(kCapiInfos)) {
        text = meaning->text;
    }
    if (text == nullptr) {
        return number;
    }
    std::string quoted = std::string(number) + " \"" + text + "\"";
    std::replace(quoted.begin(), quoted.end(), '\n', ' ');  // one line per message
    return quoted;
}

void PrintMessage(const BtMsgRecord& r) {
    if (r.Command == BT_DATA_B3) {
        return;
    }
    const char* name = BtMsg_MessageName(&r);
    std::printf("%s", name != nullptr ? name : "message");
    std::printf(" appl %u number %u address 0x%X", r.ApplID, r.MessageNumber, r.Address);
    if (r.Command == BT_FACILITY) {
        const char* function = BtMsg_FacilityName(r.FacilitySelector);
        std::printf(" function \"%s\" selector %u", function != nullptr ? function : "unknown",
                    r.FacilitySelector);
    }
    if (r.Subcommand == BT_CONF && r.Command != BT_MANUFACTURER) {
        std::printf(" info %s", InfoText(r.Info).c_str());
    } else if (r.Command == BT_MANUFACTURER) {
        uint16_t length = 0;
        const uint8_t* data = Bt_ReadStructLen(r.Manufacturer.ManuData, &length);
        std::printf(" function %u data", r.Manufacturer.Function);
        for (uint16_t i = 0; i < length; ++i) {
            std::printf(" %02X", data[i]);
        }
    } else if (r.Command == BT_CONNECT && r.Subcommand == BT_IND) {
        std::printf(" profile %u from %s", r.ConnectInd.ServiceIndication.Profile,
                    AddressText(r.ConnectInd.OriginationDevice.BdAddress).c_str());
    } else if (r.Command == BT_CONNECT_ACTIVE && r.Subcommand == BT_IND) {
        std::printf(" to %s", AddressText(r.ConnectActiveInd.ConnectedDevice.BdAddress).c_str());
    } else if (r.Command == BT_DISCONNECT && r.Subcommand == BT_IND) {
        std::printf(" reason %s", InfoText(r.DisconnectInd.Reason).c_str());
    } else if (r.Command == BT_DISCONNECT_B3 && r.Subcommand == BT_IND) {
        std::printf(" reason %s", InfoText(r.B3.ReasonB3).c_str());
    } else if (r.Command == BT_FACILITY && r.Subcommand == BT_IND) {
        PrintFacilityIndication(r);
    }
    std::printf("\n");
    std::fflush(stdout);
}

}  // namespace msgtest
