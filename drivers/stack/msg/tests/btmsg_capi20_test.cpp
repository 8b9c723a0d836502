// Against an independent peer: libcapi20 builds and parses CAPI 2.0 messages. Every stack
// message whose layout is a CAPI 2.0 layout is built by both from the same random values and
// the bytes compared (Length and the DATA_B3 Data field masked: libcapi20 writes its 64-bit
// DATA_B3 form and fills Data itself); then libcapi20's bytes are decoded by the stack codec.
//
// Where the stack message has a nested structure, libcapi20 has a plain structure (or, for the
// B protocol and Additional Info, a structure it composes from its own parameters): the test
// composes those bytes itself from the same values.
#include <capiutils.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "drivers/stack/msg/tests/btmsg_test_util.h"
#include "platform/base/byteorder.h"

namespace btmsg_test {
namespace {

// Source of the random values for both codecs. Each value is drawn once and given to both sides,
// since a second draw would differ. The pool owns the bytes of the structures, so the Peer has to
// outlive the records and messages that point to them.
class Peer {
public:
    explicit Peer(uint32_t seed) : rng_(seed) {}

    uint16_t W() { return static_cast<uint16_t>(rng_()); }
    uint32_t D() { return static_cast<uint32_t>(rng_()); }
    // True in about four of five draws, so optional parts are mostly filled but their absence is
    // still covered many times over the 300 rounds of a case.
    bool Present() { return rng_() % 5 != 0; }

    // A random structure, null included; the same bytes serve both codecs. Parts of structures
    // that libcapi20 composes itself stay short (see Composable).
    BtStruct S(bool may_be_long = true) { return pool_.Random(rng_, may_be_long); }
    // Takes over the bytes and returns a pointer to the stored copy. Structures composed in a fill
    // function are temporaries, and the records are encoded after that function has returned, so
    // they have to be kept here first.
    BtStruct Keep(Bytes b) { return pool_.Keep(std::move(b)); }

    // A structure as bytes: null is the empty structure.
    static Bytes Of(BtStruct s) {
        // A null struct has no bytes to copy, yet it takes one byte on the wire; without this the
        // composed structure would be one byte short and the parts after it would shift.
        if (s == nullptr) {
            return Hex("00");
        }
        uint16_t n;
        const uint8_t* contents = Bt_ReadStructLen(s, &n);
        // Copies from the start of the struct and not from its contents, so the length prefix is
        // kept in whichever form it has. For 04 4e 61 6d 65 the contents start at s + 1 and n is
        // 4, which gives five bytes.
        return Bytes(s, contents + n);
    }

    static Bytes Le16(uint16_t v) {
        return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    }
    static Bytes Le32(uint32_t v) {
        Bytes b(4);
        zeq::WriteLe32(b.data(), v);
        return b;
    }

    // The structure libcapi20 takes where the stack codes a nested one.
    _cstruct Composed(std::initializer_list<Bytes> parts) {
        // Concat joins the parts and Struct puts the length in front. libcapi20 declares its
        // structures as pointers to non-const bytes, hence the cast here and in C.
        return const_cast<uint8_t*>(Keep(Struct(Concat(parts))));
    }
    static _cstruct C(BtStruct s) { return const_cast<uint8_t*>(s); }

    // A part of a structure libcapi20 composes (B protocol, Additional Info). libcapi20 moves
    // a composed structure of 255 bytes or more two bytes on for the long length but does not
    // count those two bytes, so its message loses its last two; such structures are compared
    // only where the test composes them (and in the codec's own tests).
    BtStruct Composable() { return S(false); }

    // Service Description: the B protocol (B1 = Lower Layer Settings, B3 = Profile, B1
    // configuration = the HCI Configuration).
    void ServiceDescription(BtServiceDescription& sd, _cmsg& c) {
        // Leaving out the whole description needs a mark on both sides: Empty in the stack's
        // record and CAPI_DEFAULT for libcapi20, which then codes an empty structure and does not
        // look at the single parameters.
        if (!Present()) {
            sd.Empty = 1;
            c.BProtocol = CAPI_DEFAULT;
            return;
        }
        c.BProtocol = CAPI_COMPOSE;
        // The HCI configuration below is filled in when this value is 0. A plain 16-bit draw would
        // hit 0 once in 65536, so about two draws in three are set to 0 on purpose.
        sd.LowerLayerSettings = c.B1protocol = rng_() % 3 == 0 ? W() : 0;
        sd.B2Protocol = c.B2protocol = W();
        sd.Profile = c.B3protocol = W();
        BtHciConfigSet& h = sd.HciConfiguration;
        if (sd.LowerLayerSettings == 0 && Present()) {
            h.SecurityMode = W();
            h.SecurityAttribute = W();
            h.Role = W();
            h.DeviceClass = D();
            h.ClockOffset = W();
            h.PageScanRepetitionMode = W();
            // The parts must stand in the order of the stack's HCI configuration, which is coded
            // by the stack itself on the other side. They add up to 2 + 2 + 2 + 4 + 2 + 2 = 14
            // bytes, with DeviceClass as the one 32-bit value.
            c.B1configuration = Composed({Le16(h.SecurityMode), Le16(h.SecurityAttribute),
                                          Le16(h.Role), Le32(h.DeviceClass), Le16(h.ClockOffset),
                                          Le16(h.PageScanRepetitionMode)});
        } else {
            // Reached for a non-zero LowerLayerSettings as well as for a configuration left out at
            // random. Empty on one side and null on the other both stand for a single zero byte.
            h.Empty = 1;
            c.B1configuration = nullptr;
        }
        sd.B2Configuration = Composable();
        c.B2configuration = C(sd.B2Configuration);
        sd.B3Configuration = Composable();
        c.B3configuration = C(sd.B3Configuration);
        sd.GlobalConfiguration = Composable();
        c.Globalconfiguration = C(sd.GlobalConfiguration);
    }

    // Additional Info: a plain structure here, composed by libcapi20 from its five parts.
    void AdditionalInfo(BtStruct* ours, _cmsg& c) {
        if (!Present()) {
            *ours = nullptr;
            c.AdditionalInfo = CAPI_DEFAULT;
            return;
        }
        c.AdditionalInfo = CAPI_COMPOSE;
        // Elements of a braced list are evaluated from left to right, so the five draws come in a
        // fixed order. The record gets them joined into one structure, libcapi20 gets them singly.
        // If all five are null, our side is 05 00 00 00 00 00, a present structure with empty
        // parts, which is not the same as the null case above.
        const BtStruct parts[5] = {Composable(), Composable(), Composable(), Composable(),
                                   Composable()};
        c.BChannelinformation = C(parts[0]);
        c.Keypadfacility = C(parts[1]);
        c.Useruserdata = C(parts[2]);
        c.Facilitydataarray = C(parts[3]);
        c.SendingComplete = C(parts[4]);
        *ours = Keep(
            Struct(Concat({Of(parts[0]), Of(parts[1]), Of(parts[2]), Of(parts[3]), Of(parts[4])})));
    }

    // A random parameter structure for a FACILITY function carried raw.
    uint16_t RawSelector() {
        // For these functions the test treats the parameter as one opaque structure, so a random
        // one will do. Functions with typed parameters have cases of their own further down, where
        // the contents follow a layout.
        const uint16_t raw[] = {BT_FAC_PROFILE_DEPENDED_STATUS, BT_FAC_PROFILE_NAME_LIST,
                                BT_FAC_PROFILE_INFORMATION};
        return raw[rng_() % 3];
    }

private:
    std::mt19937 rng_;
    StructPool pool_;
};

using Fill = std::function<void(Peer&, BtMsgRecord&, _cmsg&)>;

// One kind of message. The test writes both headers from command and subcommand; fill then sets
// the parameters in the stack's record and in libcapi20's, using the same draws for both.
struct Case {
    const char* name;
    uint8_t command;
    uint8_t subcommand;
    Fill fill;
};

// For messages that end after the header, where the comparison covers the twelve header bytes
// alone.
void Nothing(Peer&, BtMsgRecord&, _cmsg&) {}
void Info(Peer& p, BtMsgRecord& o, _cmsg& c) {
    o.Info = c.Info = p.W();
}
void Ncpi(Peer& p, BtMsgRecord& o, _cmsg& c) {
    o.B3.NCPI = p.S();
    c.NCPI = Peer::C(o.B3.NCPI);
}
void DataB3(Peer& p, BtMsgRecord& o, _cmsg& c) {
    // Static because libcapi20's record keeps the address and is encoded after this function has
    // returned. The contents do not matter, as no data is compared.
    static uint8_t data[4];
    o.DataB3.Data = p.D();  // a handle here; libcapi20 carries the pointer itself
    c.Data = data;
    o.DataB3.DataLength = c.DataLength = p.W();
    o.DataB3.DataHandle = c.DataHandle = p.W();
    o.DataB3.Flags = c.Flags = p.W();
}
void Manufacturer(Peer& p, BtMsgRecord& o, _cmsg& c) {
    o.Manufacturer.ManuID = c.ManuID = p.D();
    o.Manufacturer.Class = c.Class = p.D();
    o.Manufacturer.Function = c.Function = p.D();
    o.Manufacturer.ManuData = p.S();
    c.ManuData = Peer::C(o.Manufacturer.ManuData);
}

const Case kCases[] = {
    {"CONNECT_REQ", BT_CONNECT, BT_REQ,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         // Parameters are paired by their position in the message and not by name: the
         // DestinationDevice stands where CAPI has the called party number, the
         // DestinationProfileName where it has the called party subaddress.
         BtConnectReqParams& q = o.ConnectReq;
         q.CIPValue = c.CIPValue = p.W();
         q.DestinationDevice = p.S();
         c.CalledPartyNumber = Peer::C(q.DestinationDevice);
         q.CallingPartyNumber = p.S();
         c.CallingPartyNumber = Peer::C(q.CallingPartyNumber);
         q.DestinationProfileName = p.S();
         c.CalledPartySubaddress = Peer::C(q.DestinationProfileName);
         q.CallingPartySubaddress = p.S();
         c.CallingPartySubaddress = Peer::C(q.CallingPartySubaddress);
         p.ServiceDescription(q.ServiceDescription, c);
         q.BC = p.S();
         c.BC = Peer::C(q.BC);
         q.LLC = p.S();
         c.LLC = Peer::C(q.LLC);
         q.HLC = p.S();
         c.HLC = Peer::C(q.HLC);
         p.AdditionalInfo(&q.AdditionalInfo, c);
     }},
    {"CONNECT_CONF", BT_CONNECT, BT_CONF, Info},
    {"CONNECT_IND", BT_CONNECT, BT_IND,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         BtConnectIndParams& q = o.ConnectInd;
         q.CIPValue = c.CIPValue = p.W();
         q.DestinationDevice = p.S();
         c.CalledPartyNumber = Peer::C(q.DestinationDevice);
         if (p.Present()) {
             q.OriginationDevice.BdAddress = p.S();
             q.OriginationDevice.DeviceName = p.S();
             // Our record holds the address and the name as two fields, libcapi20 takes one
             // structure. With both null the composed one is 02 00 00, still present, which is why
             // the absent case needs the Empty mark.
             c.CallingPartyNumber = p.Composed({Peer::Of(q.OriginationDevice.BdAddress),
                                                Peer::Of(q.OriginationDevice.DeviceName)});
         } else {
             // Nothing is set on libcapi20's side: the parameter stays as capi_cmsg_header left it
             // and is coded as empty. The same holds for the other absent parts in this table that
             // have no assignment to c.
             q.OriginationDevice.Empty = 1;
         }
         q.CallingPartySubaddress = p.S();
         // The names cross over here, and the next pair does too. In CONNECT_IND the
         // CallingPartySubaddress of the record takes the third structure's place, which CAPI
         // calls the called party subaddress, and the profile name takes the fourth. Pairing them
         // by name would swap the two on the wire.
         c.CalledPartySubaddress = Peer::C(q.CallingPartySubaddress);
         q.DestinationProfileName = p.S();
         c.CallingPartySubaddress = Peer::C(q.DestinationProfileName);
         BtServiceIndication& si = q.ServiceIndication;
         if (p.Present()) {
             si.Profile = p.W();
             si.Role = p.W();
             si.DeviceClass = p.D();
             // The service indication is a structure of 2 + 2 + 4 = 8 bytes. A profile of 3, a
             // role of 1 and a device class of 0x005A020C would give 08 03 00 01 00 0c 02 5a 00.
             c.BC = p.Composed(
                 {Peer::Le16(si.Profile), Peer::Le16(si.Role), Peer::Le32(si.DeviceClass)});
         } else {
             si.Empty = 1;
         }
         q.LLC = p.S();
         c.LLC = Peer::C(q.LLC);
         q.HLC = p.S();
         c.HLC = Peer::C(q.HLC);
         p.AdditionalInfo(&q.AdditionalInfo, c);
         // libcapi20 ends CONNECT_IND after Additional Info: no 2nd Calling Party Number.
     }},
    {"CONNECT_RESP", BT_CONNECT, BT_RESP,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         BtConnectRespParams& q = o.ConnectResp;
         q.Reject = c.Reject = p.W();
         p.ServiceDescription(q.ServiceDescription, c);
         q.ConnectedDevice = p.S();
         c.ConnectedNumber = Peer::C(q.ConnectedDevice);
         q.ConnectedDeviceSubaddress = p.S();
         c.ConnectedSubaddress = Peer::C(q.ConnectedDeviceSubaddress);
         q.LLC = p.S();
         c.LLC = Peer::C(q.LLC);
         p.AdditionalInfo(&q.AdditionalInfo, c);
     }},
    {"LISTEN_REQ", BT_LISTEN, BT_REQ,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         BtListenReqParams& q = o.ListenReq;
         q.DeviceClassMask = c.InfoMask = p.D();
         q.Profile1 = c.CIPmask = p.D();
         q.Profile2 = c.CIPmask2 = p.D();
         q.AdditionalProfileInformation = p.S();
         c.CallingPartyNumber = Peer::C(q.AdditionalProfileInformation);
         if (p.Present()) {
             q.PinConfiguration.SecurityMode = p.W();
             // A structure holding one word: a security mode of 2 is composed as 02 02 00, where
             // the first 02 is the length.
             c.CallingPartySubaddress = p.Composed({Peer::Le16(q.PinConfiguration.SecurityMode)});
         } else {
             q.PinConfiguration.Empty = 1;
         }
     }},
    {"LISTEN_CONF", BT_LISTEN, BT_CONF, Info},
    {"DISCONNECT_REQ", BT_DISCONNECT, BT_REQ,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         // The disconnect mode stands in the place of Additional Info and has the same five parts,
         // the first of them being the Shorthold structure. An empty mode returns early because
         // its inner parts are not coded at all.
         BtDisconnectMode& m = o.DisconnectReq.DisconnectMode;
         if (!p.Present()) {
             m.Empty = 1;
             c.AdditionalInfo = CAPI_DEFAULT;
             return;
         }
         c.AdditionalInfo = CAPI_COMPOSE;
         if (p.Present()) {
             m.Shorthold.Enable = p.W();
             c.BChannelinformation = p.Composed({Peer::Le16(m.Shorthold.Enable)});
         } else {
             // The outer structure is present here while its first part is not, so a zero byte
             // stands in its place and the four reserved parts follow.
             m.Shorthold.Empty = 1;
         }
         m.Res1 = p.Composable();
         c.Keypadfacility = Peer::C(m.Res1);
         m.Res2 = p.Composable();
         c.Useruserdata = Peer::C(m.Res2);
         m.Res3 = p.Composable();
         c.Facilitydataarray = Peer::C(m.Res3);
         m.Res4 = p.Composable();
         c.SendingComplete = Peer::C(m.Res4);
     }},
    {"DISCONNECT_CONF", BT_DISCONNECT, BT_CONF, Info},
    {"DISCONNECT_IND", BT_DISCONNECT, BT_IND,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) { o.DisconnectInd.Reason = c.Reason = p.W(); }},
    {"DISCONNECT_RESP", BT_DISCONNECT, BT_RESP, Nothing},
    {"CONNECT_B3_REQ", BT_CONNECT_B3, BT_REQ, Ncpi},
    {"CONNECT_B3_CONF", BT_CONNECT_B3, BT_CONF, Info},
    {"CONNECT_B3_IND", BT_CONNECT_B3, BT_IND, Ncpi},
    {"CONNECT_B3_RESP", BT_CONNECT_B3, BT_RESP,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.B3.Reject = c.Reject = p.W();
         Ncpi(p, o, c);
     }},
    {"CONNECT_B3_ACTIVE_IND", BT_CONNECT_B3_ACTIVE, BT_IND, Ncpi},
    {"CONNECT_B3_ACTIVE_RESP", BT_CONNECT_B3_ACTIVE, BT_RESP, Nothing},
    {"DISCONNECT_B3_REQ", BT_DISCONNECT_B3, BT_REQ, Ncpi},
    {"DISCONNECT_B3_CONF", BT_DISCONNECT_B3, BT_CONF, Info},
    {"DISCONNECT_B3_IND", BT_DISCONNECT_B3, BT_IND,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.B3.ReasonB3 = c.Reason_B3 = p.W();
         Ncpi(p, o, c);
     }},
    {"DISCONNECT_B3_RESP", BT_DISCONNECT_B3, BT_RESP, Nothing},
    {"DATA_B3_REQ", BT_DATA_B3, BT_REQ, DataB3},
    {"DATA_B3_CONF", BT_DATA_B3, BT_CONF,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.DataB3.DataHandle = c.DataHandle = p.W();
         Info(p, o, c);
     }},
    {"DATA_B3_IND", BT_DATA_B3, BT_IND, DataB3},
    {"DATA_B3_RESP", BT_DATA_B3, BT_RESP,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) { o.DataB3.DataHandle = c.DataHandle = p.W(); }},
    {"RESET_B3_REQ", BT_RESET_B3, BT_REQ, Ncpi},
    {"RESET_B3_CONF", BT_RESET_B3, BT_CONF, Info},
    {"RESET_B3_IND", BT_RESET_B3, BT_IND, Ncpi},
    {"RESET_B3_RESP", BT_RESET_B3, BT_RESP, Nothing},
    {"FACILITY_REQ raw", BT_FACILITY, BT_REQ,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = p.RawSelector();
         o.FacilityReqParam = p.S();
         c.FacilityRequestParameter = Peer::C(o.FacilityReqParam);
     }},
    {"FACILITY_CONF raw", BT_FACILITY, BT_CONF,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.Info = c.Info = p.W();
         o.FacilitySelector = c.FacilitySelector = p.RawSelector();
         o.FacilityConfParam = p.S();
         c.FacilityConfirmationParameter = Peer::C(o.FacilityConfParam);
     }},
    {"FACILITY_IND raw", BT_FACILITY, BT_IND,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = p.RawSelector();
         o.FacilityIndParam = p.S();
         c.FacilityIndicationParameter = Peer::C(o.FacilityIndParam);
     }},
    {"FACILITY_RESP raw", BT_FACILITY, BT_RESP,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = p.RawSelector();
         o.FacilityRespParam = p.S();
         c.FacilityResponseParameters = Peer::C(o.FacilityRespParam);
     }},
    {"FACILITY_REQ Inquiry", BT_FACILITY, BT_REQ,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = BT_FAC_INQUIRY;
         // The request and the indication share BtFacInquiry but use different members of it. The
         // two words set here are the whole parameter of the request; the indication case sets the
         // address, device class, clock offset and scan mode.
         BtFacInquiry& f = o.FacDepParams.Inquiry;
         f.MaximumWaitInterval = p.W();
         f.NumberOfResponses = p.W();
         c.FacilityRequestParameter =
             p.Composed({Peer::Le16(f.MaximumWaitInterval), Peer::Le16(f.NumberOfResponses)});
     }},
    {"FACILITY_CONF Change Local Name", BT_FACILITY, BT_CONF,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.Info = c.Info = p.W();
         o.FacilitySelector = c.FacilitySelector = BT_FAC_CHANGE_LOCAL_NAME;
         // The name is a struct within the parameter structure and keeps its own length. A null
         // name gives 01 00, an outer structure with one empty part, and not a single 00.
         o.FacDepParams.ChangeLocalName.Name = p.S();
         c.FacilityConfirmationParameter =
             p.Composed({Peer::Of(o.FacDepParams.ChangeLocalName.Name)});
     }},
    {"FACILITY_IND Inquiry", BT_FACILITY, BT_IND,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = BT_FAC_INQUIRY;
         BtFacInquiry& f = o.FacDepParams.Inquiry;
         f.BdAddress = p.S();
         f.DeviceClass = p.D();
         f.ClockOffset = p.W();
         f.PageScanRepetitionMode = p.W();
         c.FacilityIndicationParameter =
             p.Composed({Peer::Of(f.BdAddress), Peer::Le32(f.DeviceClass),
                         Peer::Le16(f.ClockOffset), Peer::Le16(f.PageScanRepetitionMode)});
     }},
    {"FACILITY_RESP Request PIN", BT_FACILITY, BT_RESP,
     [](Peer& p, BtMsgRecord& o, _cmsg& c) {
         o.FacilitySelector = c.FacilitySelector = BT_FAC_REQUEST_PIN;
         BtFacRequestPin& f = o.FacDepParams.RequestPin;
         f.BdAddress = p.S();
         f.Profile = p.W();
         f.PIN = p.S();
         f.Handle = p.D();
         f.Reason = p.W();
         // The order of the parts is the wire order of the response, with the PIN between the
         // profile and the handle. Two of the parts are structs of varying length, so a wrong
         // order would move the numbers behind them.
         c.FacilityResponseParameters =
             p.Composed({Peer::Of(f.BdAddress), Peer::Le16(f.Profile), Peer::Of(f.PIN),
                         Peer::Le32(f.Handle), Peer::Le16(f.Reason)});
     }},
    {"MANUFACTURER_REQ", BT_MANUFACTURER, BT_REQ, Manufacturer},
    {"MANUFACTURER_CONF", BT_MANUFACTURER, BT_CONF, Manufacturer},
    {"MANUFACTURER_IND", BT_MANUFACTURER, BT_IND, Manufacturer},
    {"MANUFACTURER_RESP", BT_MANUFACTURER, BT_RESP, Manufacturer},
};

TEST(BtMsgCapi20, BothBuildTheSameBytesAndTheCodecDecodesLibcapi20s) {
    // The fixed seed gives the same draws on each run, so a failure can be reproduced. Adding,
    // removing or reordering draws or cases changes the values that all later rounds see.
    Peer p(4711);
    // capi_cmsg2message is given no buffer size, so the buffer has to hold the largest message
    // that the cases can produce. Being static keeps the 16 KB off the stack.
    static uint8_t theirs[16384];
    for (const Case& k : kCases) {
        for (int i = 0; i < 300; ++i) {
            const uint16_t appl = p.W();
            const uint16_t number = p.W();
            const uint32_t address = p.D();
            BtMsgRecord o;
            BtMsg_Init(&o, appl, k.command, k.subcommand, number, address, nullptr, 0);
            _cmsg c;
            capi_cmsg_header(&c, appl, k.command, k.subcommand, number, address);
            // The fill has to come after both header calls: it leaves absent parameters untouched
            // and relies on the state those calls set up.
            k.fill(p, o, c);

            Bytes ours;
            ASSERT_EQ(Encode(o, &ours, 16384), BT_INFO_SUCCESS) << k.name;
            ASSERT_EQ(capi_cmsg2message(&c, theirs), 0u) << k.name;
            const uint16_t their_length = zeq::ReadLe16(theirs);

            // The same message but for what libcapi20 does its own way.
            const bool data_b3 =
                k.command == BT_DATA_B3 && (k.subcommand == BT_REQ || k.subcommand == BT_IND);
            const bool connect_ind = k.command == BT_CONNECT && k.subcommand == BT_IND;
            size_t expected_length = their_length;
            if (data_b3) {
                expected_length -= 8;  // libcapi20's Data64
            }
            if (connect_ind) {
                expected_length += 1;  // our empty 2nd Calling Party Number
            }
            ASSERT_EQ(ours.size(), expected_length) << k.name;
            // The longer message loses its tail before the comparison. For DATA_B3 that is
            // libcapi20's last 8 bytes, 30 against our 22; for CONNECT_IND it is our last byte,
            // which is checked on its own below. The size check above makes sure that no other
            // difference is cut away.
            Bytes masked(theirs, theirs + std::min<size_t>(their_length, ours.size()));
            Bytes mine(ours.begin(), ours.begin() + static_cast<long>(masked.size()));
            // The two length bytes are cleared on both sides because they differ whenever the
            // totals do. The four bytes at offset 12 are the first after the header and hold Data
            // in a DATA_B3 message.
            for (Bytes* b : {&masked, &mine}) {
                (*b)[0] = (*b)[1] = 0;
                if (data_b3) {
                    std::fill(b->begin() + 12, b->begin() + 16, 0);
                }
            }
            ASSERT_EQ(ToHex(mine), ToHex(masked)) << k.name;
            if (connect_ind) {
                EXPECT_EQ(ours.back(), 0) << k.name;
            }

            // libcapi20's message, decoded by the stack codec, holds the same fields.
            Exact m(Bytes(theirs, theirs + their_length));
            BtMsgRecord d;
            // The decoder gets libcapi20's bytes uncut, so it must accept a CONNECT_IND that ends
            // after Additional Info and a DATA_B3 message with eight bytes after the Flags.
            ASSERT_EQ(m.Decode(&d), BT_INFO_SUCCESS) << k.name;
            EXPECT_EQ(d.ApplID, appl);
            EXPECT_EQ(d.MessageNumber, number);
            if (data_b3) {
                // The random handle was not part of libcapi20's message, so the decoded field
                // cannot match it. Copying it over lets the remaining fields be compared in one
                // go.
                d.DataB3.Data = o.DataB3.Data;
            }
            ASSERT_EQ(Fields(d), Fields(o)) << k.name;
            // Info is compared on its own, and for confirmations alone, as these are the messages
            // in whose cases it was given a random value.
            if (k.subcommand == BT_CONF) {
                EXPECT_EQ(d.Info, o.Info) << k.name;
            }
        }
    }
}

}  // namespace
}  // namespace btmsg_test
