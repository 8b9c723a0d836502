// RFCOMM frames: FCS table, length fields, channel words, bounded frame and message reading.
#include "drivers/stack/rfcomm/rfcomm_frame.h"

namespace {

uint8_t g_crcTable[256];

// The reversed polynomial of x^8 + x^2 + x + 1 (TS 07.10 sends the FCS low bit first).
constexpr uint8_t kReversedPolynomial = 0xE0;

}  // namespace

void Rfc_BuildFcsTable() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint8_t crc = static_cast<uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? static_cast<uint8_t>((crc >> 1) ^ kReversedPolynomial) : static_cast<uint8_t>(crc >> 1);
        }
        g_crcTable[i] = crc;
    }
}

uint8_t Rfc_Crc(const uint8_t* data, uint32_t length) {
    uint8_t crc = 0xFF;
    for (uint32_t i = 0; i < length; ++i) {
        crc = g_crcTable[crc ^ data[i]];
    }
    return crc;
}

bool Rfc_FcsChecks(const uint8_t* data, uint32_t covered, uint8_t fcs) {
    return g_crcTable[Rfc_Crc(data, covered) ^ fcs] == RFC_FCS_GOOD;
}

uint32_t Rfc_PutLength(uint8_t* out, uint32_t length) {
    if (length < 128) {
        out[0] = static_cast<uint8_t>(length << 1 | 1);
        return 1;
    }
    out[0] = static_cast<uint8_t>((length & 0x7F) << 1);
    out[1] = static_cast<uint8_t>(length >> 7);
    return 2;
}

uint32_t Rfc_DlciOfWord(uint32_t word) {
    const uint32_t channel = word & 0x7F;
    if (channel == 0 || channel > 30) {
        return 0;
    }
    return channel * 2 + ((word & RFC_WORD_D0) != 0 ? 0 : 1);
}

RfcParse Rfc_ParseFrame(const uint8_t* data, uint32_t length, RfcFrame* frame) {
    if (length < 3) {
        return RfcParse::Short;
    }
    *frame = {};
    frame->Dlci = data[0] >> 2;
    frame->Control = static_cast<uint8_t>(data[1] & ~RFC_PF);
    frame->Pf = (data[1] & RFC_PF) != 0;
    if (frame->Dlci >= RFC_DLCIS) {
        return RfcParse::BadDlci;
    }
    if (frame->Control != RFC_UIH) {
        if (length < 4) {
            return RfcParse::Short;
        }
        return Rfc_FcsChecks(data, 3, data[3]) ? RfcParse::Ok : RfcParse::BadFcs;
    }
    uint32_t header = 3;
    uint32_t info = data[2] >> 1;
    if ((data[2] & 1) == 0) {
        if (length < 4) {
            return RfcParse::Short;
        }
        info |= static_cast<uint32_t>(data[3]) << 7;
        header = 4;
    }
    if (frame->Pf) {
        if (length <= header) {
            return RfcParse::Short;
        }
        frame->Credits = data[header];
        header += 1;
    }
    if (length != header + info + 1) {
        return RfcParse::BadLength;
    }
    if (!Rfc_FcsChecks(data, 2, data[length - 1])) {
        return RfcParse::BadFcs;
    }
    frame->Info = data + header;
    frame->InfoLength = info;
    return RfcParse::Ok;
}

bool Rfc_ParseMcc(const uint8_t* info, uint32_t length, RfcMcc* mcc) {
    if (length < 2) {
        return false;
    }
    mcc->Type = static_cast<uint8_t>(info[0] & 0xFC);
    mcc->Command = (info[0] & 2) != 0;
    uint32_t head = 2;
    uint32_t values = info[1] >> 1;
    if ((info[1] & 1) == 0) {
        if (length < 3) {
            return false;
        }
        values |= static_cast<uint32_t>(info[2]) << 7;
        head = 3;
    }
    if (values > length - head) {
        return false;
    }
    mcc->Values = info + head;
    mcc->Length = values;
    return true;
}
