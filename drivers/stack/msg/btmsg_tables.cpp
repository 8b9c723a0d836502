// The three levels of layout tables of the stack message, and the rules that choose their rows.
//
// Level 0 holds the messages (84 rows: command slot + 18 x (subcommand & 3), BT_REGISTER 74,
// BT_RELEASE 75, the raw FACILITY messages 80-83). Level 1 holds the structures nested in
// messages (rows 0-15) and the FACILITY parameter structures (row 16 + 4 x selector +
// (subcommand & 3)). Level 2 holds the structures nested in those (rows 0-31) and the SDP
// Server parameter of each profile (row 32 + profile).
//
// Names are the tables' own, spelling included: they are what tools and traces print.
#include "drivers/stack/msg/btmsg_tables.h"

#include <array>
#include <cstring>
#include <utility>

#include "drivers/stack/msg/btmsg_walk.h"

namespace btmsg {
namespace {

// The element kind a record field of this type codes as; any other type does not compile.
template <class T>
constexpr uint8_t KindOf() {
    // The types are compared exactly, so the kind comes from the field's declared width: a
    // uint16_t field becomes BtKindWord. Changing a field's type in the record therefore changes
    // how it is coded, without any edit to the tables.
    if constexpr (std::is_same_v<T, uint8_t>) {
        return BtKindByte;
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return BtKindWord;
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        return BtKindDword;
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return BtKindQword;
    } else {
        // The condition depends on T, so the assertion fires only when this branch is instantiated
        // with a type other than BtStruct. A signed or enum field stops the build here instead of
        // getting a wrong kind.
        static_assert(std::is_same_v<T, BtStruct>, "a record field codes as a value or a struct");
        return BtKindStruct;
    }
}

// The kind of a nested parameter. The assertion demands a uint32_t member Empty, because the
// element's offset is that of the flag and not that of the first field. A structure without the
// flag does not compile.
template <class T>
constexpr uint8_t NestedKind() {
    static_assert(std::is_same_v<decltype(T::Empty), uint32_t>, "a nested field has its flag");
    return BtKindNested;
}

// The cast to 16 bits does not check its operand, so the offsets within BtMsgRecord have to stay
// below 65536. m may be a path through nested members, such as ConnectReq.CIPValue.
#define BTMSG_FIELD(m) static_cast<uint16_t>(offsetof(BtMsgRecord, m))
// decltype of an unparenthesised member access gives the declared type and not a reference. KindOf
// relies on this: its comparison with uint16_t would fail for uint16_t&.
#define BTMSG_TYPE(m) decltype(std::declval<BtMsgRecord&>().m)
// clang-format off
// A value or struct parameter held in record field m.
#define V(m, name) Element{KindOf<BTMSG_TYPE(m)>(), BTMSG_FIELD(m), sizeof(BTMSG_TYPE(m)), name}
// A nested parameter: its empty flag is m.Empty, its fields are those of m.
#define N(m, name) Element{NestedKind<BTMSG_TYPE(m)>(), BTMSG_FIELD(m.Empty), sizeof(BTMSG_TYPE(m)), name}
// Ends an element list. A Layout holds a pointer to its elements and no count, so a list has to
// close with this entry for a walk to know where to stop.
#define END Element{BtKindEnd, 0, 0, nullptr}
// clang-format on

constexpr Element kEmpty[] = {
    END,
};

// ---------------------------------------------------------------- level 0: messages

constexpr Element kConnectReq[] = {
    V(Address, "Controller"),
    V(ConnectReq.CIPValue, "(CIPValue)"),
    V(ConnectReq.DestinationDevice, "Destination Device"),
    V(ConnectReq.CallingPartyNumber, "(Calling Party Number)"),
    V(ConnectReq.DestinationProfileName, "Destination Profile Name"),
    V(ConnectReq.CallingPartySubaddress, "(Calling Party Subaddress)"),
    N(ConnectReq.ServiceDescription, "Service Description"),
    V(ConnectReq.BC, "(BC)"),
    V(ConnectReq.LLC, "(LLC)"),
    V(ConnectReq.HLC, "(HLC)"),
    V(ConnectReq.AdditionalInfo, "(Additional Info)"),
    END,
};
// Disconnect Mode is nested twice: RuleOf leads from here to level 1 row 2 (kDisconnectMode), and
// from the Shorthold inside it to level 2 row 0 (kShortHold).
constexpr Element kDisconnectReq[] = {
    V(Address, "PLCI"),
    N(DisconnectReq.DisconnectMode, "Disconnect Mode"),
    END,
};
constexpr Element kListenReq[] = {
    V(Address, "Controller"),
    V(ListenReq.DeviceClassMask, "Device Class Mask"),
    V(ListenReq.Profile1, "Profile1"),
    V(ListenReq.Profile2, "Profile2"),
    V(ListenReq.AdditionalProfileInformation, "Additional Profile Information"),
    N(ListenReq.PinConfiguration, "PIN Configuration"),
    END,
};
// Shared by REQ, IND and RESP (rows 9, 45 and 63). The selector has to stand ahead of
// FacDepParams, because the structure's layout is chosen by the FacilitySelector already held in
// the record.
constexpr Element kFacilityReq[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(FacilitySelector, "Facility Selector"),
    N(FacDepParams, "FacDepParams"),
    END,
};
// Differs from kFacilityReq by Info, which moves the selector 2 bytes further along the message.
// SelectorAt repeats this position as a number, so a change of the order here needs a change
// there.
constexpr Element kFacilityConf[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(Info, "Info"),
    V(FacilitySelector, "Facility Selector"),
    N(FacDepParams, "FacDepParams"),
    END,
};
// The raw forms carry the parameter structure as one value of the record in place of the nested
// FacDepParams. Each subcommand has its own field for it, hence four lists where the structured
// message does with two.
constexpr Element kFacilityRawReq[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(FacilitySelector, "Facility Selector"),
    V(FacilityReqParam, "Facility Req Param"),
    END,
};
constexpr Element kFacilityRawConf[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(Info, "Info"),
    V(FacilitySelector, "Facility Selector"),
    V(FacilityConfParam, "Facility Conf Param"),
    END,
};
constexpr Element kFacilityRawInd[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(FacilitySelector, "Facility Selector"),
    V(FacilityIndParam, "Facility Ind Param"),
    END,
};
constexpr Element kFacilityRawResp[] = {
    V(Address, "Controller/PLCI/NCCI"),
    V(FacilitySelector, "Facility Selector"),
    V(FacilityRespParam, "Facility Resp Param"),
    END,
};
constexpr Element kPlciNcpi[] = {
    V(Address, "PLCI"),
    V(B3.NCPI, "(NCPI)"),
    END,
};
// Five messages use this list: DISCONNECT_B3_REQ, RESET_B3_REQ, CONNECT_B3_IND,
// CONNECT_B3_ACTIVE_IND and RESET_B3_IND. An element added for one of them would change the wire
// form of the other four.
constexpr Element kNcciNcpi[] = {
    V(Address, "NCCI"),
    V(B3.NCPI, "(NCPI)"),
    END,
};
// Serves both directions, DATA_B3_REQ (row 15) and DATA_B3_IND (row 51). The confirmation and the
// response have lists of their own, which name the data by its DataHandle alone.
constexpr Element kDataB3[] = {
    V(Address, "NCCI"),
    V(DataB3.Data, "Data"),
    V(DataB3.DataLength, "DataLength"),
    V(DataB3.DataHandle, "DataHandle"),
    V(DataB3.Flags, "(Flags_dummy)"),
    END,
};
constexpr Element kPlciInfo[] = {
    V(Address, "PLCI"),
    V(Info, "Info"),
    END,
};
constexpr Element kControllerInfo[] = {
    V(Address, "Controller"),
    V(Info, "Info"),
    END,
};
constexpr Element kNcciInfo[] = {
    V(Address, "NCCI"),
    V(Info, "Info"),
    END,
};
// One list for all four MANUFACTURER subcommands (rows 24, 42, 60 and 78), so even the CONF has no
// Info parameter.
constexpr Element kManufacturer[] = {
    V(Address, "Controller"),
    V(Manufacturer.ManuID, "ManuID"),
    V(Manufacturer.Class, "Class"),
    V(Manufacturer.Function, "Function"),
    V(Manufacturer.ManuData, "ManuData"),
    END,
};
constexpr Element kDataB3Conf[] = {
    V(Address, "NCCI"),
    V(DataB3.DataHandle, "DataHandle"),
    V(Info, "Info"),
    END,
};
// The order of the two nested parameters matters beyond the wire form: RuleOf tells them apart by
// their ordinal, the first being level 1 row 6 and the second row 7. Exchanging them here alone
// would walk each with the other's layout.
constexpr Element kConnectInd[] = {
    V(Address, "PLCI"),
    V(ConnectInd.CIPValue, "(CIP Value)"),
    V(ConnectInd.DestinationDevice, "(Destination Device)"),
    N(ConnectInd.OriginationDevice, "Origination Device"),
    V(ConnectInd.CallingPartySubaddress, "(Calling Party Subaddress)"),
    V(ConnectInd.DestinationProfileName, "Destination Profile Name"),
    N(ConnectInd.ServiceIndication, "Service Indication"),
    V(ConnectInd.LLC, "(LLC)"),
    V(ConnectInd.HLC, "(HLC)"),
    V(ConnectInd.AdditionalInfo, "(Additional Info)"),
    V(ConnectInd.SecondCallingPartyNumber, "(2nd Calling Party Number)"),
    END,
};
// As in kConnectInd, the nested parameters are known by their ordinal: Connected Device is the
// first (level 1 row 1), Security Descriptor the second (row 8).
constexpr Element kConnectActiveInd[] = {
    V(Address, "PLCI"),
    N(ConnectActiveInd.ConnectedDevice, "Connected Device"),
    V(ConnectActiveInd.ConnectedProfileName, "Connected Profile Name"),
    V(ConnectActiveInd.LLC, "(LLC)"),
    N(ConnectActiveInd.SecurityDescriptor, "Security Descriptor"),
    END,
};
constexpr Element kDisconnectInd[] = {
    V(Address, "PLCI"),
    V(DisconnectInd.Reason, "Reason"),
    END,
};
constexpr Element kDisconnectB3Ind[] = {
    V(Address, "NCCI"),
    V(B3.ReasonB3, "Reason_B3"),
    V(B3.NCPI, "(NCPI)"),
    END,
};
// Service Description holds the same parameters as in CONNECT_REQ but lies in the ConnectResp part
// of the record, so it goes to level 1 row 0 where the request goes to row 5.
constexpr Element kConnectResp[] = {
    V(Address, "PLCI"),
    V(ConnectResp.Reject, "Reject"),
    N(ConnectResp.ServiceDescription, "Service Description"),
    V(ConnectResp.ConnectedDevice, "(Connected Device)"),
    V(ConnectResp.ConnectedDeviceSubaddress, "(Connected Device Subaddress)"),
    V(ConnectResp.LLC, "(LLC)"),
    V(ConnectResp.AdditionalInfo, "(Additional Info)"),
    END,
};
constexpr Element kPlci[] = {
    V(Address, "PLCI"),
    END,
};
constexpr Element kNcci[] = {
    V(Address, "NCCI"),
    END,
};
constexpr Element kConnectB3Resp[] = {
    V(Address, "NCCI"),
    V(B3.Reject, "(Reject)"),
    V(B3.NCPI, "(NCPI)"),
    END,
};
constexpr Element kDataB3Resp[] = {
    V(Address, "NCCI"),
    V(DataB3.DataHandle, "DataHandle"),
    END,
};

// A row of the nested structures' tables (levels 1 and 2): the layout E under this name; the
// messages' walks walk it.
template <const Element* E>
constexpr Layout Row(const char* name = nullptr) {
    // The third member, the visit walk, stays null: a nested structure is entered from its
    // message's walk and is not a starting point of its own. MessageRow fills it for level 0.
    return {E, name, nullptr};
}

// ---------------------------------------------------------------- level 1: nested structures

#define SERVICE_DESCRIPTION(sd)                                                                   \
    V(sd.LowerLayerSettings, "Lower Layer Settings"), V(sd.B2Protocol, "(B2 Protocol)"),          \
        V(sd.Profile, "Profile"), N(sd.HciConfiguration, "HCI Configuration"),                    \
        V(sd.B2Configuration, "(B2 Configuration)"), V(sd.B3Configuration, "(B3 Configuration)"), \
        V(sd.GlobalConfiguration, "(Global Configuration)"), END

// Element offsets count from the start of the record, so the same parameters need one list for
// CONNECT_RESP and one for CONNECT_REQ. The macro keeps the two in step. It puts Lower Layer
// Settings ahead of HCI Configuration, whose presence depends on that value.
constexpr Element kRespServiceDescription[] = {SERVICE_DESCRIPTION(ConnectResp.ServiceDescription)};
constexpr Element kReqServiceDescription[] = {SERVICE_DESCRIPTION(ConnectReq.ServiceDescription)};
#undef SERVICE_DESCRIPTION
constexpr Element kConnectedDevice[] = {
    V(ConnectActiveInd.ConnectedDevice.BdAddress, "BD Address"),
    V(ConnectActiveInd.ConnectedDevice.DeviceName, "Device Name"),
    END,
};
// Shorthold is the one nested parameter here. The four reserved values are elements as well, so
// that they keep their place in the message and in a trace.
constexpr Element kDisconnectMode[] = {
    N(DisconnectReq.DisconnectMode.Shorthold, "Shorthold"),
    V(DisconnectReq.DisconnectMode.Res1, "res1"),
    V(DisconnectReq.DisconnectMode.Res2, "res2"),
    V(DisconnectReq.DisconnectMode.Res3, "res3"),
    V(DisconnectReq.DisconnectMode.Res4, "res4"),
    END,
};
constexpr Element kPinConfiguration[] = {
    V(ListenReq.PinConfiguration.SecurityMode, "Security Mode"),
    END,
};
constexpr Element kOriginationDevice[] = {
    V(ConnectInd.OriginationDevice.BdAddress, "BD Address"),
    V(ConnectInd.OriginationDevice.DeviceName, "Device Name"),
    END,
};
constexpr Element kServiceIndication[] = {
    V(ConnectInd.ServiceIndication.Profile, "Profile"),
    V(ConnectInd.ServiceIndication.Role, "Role"),
    V(ConnectInd.ServiceIndication.DeviceClass, "Device Class"),
    END,
};
constexpr Element kSecurityDescription[] = {
    V(ConnectActiveInd.SecurityDescriptor.SecurityAttribute, "Security Attribute"),
    END,
};

// FACILITY structures: each (function, subcommand) pair has its own elements.
#define F(m) FacDepParams.m

constexpr Element kHciGenericReq[] = {
    V(F(HciGeneric.Opcode), "Opcode"),
    V(F(HciGeneric.ParameterSequence), "Parameter Sequence"),
    END,
};
constexpr Element kHciGenericConf[] = {
    V(F(HciGeneric.Opcode), "Opcode"),
    V(F(HciGeneric.ParameterSequence), "Parameter Sequence"),
    END,
};
constexpr Element kHciGenericInd[] = {
    V(F(HciGeneric.Opcode), "Opcode"),
    V(F(HciGeneric.ParameterSequence), "Parameter Sequence"),
    END,
};

// The request names just the profile; the data found for it comes in the indication, whose list
// starts with the same field. The CONF has an empty structure in kFunctions.
constexpr Element kSdpClientReq[] = {
    V(F(SdpClient.Profile), "Profile"),
    END,
};
constexpr Element kSdpClientInd[] = {
    V(F(SdpClient.Profile), "Profile"),
    V(F(SdpClient.SdpProfileData), "SDP Profile Data"),
    END,
};

// Profile has to precede Parameter: the layout of Parameter is picked by the Profile value in the
// record (level 2 row 32 + profile).
constexpr Element kSdpServerReq[] = {
    V(F(SdpServer.Function), "Function"),
    V(F(SdpServer.Profile), "Profile"),
    N(F(SdpServer.Parameter), "Parameter"),
    END,
};

// Both parameters are nested, and RuleOf computes the level 2 row as 23 + ordinal: Page Scan
// Config is 1 and gets row 24, Inquiry Scan Config is 2 and gets row 25. Their order here and the
// rows in kLevel2 have to change together.
constexpr Element kScanConfigurationReq[] = {
    N(F(ScanConfiguration.PageScanConfig), "Page Scan Config"),
    N(F(ScanConfiguration.InquiryScanConfig), "Inquriy Scan Config"),
    END,
};

constexpr Element kInquiryReq[] = {
    V(F(Inquiry.MaximumWaitInterval), "Maximum Wait Interval"),
    V(F(Inquiry.NumberOfResponses), "Number Of Responses"),
    END,
};
constexpr Element kInquiryInd[] = {
    V(F(Inquiry.BdAddress), "BD Address"),
    V(F(Inquiry.DeviceClass), "Device Class"),
    V(F(Inquiry.ClockOffset), "Clock Offset"),
    V(F(Inquiry.PageScanRepetitionMode), "Page Scan Repetition Mode"),
    END,
};

// Info here is the message-wide field of the record, the one a FACILITY_CONF uses outside its
// structure. An indication has no such outer parameter, so its structure can store its result
// there without a clash.
constexpr Element kInquiryStopInd[] = {
    V(Info, "Info"),
    END,
};

constexpr Element kChangeLocalNameReq[] = {
    V(F(ChangeLocalName.Name), "Name"),
    V(F(ChangeLocalName.DeviceClass), "Device Class"),
    END,
};
constexpr Element kChangeLocalNameConf[] = {
    V(F(ChangeLocalName.Name), "Name"),
    END,
};

constexpr Element kReadRemoteNameReq[] = {
    V(F(ReadRemoteName.RemotePLCI), "Remote PLCI"),
    V(F(ReadRemoteName.ClockOffset), "Clock Offset"),
    V(F(ReadRemoteName.PageScanRepetitionMode), "Page Scan Repetition Mode"),
    END,
};
// Info stands between the PLCI and the name and lands in the record's common Info field, while its
// neighbours belong to ReadRemoteName. The features, version and, in some table sets, statistic
// indications do the same.
constexpr Element kReadRemoteNameInd[] = {
    V(F(ReadRemoteName.RemotePLCI), "Remote PLCI"),
    V(Info, "Info"),
    V(F(ReadRemoteName.RemoteName), "Remote Name"),
    END,
};

constexpr Element kReadRemoteFeaturesReq[] = {
    V(F(ReadRemoteFeatures.RemotePLCI), "Remote PLCI"),
    END,
};
constexpr Element kReadRemoteFeaturesInd[] = {
    V(F(ReadRemoteFeatures.RemotePLCI), "Remote PLCI"),
    V(Info, "Info"),
    V(F(ReadRemoteFeatures.Features), "Features"),
    V(F(ReadRemoteFeatures.Features2), "Features2"),
    END,
};

constexpr Element kReadRemoteVersionReq[] = {
    V(F(ReadRemoteVersion.RemotePLCI), "Remote PLCI"),
    END,
};
constexpr Element kReadRemoteVersionInd[] = {
    V(F(ReadRemoteVersion.RemotePLCI), "Remote PLCI"),
    V(Info, "Info"),
    V(F(ReadRemoteVersion.LmpVersion), "LMP version"),
    V(F(ReadRemoteVersion.CompanyID), "CompanyID"),
    V(F(ReadRemoteVersion.LmpSubversion), "LMP subversion"),
    END,
};

// The earlier revisions name the first statistics value Remote PLCI; same field, same wire form.
#if BTMSG_TABLES == 0
#define STAT_FIRST "Remote SLCI"
#else
#define STAT_FIRST "Remote PLCI"
#endif

// The values shared by the local confirmation and the remote indication. The first value and END
// are left to the lists that use the macro, because the remote indication may put Info between the
// first value and these.
#define STATISTICS(s)                                                                         \
    V(F(s.SendPwrLevel), "SendPwrLevel"), V(F(s.ReceiveRSSI), "ReceiveRSSI"),                 \
        V(F(s.SigNoiseRat), "SigNoiseRat"), V(F(s.LineQuality), "LineQuality"),               \
        V(F(s.TxError), "TxError"), V(F(s.RxError), "RxError"), V(F(s.TxPakets), "TxPakets"), \
        V(F(s.RxPakets), "RxPakets"), V(F(s.TxBytes), "TxBytes"), V(F(s.RxBytes), "RxBytes"), \
        V(F(s.ConnectionTime), "Connection Time"), V(F(s.DeviceName), "Device Name")

constexpr Element kReadLocalStatisticReq[] = {
    V(F(ReadLocalStatistic.RemoteSLCI), STAT_FIRST),
    END,
};
constexpr Element kReadLocalStatisticConf[] = {
    V(F(ReadLocalStatistic.RemoteSLCI), STAT_FIRST),
    STATISTICS(ReadLocalStatistic),
    END,
};
constexpr Element kReadRemoteStatisticReq[] = {
    V(F(ReadRemoteStatistic.RemoteSLCI), STAT_FIRST),
    END,
};
// Info is part of the indication in table sets 0 and 1 and absent in set 2. There the statistics
// follow the first value directly, so the two wire forms do not match from the second element on.
constexpr Element kReadRemoteStatisticInd[] = {
    V(F(ReadRemoteStatistic.RemoteSLCI), STAT_FIRST),
#if BTMSG_TABLES != 2
    V(Info, "Info"),
#endif
    STATISTICS(ReadRemoteStatistic),
    END,
};
#undef STATISTICS
#undef STAT_FIRST

constexpr Element kRequestPinInd[] = {
    V(F(RequestPin.BdAddress), "BD Address"),
    V(F(RequestPin.Profile), "Profile"),
    V(F(RequestPin.Handle), "Handle"),
    END,
};
constexpr Element kRequestPinResp[] = {
    V(F(RequestPin.BdAddress), "BD Address"),
    V(F(RequestPin.Profile), "Profile"),
    V(F(RequestPin.PIN), "PIN"),
    V(F(RequestPin.Handle), "Handle"),
    V(F(RequestPin.Reason), "Reason"),
    END,
};

constexpr Element kNotifyLinkKeyInd[] = {
    V(F(NotifyLinkKey.BdAddress), "BD Address"),
    V(F(NotifyLinkKey.LinkKey), "Link Key"),
    END,
};

constexpr Element kProfileConnectReq[] = {
    V(F(ProfileConnect.Profile), "Profile"),
    V(F(ProfileConnect.ProfileName), "Profile Name"),
    V(F(ProfileConnect.BdAddress), "BD Address"),
    V(F(ProfileConnect.DestinationProfileName), "Destination Profile Name"),
    END,
};
#if BTMSG_TABLES == 2
// A pointer instead of an array, so that Row<kProfileConnectConf> in kFunctions reads the same for
// each table set. The function stays defined for CONF, with a structure that has no parameters.
constexpr const Element* kProfileConnectConf = kEmpty;
#else
constexpr Element kProfileConnectConf[] = {
    V(F(ProfileConnect.SLCI), "SLCI"),
    END,
};
#endif
// The table set decides the order as well as the members. SLCI comes first in set 0, last in set 1
// and not at all in set 2; IncomingNCCI exists in sets 1 and 2. Device Name and Remote Profile
// Name also change places between set 0 and the others.
constexpr Element kProfileConnectInd[] = {
#if BTMSG_TABLES == 0
    V(F(ProfileConnect.SLCI), "SLCI"),
    V(F(ProfileConnect.Profile), "Profile"),
    V(F(ProfileConnect.ProfileName), "Profile Name"),
    V(F(ProfileConnect.BdAddress), "BD Address"),
    V(F(ProfileConnect.RemoteProfileName), "Remote Profile Name"),
    V(F(ProfileConnect.DeviceName), "Device Name"),
    V(F(ProfileConnect.DeviceClass), "Device Class"),
#else
    V(F(ProfileConnect.Profile), "Profile"),
    V(F(ProfileConnect.BdAddress), "BD Address"),
    V(F(ProfileConnect.DeviceName), "Device Name"),
    V(F(ProfileConnect.RemoteProfileName), "Remote Profile Name"),
    V(F(ProfileConnect.IncomingNCCI), "IncomingNCCI"),
    V(F(ProfileConnect.ProfileName), "Profile Name"),
#if BTMSG_TABLES == 1
    V(F(ProfileConnect.SLCI), "SLCI"),
#endif
#endif
    END,
};

// The connection to close is named by SLCI in table set 0 and by IncomingNCCI in the others.
constexpr Element kProfileDisconnectReq[] = {
#if BTMSG_TABLES == 0
    V(F(ProfileDisconnect.SLCI), "SLCI"),
#else
    V(F(ProfileDisconnect.IncomingNCCI), "IncomingNCCI"),
#endif
    END,
};
// Set 0 starts with Info, where sets 1 and 2 carry it after IncomingNCCI. As in the connect
// indication, SLCI closes the list in set 1 and is left out in set 2.
constexpr Element kProfileDisconnectInd[] = {
#if BTMSG_TABLES == 0
    V(Info, "Info"),
    V(F(ProfileDisconnect.SLCI), "SLCI"),
    V(F(ProfileDisconnect.Profile), "Profile"),
    V(F(ProfileDisconnect.ProfileName), "Profile Name"),
    V(F(ProfileDisconnect.BdAddress), "BD Address"),
    V(F(ProfileDisconnect.RemoteProfileName), "Remote Profile Name"),
#else
    V(F(ProfileDisconnect.Profile), "Profile"),
    V(F(ProfileDisconnect.BdAddress), "BD Address"),
    V(F(ProfileDisconnect.RemoteProfileName), "Remote Profile Name"),
    V(F(ProfileDisconnect.IncomingNCCI), "IncomingNCCI"),
    V(Info, "Info"),
    V(F(ProfileDisconnect.ProfileName), "Profile Name"),
#if BTMSG_TABLES == 1
    V(F(ProfileDisconnect.SLCI), "SLCI"),
#endif
#endif
    END,
};

constexpr Element kConnectToProfileRequestInd[] = {
    V(F(ConnectToProfileRequest.Profile), "Profile"),
    V(F(ConnectToProfileRequest.Name), "Name"),
    V(F(ConnectToProfileRequest.BdAddress), "BD Address"),
    V(F(ConnectToProfileRequest.DestinationProfileName), "Destination Profile Name"),
    END,
};
// The response repeats Profile and Name from the indication, leaves out the addresses and adds the
// Reason.
constexpr Element kConnectToProfileRequestResp[] = {
    V(F(ConnectToProfileRequest.Profile), "Profile"),
    V(F(ConnectToProfileRequest.Name), "Name"),
    V(F(ConnectToProfileRequest.Reason), "Reason"),
    END,
};

constexpr Element kDisconnectFromProfileRequestInd[] = {
    V(F(DisconnectFromProfileRequest.IncomingNCCI), "IncomingNCCI"),
    END,
};

constexpr Element kPassiveConnectModeReq[] = {
    V(F(PassiveConnectMode.Profile), "Profile"),
    V(F(PassiveConnectMode.Mode), "Mode"),
    END,
};
constexpr Element kPassiveConnectModeInd[] = {
    V(F(PassiveConnectMode.Profile), "Profile"),
    V(F(PassiveConnectMode.BdAddress), "BD Address"),
    END,
};
// The response repeats the two parameters of the indication and adds the Reason. The request
// belongs to the same function yet has Mode in place of the address.
constexpr Element kPassiveConnectModeResp[] = {
    V(F(PassiveConnectMode.Profile), "Profile"),
    V(F(PassiveConnectMode.BdAddress), "BD Address"),
    V(F(PassiveConnectMode.Reason), "Reason"),
    END,
};

constexpr Element kBasebandConnectStatusInd[] = {
    V(F(BasebandConnectStatus.Reason), "Reason"),
    V(F(BasebandConnectStatus.BdAddress), "BD Address"),
    V(F(BasebandConnectStatus.AuthMode), "Auth. Mode"),
    V(F(BasebandConnectStatus.AuthReason), "Auth. Reason"),
    V(F(BasebandConnectStatus.EncryptMode), "Encrypt Mode"),
    V(F(BasebandConnectStatus.Role), "Role"),
    V(F(BasebandConnectStatus.PacketCapabil), "Packet Capabil."),
    V(F(BasebandConnectStatus.ScoConnectExist), "SCO Connect Exist"),
    V(F(BasebandConnectStatus.L2capLinks), "L2CAP Links"),
    V(F(BasebandConnectStatus.Active), "Active"),
    END,
};
#undef F

// One FACILITY function: its name and the layouts of REQ, CONF, IND and RESP; without elements
// where the function has no structure for that subcommand.
struct Function {
    // The function's place in level 1: its four layouts go to rows 16 + 4 x selector and the three
    // after it. The order of the entries in kFunctions has no meaning, but a selector given twice
    // would overwrite the earlier entry.
    uint16_t selector;
    const char* name;
    Layout layouts[4];
};

// Layout{} and Row<kEmpty>() are not the same. Row<kEmpty> is a structure without parameters: the
// pair counts as defined and walks with kOk. Layout{} has null elements: the pair is undefined,
// and RowCode answers kNoRowRule. An entry with {} has no structure for any subcommand, so its
// messages decode raw.
constexpr Function kFunctions[] = {
    {BT_FAC_PROFILE_DEPENDED_STATUS, "Profile depended status", {}},
    {1, "invalid", {}},
    {BT_FAC_HCI_GENERIC,
     "HCI Generic",
     {Row<kHciGenericReq>(), Row<kHciGenericConf>(), Row<kHciGenericInd>(), Row<kEmpty>()}},
    {BT_FAC_SDP_CLIENT,
     "SDP Client",
     {Row<kSdpClientReq>(), Row<kEmpty>(), Row<kSdpClientInd>(), Row<kEmpty>()}},
    {BT_FAC_SDP_SERVER, "SDP Server", {Row<kSdpServerReq>(), Row<kEmpty>(), Layout{}, Layout{}}},
    {BT_FAC_SCAN_CONFIGURATION,
     "Scan Configuration",
     {Row<kScanConfigurationReq>(), Row<kEmpty>(), Layout{}, Layout{}}},
    {BT_FAC_INQUIRY,
     "Inquiry",
     {Row<kInquiryReq>(), Row<kEmpty>(), Row<kInquiryInd>(), Row<kEmpty>()}},
    {BT_FAC_INQUIRY_STOP,
     "Inquiry Stop",
     {Row<kEmpty>(), Row<kEmpty>(), Row<kInquiryStopInd>(), Row<kEmpty>()}},
    {BT_FAC_CHANGE_LOCAL_NAME,
     "Change Local Name",
     {Row<kChangeLocalNameReq>(), Row<kChangeLocalNameConf>(), Layout{}, Layout{}}},
    {BT_FAC_READ_REMOTE_NAME,
     "Read Remote Name",
     {Row<kReadRemoteNameReq>(), Row<kEmpty>(), Row<kReadRemoteNameInd>(), Row<kEmpty>()}},
    {BT_FAC_READ_REMOTE_FEATURES,
     "Read Remote Features",
     {Row<kReadRemoteFeaturesReq>(), Row<kEmpty>(), Row<kReadRemoteFeaturesInd>(), Row<kEmpty>()}},
    {BT_FAC_READ_REMOTE_VERSION,
     "Read Remote Version",
     {Row<kReadRemoteVersionReq>(), Row<kEmpty>(), Row<kReadRemoteVersionInd>(), Row<kEmpty>()}},
    {BT_FAC_POWER_SAVE, "Power Save", {Row<kEmpty>(), Row<kEmpty>(), Row<kEmpty>(), Row<kEmpty>()}},
    {BT_FAC_READ_LOCAL_STATISTIC,
     "Read Local Statistic",
     {Row<kReadLocalStatisticReq>(), Row<kReadLocalStatisticConf>(), Layout{}, Layout{}}},
    {BT_FAC_REQUEST_PIN,
     "Request PIN",
     {Layout{}, Layout{}, Row<kRequestPinInd>(), Row<kRequestPinResp>()}},
    {BT_FAC_NOTIFY_LINK_KEY,
     "Notify Link Key",
     {Layout{}, Layout{}, Row<kNotifyLinkKeyInd>(), Row<kEmpty>()}},
    {BT_FAC_READ_REMOTE_STATISTIC,
     "Read Remote Statistic",
     {Row<kReadRemoteStatisticReq>(), Row<kEmpty>(), Row<kReadRemoteStatisticInd>(),
      Row<kEmpty>()}},
    {BT_FAC_PROFILE_CONNECT,
     "Profile Connect",
     {Row<kProfileConnectReq>(), Row<kProfileConnectConf>(), Row<kProfileConnectInd>(),
      Row<kEmpty>()}},
    {BT_FAC_PROFILE_DISCONNECT,
     "Profile Disconnect",
     {Row<kProfileDisconnectReq>(), Row<kEmpty>(), Row<kProfileDisconnectInd>(), Row<kEmpty>()}},
    {BT_FAC_CONNECT_TO_PROFILE_REQUEST,
     "Connect To Profile Request",
     {Layout{}, Layout{}, Row<kConnectToProfileRequestInd>(), Row<kConnectToProfileRequestResp>()}},
    {BT_FAC_DISCONNECT_FROM_PROFILE_REQUEST,
     "Disconnect From Profile Request",
     {Layout{}, Layout{}, Row<kDisconnectFromProfileRequestInd>(), Row<kEmpty>()}},
    {BT_FAC_PROFILE_NAME_LIST, "Profile Name List", {}},
    {BT_FAC_PASSIVE_CONNECT_MODE,
     "Passive-Connect Mode",
     {Row<kPassiveConnectModeReq>(), Row<kEmpty>(), Row<kPassiveConnectModeInd>(),
      Row<kPassiveConnectModeResp>()}},
    {BT_FAC_BASEBAND_CONNECT_STATUS,
     "Baseband Connect Status",
     {Row<kEmpty>(), Row<kEmpty>(), Row<kBasebandConnectStatusInd>(), Row<kEmpty>()}},
    {BT_FAC_PROFILE_INFORMATION, "Profile Information", {}},
};

// Level 1, built at compile time: rows 0 to 8 are the structures nested in messages, rows 9 to 15
// are fillers, and the FACILITY structures follow from row 16. The row numbers are repeated in
// RuleOf, so a row can't move in one place alone.
constexpr auto kLevel1 = [] {
    std::array<Layout, kStructureRows> t{};
    t[0] = Row<kRespServiceDescription>("Service Description");
    t[1] = Row<kConnectedDevice>("Connected Device");
    t[2] = Row<kDisconnectMode>("Disconnect Mode");
    t[3] = Row<kPinConfiguration>("PIN Configuration");
    t[4] = Row<kEmpty>("invalid");
    t[5] = Row<kReqServiceDescription>("Service Description");
    t[6] = Row<kOriginationDevice>("Origination Device");
    t[7] = Row<kServiceIndication>("Service Indication");
    t[8] = Row<kSecurityDescription>("Security Description");
    for (uint32_t row = 9; row < kFacilityRowBase; ++row) {
        t[row] = Row<kEmpty>("invalid");
    }
    // A selector that kFunctions does not list keeps the value-initialised row, null elements and
    // null name, and so counts as undefined.
    for (const Function& f : kFunctions) {
        for (uint32_t sub = 0; sub < 4; ++sub) {
            // For example, selector 2 with IND (sub 2) goes to row 16 + 8 + 2 = 26.
            t[kFacilityRowBase + 4 * f.selector + sub] = f.layouts[sub];
            // The name is set after the layout because the layouts of kFunctions come without one
            // and the assignment above would wipe it. Undefined pairs get the name too.
            t[kFacilityRowBase + 4 * f.selector + sub].name = f.name;
        }
    }
    return t;
}();

// ---------------------------------------------------------------- level 2: sub-structures

#define HCI_CONFIG_SET(h)                                                                      \
    V(h.SecurityMode, "Security Mode"), V(h.SecurityAttribute, "Security Attribute"),          \
        V(h.Role, "Role"), V(h.DeviceClass, "Device Class"), V(h.ClockOffset, "Clock Offset"), \
        V(h.PageScanRepetitionMode, "Page Scan Repetition Mode"), END

constexpr Element kShortHold[] = {
    V(DisconnectReq.DisconnectMode.Shorthold.Enable, "Enable"),
    END,
};
// The request's and the response's HCI configuration (rows 1 and 4) have the same parameters at
// different offsets of the record, as with the two Service Descriptions that hold them.
constexpr Element kReqHciConfigSet[] = {
    HCI_CONFIG_SET(ConnectReq.ServiceDescription.HciConfiguration)};
constexpr Element kRespHciConfigSet[] = {
    HCI_CONFIG_SET(ConnectResp.ServiceDescription.HciConfiguration)};
#undef HCI_CONFIG_SET
constexpr Element kPageScan[] = {
    V(FacDepParams.ScanConfiguration.PageScanConfig.PageScanEnable, "Page Scan Enable"),
    V(FacDepParams.ScanConfiguration.PageScanConfig.PageScanInterval, "Page Scan Interval"),
    V(FacDepParams.ScanConfiguration.PageScanConfig.PageScanWindow, "Page Scan Window"),
    END,
};
constexpr Element kInquiryScan[] = {
    V(FacDepParams.ScanConfiguration.InquiryScanConfig.InquiryScanEnable, "Inquiry Scan Enable"),
    V(FacDepParams.ScanConfiguration.InquiryScanConfig.InquiryScanInterval,
      "Inquiry Scan Interval"),
    V(FacDepParams.ScanConfiguration.InquiryScanConfig.InquiryScanWindow, "Inquiry Scan Window"),
    END,
};
#define P(m) FacDepParams.SdpServer.Parameter.m
constexpr Element kDunParameter[] = {
    V(P(ServiceName), "Service Name"),
    END,
};
// The Parameter structure is shared by the profiles: Service Name is the same record field as in
// kDunParameter but comes third here. A profile's list decides which of the fields travel and in
// what order.
constexpr Element kPanUParameter[] = {
    V(P(PacketType), "Packet Type"),
    V(P(NetworkAccessType), "Network Access Type"),
    V(P(ServiceName), "Service Name"),
    V(P(ServiceDescription), "Service Description"),
    V(P(SecurityDescription), "Security Description"),
    END,
};
#undef P

inline constexpr uint32_t kProfileRowBase = 32;  // level 2: + ProfileId

// Level 2. Each row starts as an empty layout named "invalid", so that no row has null elements
// and a lookup within the table always finds a layout to walk.
constexpr auto kLevel2 = [] {
    std::array<Layout, kSubStructureRows> t{};
    for (auto& row : t) {
        row = Row<kEmpty>("invalid");
    }
    t[0] = Row<kShortHold>("ShortHold");
    t[1] = Row<kReqHciConfigSet>("HCIconfigSet");
    t[4] = Row<kRespHciConfigSet>("HCIconfigSet");
    t[24] = Row<kPageScan>("PageScan");
    t[25] = Row<kInquiryScan>("InquiryScan");
    // The profile rows lose the "invalid" name: an id missing from kProfiles is still walked as an
    // empty parameter and merely has no name to print.
    for (uint32_t row = kProfileRowBase; row < kSubStructureRows; ++row) {
        t[row] = Row<kEmpty>();
    }
    // Rows by ProfileId: the profile's name.
    constexpr std::pair<uint32_t, const char*> kProfiles[] = {
        {1, "CIP"},         {2, "DUN"},        {3, "PAN-U"},   {4, "SPP"},
        {5, "Fax"},         {6, "LAN Access"}, {7, "Headset"}, {8, "CTP"},
        {9, "PAN-G"},       {10, "PAN-N"},     {11, "HCR"},    {59, "Management"},
        {60, "SDP Client"}, {61, "L2CAP"},     {62, "ACL"},    {63, "HCI/L2CAP Testmode"}};
    for (const auto& [profile, name] : kProfiles) {
        t[kProfileRowBase + profile].name = name;
    }
    // The two profiles with parameters of their own, rows 34 and 35. Row builds a whole new entry,
    // so the name set by the loop above is passed in again; without it the row would end up
    // nameless.
    t[kProfileRowBase + 2] = Row<kDunParameter>(t[kProfileRowBase + 2].name);
    t[kProfileRowBase + 3] = Row<kPanUParameter>(t[kProfileRowBase + 3].name);
    return t;
}();

#undef V
#undef N
#undef END
#undef BTMSG_FIELD
#undef BTMSG_TYPE

// The number of profile rows, taken from the table's size. A profile value below it can be added
// to row 32 without leaving level 2; each lookup by profile checks against it first.
constexpr uint16_t kSdpServerParameterRowLimit = kSubStructureRows - kProfileRowBase;

// The pairs the codec takes. kRowOf is computed from this, so the run-time check, the row lookup
// and the decoder tables agree. A new command needs a case here and also a slot in kRowOf that no
// other command uses.
constexpr bool Accepted(uint8_t command, uint8_t subcommand) {
    // Works as a range because REQ, CONF, IND and RESP are consecutive values; kRowOf counts on
    // the same when it adds 0 to 3 to BT_REQ.
    const bool any = subcommand >= BT_REQ && subcommand <= BT_RESP;
    switch (command) {
        case BT_CONNECT:
        case BT_DISCONNECT:
        case BT_CMD_08:
        case BT_FACILITY:
        case BT_CONNECT_B3:
        case BT_DISCONNECT_B3:
        case BT_DATA_B3:
        case BT_RESET_B3:
        case BT_MANUFACTURER:
            return any;
        case BT_CONNECT_ACTIVE:
        case BT_CONNECT_B3_ACTIVE:
            return subcommand == BT_IND || subcommand == BT_RESP;
        case BT_LISTEN:
        case BT_CMD_41:
            return subcommand == BT_REQ || subcommand == BT_CONF;
        case BT_RELEASE:
            // BT_RELEASE is taken with any subcommand value, even one outside REQ to RESP. The row
            // lookups therefore test for it before they look at the subcommand.
            return true;
        default:  // BT_REGISTER among them
            // BT_REGISTER keeps a named row (74) in level 0, but no accepted pair leads there.
            return false;
    }
}

// The level-0 row of each command and subcommand & 3 (BT_RELEASE and the raw FACILITY rows
// aside), kNotAcceptedRow where the pair is not accepted.
constexpr uint8_t kNotAcceptedRow = 0xFF;
// Two-dimensional by command and by distance from BT_REQ. Accepted rows end at 78, so the marker
// 0xFF can't be mistaken for one in the uint8_t entries.
constexpr auto kRowOf = [] {
    std::array<std::array<uint8_t, 4>, 256> rows{};
    for (uint32_t command = 0; command < 256; ++command) {
        for (uint32_t sub = 0; sub < 4; ++sub) {
            const auto c = static_cast<uint8_t>(command);
            // Commands from 0x80 up use their low four bits plus 9: 0x82 gives 2 + 9 = 11. The
            // command 0x41 is folded to slot 10; unfolded, its request would fall on row 65, which
            // belongs to CONNECT_B3_RESP.
            const uint32_t slot = c >= 0x80 ? (c & 0x0Fu) + 9 : c == 0x41 ? 10 : c;
            // Slots reach 24 but the step between subcommands is 18, so slots 18 to 24 of one
            // subcommand share rows with slots 0 to 6 of the next. MANUFACTURER_REQ has row 24,
            // which is also slot 6 with CONF (6 + 18). That works as long as no command of slot 6
            // is accepted.
            rows[command][sub] = Accepted(c, static_cast<uint8_t>(BT_REQ + sub))
                                     ? static_cast<uint8_t>(slot + 18 * sub)
                                     : kNotAcceptedRow;
        }
    }
    return rows;
}();
// The highest slot with the highest subcommand: 24 + 18 x 3 = 78, below the first raw FACILITY
// row, 80.
static_assert(kRowOf[BT_MANUFACTURER][3] < kRawFacilityRow,
              "the command rows end below the raw ones");

// ---------------------------------------------------------------- the row rules

// How the layout of a nested parameter is chosen: a row fixed by the message, or a row chosen by
// a value of the record (the FACILITY selector at level 1, the Service Description's Lower Layer
// Settings, the SDP Server request's Profile at level 2), or none.
enum class Choice : uint8_t { kRow, kBySelector, kByLowerLayerSettings, kByProfile, kNone };

struct Rule {
    Choice choice;
    uint32_t row;  // kRow and kByLowerLayerSettings: the row
};

// Negative, so that it differs from each value a 16-bit selector can take once that is widened to
// int.
inline constexpr int kAnySelector = -1;

// The rule for the nth (from 1) nested parameter of a layout at level - 1 of this message; inside
// a FACILITY message's parameter structure `selector` is its function (else kAnySelector).
constexpr Rule RuleOf(uint8_t cmd, uint8_t sub, int selector, unsigned level, unsigned nth) {
    if (level == 1) {
        if (cmd == BT_FACILITY) {
            // With the function known, the row is plain arithmetic and can be resolved at compile
            // time. Without it the choice is left to the record's selector, through the table of
            // walks in Message.
            return selector == kAnySelector
                       ? Rule{Choice::kBySelector, 0}
                       : Rule{Choice::kRow,
                              kFacilityRowBase + 4u * static_cast<uint32_t>(selector) + (sub & 3u)};
        }
        if (cmd == BT_CONNECT && sub == BT_RESP) {
            return {Choice::kRow, 0};
        }
        if (cmd == BT_DISCONNECT && sub == BT_REQ) {
            return {Choice::kRow, 2};
        }
        if (cmd == BT_LISTEN && sub == BT_REQ) {
            return {Choice::kRow, 3};
        }
        if (cmd == BT_CONNECT && sub == BT_REQ) {
            return {Choice::kRow, 5};
        }
        if (cmd == BT_CONNECT && sub == BT_IND) {
            // Relies on the order in kConnectInd: Origination Device first, Service Indication
            // second.
            return {Choice::kRow, nth == 1 ? 6u : 7u};
        }
        if (cmd == BT_CONNECT_ACTIVE && sub == BT_IND) {
            return {Choice::kRow, nth == 1 ? 1u : 8u};
        }
    } else if (level == 2) {
        if (cmd == BT_DISCONNECT && sub == BT_REQ) {
            return {Choice::kRow, 0};
        }
        if (cmd == BT_CONNECT && sub == BT_REQ) {
            // The row applies only if Lower Layer Settings is 0. For other values the nested
            // parameter has no layout and the lookup ends with kNoRowRule.
            return {Choice::kByLowerLayerSettings, 1};
        }
        if (cmd == BT_CONNECT && sub == BT_RESP) {
            return {Choice::kByLowerLayerSettings, 4};
        }
        if (cmd == BT_FACILITY && sub == BT_REQ && selector == BT_FAC_SDP_SERVER) {
            return {Choice::kByProfile, 0};
        }
        if (cmd == BT_FACILITY && sub == BT_REQ && selector == BT_FAC_SCAN_CONFIGURATION) {
            // nth counts from 1, so this gives row 24 for the page scan and row 25 for the inquiry
            // scan.
            return {Choice::kRow, 23 + nth};
        }
    }
    // Levels other than 1 and 2 end here too, so LevelRows and LevelCount, which take any level
    // but 1 for level 2, are not reached with a wrong one.
    return {Choice::kNone, 0};
}

constexpr const Layout* LevelRows(unsigned level) {
    return level == 1 ? kLevel1.data() : kLevel2.data();
}
constexpr uint32_t LevelCount(unsigned level) {
    return level == 1 ? kLevel1.size() : kLevel2.size();
}

// The row at level: kNoLayout beyond the table, kNoRowRule where the row has no layout (a
// FACILITY function without a structure for this subcommand).
constexpr uint16_t RowCode(unsigned level, uint32_t row) {
    // The bound is checked before the row is read. A FACILITY selector from the record may give a
    // row far beyond the table: selector 1000 with REQ asks for row 4016.
    if (row >= LevelCount(level)) {
        return kNoLayout;
    }
    return LevelRows(level)[row].elements == nullptr ? uint16_t{kNoRowRule} : uint16_t{kOk};
}

// The Service Description of a CONNECT_REQ or CONNECT_RESP carries an HCI configuration (Lower
// Layer Settings 0).
BTMSG_INLINE bool HciConfigured(const BtMsgRecord& r) {
    // Any subcommand other than REQ is read as a response, so the caller must already know that
    // the message is a CONNECT_REQ or CONNECT_RESP. During a decode the value is there in time
    // because the layout puts it ahead of the nested configuration.
    return (r.Subcommand == BT_REQ ? r.ConnectReq.ServiceDescription.LowerLayerSettings
                                   : r.ConnectResp.ServiceDescription.LowerLayerSettings) == 0;
}

// The run-time counterpart of Message::Nested: it finds the layout and does not walk it. The two
// have to give the same answers for the same record, so a new Choice needs a branch in both.
uint16_t RuleLayout(const BtMsgRecord& r, unsigned level, const Rule& rule, const Layout** layout) {
    uint32_t row = rule.row;
    switch (rule.choice) {
        case Choice::kRow:
            break;
        case Choice::kByLowerLayerSettings:
            if (!HciConfigured(r)) {
                return kNoRowRule;
            }
            break;
        case Choice::kByProfile:
            // Checked before the addition, so that a large Profile from the message answers
            // kNoLayout instead of indexing past level 2. Profile 3 passes and becomes row 35.
            if (r.FacDepParams.SdpServer.Profile >= kSdpServerParameterRowLimit) {
                return kNoLayout;
            }
            row = kProfileRowBase + r.FacDepParams.SdpServer.Profile;
            break;
        case Choice::kBySelector:
        case Choice::kNone:
            // NestedLayout passes the real selector for a FACILITY message, and RuleOf then
            // answers kRow, so kBySelector does not come up on that path.
            return kNoRowRule;
    }
    const uint16_t code = RowCode(level, row);
    // *layout is written on success alone; on any other code the caller's pointer keeps its old
    // value.
    if (code == kOk) {
        *layout = &LevelRows(level)[row];
    }
    return code;
}

// The walk's context: the message, and inside a FACILITY message's parameter structure its
// function. Chooses and walks the layout of each nested parameter; what the message fixes is
// chosen at compile time, what a value of the record chooses by a switch over specialised walks.
template <uint8_t Command, uint8_t Subcommand, int Selector = kAnySelector>
struct Message {
    // Called for the Nth nested parameter (from 1) of a layout at Level - 1. The rule is a
    // compile-time constant, so each instantiation keeps a single branch, and a message whose row
    // is fixed pays for no lookup.
    template <unsigned Level, unsigned Nth, class Op>
    BTMSG_INLINE static uint16_t Nested(Op& op, const BtMsgRecord& r, const Element& e) {
        constexpr Rule kRule = RuleOf(Command, Subcommand, Selector, Level, Nth);
        if constexpr (kRule.choice == Choice::kRow) {
            return WalkRowAt<Level, kRule.row>(op, r, e);
        } else if constexpr (kRule.choice == Choice::kByLowerLayerSettings) {
            // The same test as in RuleLayout: with Lower Layer Settings other than 0 the
            // configuration is not walked, and the code goes back to the walk that asked.
            if (!HciConfigured(r)) {
                return kNoRowRule;
            }
            return WalkRowAt<Level, kRule.row>(op, r, e);
        } else if constexpr (kRule.choice == Choice::kBySelector) {
            // The table has BT_FAC_MAX + 1 entries, so BT_FAC_MAX itself is the last valid index.
            if (r.FacilitySelector > BT_FAC_MAX) {
                return kNoLayout;
            }
            // Reached from the visit walks of level 0, whose context does not know the function.
            // The FACILITY decoders and encoders fix Selector beforehand and take the kRow branch
            // above.
            return kBySelector<Op>[r.FacilitySelector](op, r, e);
        } else if constexpr (kRule.choice == Choice::kByProfile) {
            const uint16_t profile = r.FacDepParams.SdpServer.Profile;
            // kByProfile has exactly this many entries, so the check has to come before the
            // indexing.
            if (profile >= kSdpServerParameterRowLimit) {
                return kNoLayout;
            }
            return kByProfile<Op>[profile](op, r, e);
        } else {
            return kNoRowRule;
        }
    }

    // A row without a layout becomes a constant return code, with no walk instantiated for it;
    // null elements could not be walked. REQUEST_PIN with REQ, for example, compiles to a plain
    // kNoRowRule.
    template <unsigned Level, uint32_t Row, class Op>
    BTMSG_INLINE static uint16_t WalkRowAt(Op& op, const BtMsgRecord& r, const Element& e) {
        constexpr uint16_t kCode = RowCode(Level, Row);
        if constexpr (kCode != kOk) {
            return kCode;
        } else {
            // Message hands itself on as the context of the inner walk, Selector included. That is
            // how a structure nested at level 2 still knows which FACILITY function it lies in.
            return WalkInner<LevelRows(Level)[Row].elements, Message, Level>(op, r, e,
                                                                             LevelRows(Level)[Row]);
        }
    }

    // The walk of one row chosen at run time, out of line: its operation is copied in and out.
    template <unsigned Level, uint32_t Row, class Op>
    static uint16_t WalkChosen(Op& op, const BtMsgRecord& r, const Element& e) {
        // The copy goes back to op whatever the code, so a walk that stops early still leaves its
        // progress with the caller.
        Op local = op;
        const uint16_t code = WalkRowAt<Level, Row>(local, r, e);
        op = local;
        return code;
    }

    // One walk per selector from 0 to BT_FAC_MAX, each through a Message with that selector filled
    // in. Using the current Message instead would keep kAnySelector, and the level 2 rules for SDP
    // Server and Scan Configuration would not match.
    template <class Op, size_t... S>
    static constexpr auto SelectorWalks(std::index_sequence<S...>) {
        return std::array<uint16_t (*)(Op&, const BtMsgRecord&, const Element&), sizeof...(S)>{
            &Message<Command, Subcommand, static_cast<int>(S)>::template WalkChosen<
                1, kFacilityRowBase + 4 * S + (Subcommand & 3u), Op>...};
    }
    // One walk per profile, entry P walking level 2 row 32 + P. The context stays this same
    // Message, since its function is already fixed when the profile is asked for.
    template <class Op, size_t... P>
    static constexpr auto ProfileWalks(std::index_sequence<P...>) {
        return std::array<uint16_t (*)(Op&, const BtMsgRecord&, const Element&), sizeof...(P)>{
            &WalkChosen<2, kProfileRowBase + P, Op>...};
    }
    template <class Op>
    static constexpr auto kBySelector =
        SelectorWalks<Op>(std::make_index_sequence<BT_FAC_MAX + 1>());
    template <class Op>
    static constexpr auto kByProfile =
        ProfileWalks<Op>(std::make_index_sequence<kSdpServerParameterRowLimit>());
};

inline constexpr uint32_t kReleaseRow = 75;  // BT_RELEASE, any subcommand

// The message of each level-0 row (a command and subcommand that kRowOf maps to it).
constexpr auto kMessageOfRow = [] {
    std::array<std::pair<uint8_t, uint8_t>, kMessageRows> m{};
    for (uint32_t command = 0; command < 256; ++command) {
        for (uint32_t sub = 0; sub < 4; ++sub) {
            // If two accepted pairs shared a row, the later one would win here and the earlier
            // would be walked by the wrong rules. BT_RELEASE is left out because its four pairs
            // stand for one fixed row, set below.
            if (command != BT_RELEASE && kRowOf[command][sub] != kNotAcceptedRow) {
                m[kRowOf[command][sub]] = {static_cast<uint8_t>(command),
                                           static_cast<uint8_t>(BT_REQ + sub)};
            }
        }
    }
    for (uint32_t sub = 0; sub < 4; ++sub) {
        m[kRawFacilityRow + sub] = {BT_FACILITY, static_cast<uint8_t>(BT_REQ + sub)};
    }
    m[kReleaseRow] = {BT_RELEASE, BT_REQ};
    return m;
}();

// A row of the messages' table: the layout E of the message at that row, with its visit walk.
template <const Element* E, uint32_t RowIndex>
constexpr Layout MessageRow(const char* name = nullptr) {
    // RowIndex selects the message whose rules the walk follows, independently of where the caller
    // stores the result.
    return {
        E, name,
        &VisitMessage<E, Message<kMessageOfRow[RowIndex].first, kMessageOfRow[RowIndex].second>>};
}

// Level 0. Each assignment names its row twice, as the index and as the template argument, and the
// two must be equal: with different numbers the elements would be right but their nested
// parameters would follow another message's rules.
constexpr auto kLevel0 = [] {
    std::array<Layout, kMessageRows> t{};
    // Every row gets a walkable layout, since the decoder and encoder tables instantiate a walk
    // for each of them. Accepted pairs without an entry below, such as rows 10 and 28 of command
    // 0x41, are coded as a message without parameters and have no name.
    for (auto& row : t) {
        row = MessageRow<kEmpty, 0>();
    }
    t[2] = MessageRow<kConnectReq, 2>("BT_CONNECT_REQ");
    t[4] = MessageRow<kDisconnectReq, 4>("BT_DISCONNECT_REQ");
    t[5] = MessageRow<kListenReq, 5>("BT_LISTEN_REQ");
    t[9] = MessageRow<kFacilityReq, 9>("BT_FACILITY_REQ");
    t[11] = MessageRow<kPlciNcpi, 11>("BT_CONNECT_B3_REQ");
    t[13] = MessageRow<kNcciNcpi, 13>("BT_DISCONNECT_B3_REQ");
    t[15] = MessageRow<kDataB3, 15>("BT_DATA_B3_REQ");
    t[16] = MessageRow<kNcciNcpi, 16>("BT_RESET_B3_REQ");
    t[20] = MessageRow<kPlciInfo, 20>("BT_CONNECT_CONF");
    t[22] = MessageRow<kPlciInfo, 22>("BT_DISCONNECT_CONF");
    t[23] = MessageRow<kControllerInfo, 23>("BT_LISTEN_CONF");
    t[24] = MessageRow<kManufacturer, 24>("BT_MANUFACTURER_REQ");
    t[27] = MessageRow<kFacilityConf, 27>("BT_FACILITY_CONF");
    t[29] = MessageRow<kNcciInfo, 29>("BT_CONNECT_B3_CONF");
    t[31] = MessageRow<kNcciInfo, 31>("BT_DISCONNECT_B3_CONF");
    t[33] = MessageRow<kDataB3Conf, 33>("BT_DATA_B3_CONF");
    t[34] = MessageRow<kNcciInfo, 34>("BT_RESET_B3_CONF");
    t[38] = MessageRow<kConnectInd, 38>("BT_CONNECT_IND");
    t[39] = MessageRow<kConnectActiveInd, 39>("BT_CONNECT_ACTIVE_IND");
    t[40] = MessageRow<kDisconnectInd, 40>("BT_DISCONNECT_IND");
    t[42] = MessageRow<kManufacturer, 42>("BT_MANUFACTURER_CONF");
    t[45] = MessageRow<kFacilityReq, 45>("BT_FACILITY_IND");
    t[47] = MessageRow<kNcciNcpi, 47>("BT_CONNECT_B3_IND");
    t[48] = MessageRow<kNcciNcpi, 48>("BT_CONNECT_B3_ACTIVE_IND");
    t[49] = MessageRow<kDisconnectB3Ind, 49>("BT_DISCONNECT_B3_IND");
    t[51] = MessageRow<kDataB3, 51>("BT_DATA_B3_IND");
    t[52] = MessageRow<kNcciNcpi, 52>("BT_RESET_B3_IND");
    t[56] = MessageRow<kConnectResp, 56>("BT_CONNECT_RESP");
    t[57] = MessageRow<kPlci, 57>("BT_CONNECT_ACTIVE_RESP");
    t[58] = MessageRow<kPlci, 58>("BT_DISCONNECT_RESP");
    t[60] = MessageRow<kManufacturer, 60>("BT_MANUFACTURER_IND");
    t[63] = MessageRow<kFacilityReq, 63>("BT_FACILITY_RESP");
    t[65] = MessageRow<kConnectB3Resp, 65>("BT_CONNECT_B3_RESP");
    t[66] = MessageRow<kNcci, 66>("BT_CONNECT_B3_ACTIVE_RESP");
    t[67] = MessageRow<kNcci, 67>("BT_DISCONNECT_B3_RESP");
    t[69] = MessageRow<kDataB3Resp, 69>("BT_DATA_B3_RESP");
    t[70] = MessageRow<kNcci, 70>("BT_RESET_B3_RESP");
    t[74] = MessageRow<kEmpty, 74>("BT_REGISTER");
    t[75] = MessageRow<kEmpty, 75>("BT_RELEASE");
    t[78] = MessageRow<kManufacturer, 78>("BT_MANUFACTURER_RESP");
    // The raw rows 80 to 83 follow the subcommand, REQ to RESP. kRowOf does not lead to them; they
    // are picked where a FACILITY function has no structures.
    t[80] = MessageRow<kFacilityRawReq, 80>("BT_FACILITY_REQ_rawParams");
    t[81] = MessageRow<kFacilityRawConf, 81>("BT_FACILITY_CONF_rawParams");
    t[82] = MessageRow<kFacilityRawInd, 82>("BT_FACILITY_IND_rawParams");
    t[83] = MessageRow<kFacilityRawResp, 83>("BT_FACILITY_RESP_rawParams");
    return t;
}();

}  // namespace

// Indexed by level. The row counts go along with the pointers so that a user of the tables can
// check a row number before reading it.
const Level kTables[kLevels] = {
    {kLevel0.data(), kLevel0.size()},
    {kLevel1.data(), kLevel1.size()},
    {kLevel2.data(), kLevel2.size()},
};

bool CommandAccepted(uint8_t command, uint8_t subcommand) {
    return Accepted(command, subcommand);
}

namespace {

// The functions whose parameters are meant to travel as one raw structure. It is narrower than
// "has no structure": selector 1 has none either, yet is not listed, so it can be decoded raw but
// not encoded.
constexpr bool RawFunction(uint32_t selector) {
    return selector == BT_FAC_PROFILE_DEPENDED_STATUS || selector == BT_FAC_PROFILE_NAME_LIST ||
           selector == BT_FAC_PROFILE_INFORMATION;
}

// Per selector, bit (subcommand & 3) set where the function has a structure.
constexpr auto kDefinedPairs = [] {
    std::array<uint8_t, BT_FAC_MAX + 1> pairs{};
    for (uint32_t selector = 0; selector <= BT_FAC_MAX; ++selector) {
        for (uint32_t sub = 0; sub < 4; ++sub) {
            if (kLevel1[kFacilityRowBase + 4 * selector + sub].elements != nullptr) {
                pairs[selector] |= static_cast<uint8_t>(1u << sub);
            }
        }
    }
    return pairs;
}();

}  // namespace

// Tells whether this function has a structure for this subcommand. Only the two low bits of the
// subcommand are used, so a value outside REQ to RESP is not refused here but read as one of the
// four.
bool FacilityDefined(uint16_t selector, uint8_t subcommand) {
    return selector <= BT_FAC_MAX && (kDefinedPairs[selector] >> (subcommand & 3u) & 1u) != 0;
}

// True if the function has a structure for at least one subcommand. This decides between the
// structured and the raw message in MessageLayout, and it is the same test that DecodeFunction
// makes at compile time.
bool FacilityStructured(uint16_t selector) {
    return selector <= BT_FAC_MAX && kDefinedPairs[selector] != 0;
}

bool FacilityRaw(uint16_t selector) {
    return RawFunction(selector);
}

// Finds the level 0 row of a record. Command, Subcommand and, for FACILITY, the selector must be
// set beforehand. If the pair is not accepted, *layout is left untouched.
uint16_t MessageLayout(const BtMsgRecord& r, const Layout** layout) {
    uint32_t row;
    // Unsigned on purpose: a subcommand below BT_REQ wraps to a huge number, so the one test sub >
    // 3 catches values on both sides of the range. It is also evaluated before sub is used as an
    // index.
    const uint32_t sub = static_cast<uint32_t>(r.Subcommand) - BT_REQ;
    if (r.Command == BT_RELEASE) {
        row = kReleaseRow;
    } else if (sub > 3 || kRowOf[r.Command][sub] == kNotAcceptedRow) {
        return kNotAccepted;
    } else if (r.Command == BT_FACILITY && !FacilityStructured(r.FacilitySelector)) {
        // Selectors beyond BT_FAC_MAX come here as well, since FacilityStructured is false for
        // them. An indication gets row 80 + 2 = 82.
        row = kRawFacilityRow + sub;
    } else {
        row = kRowOf[r.Command][sub];
    }
    *layout = &kLevel0[row];
    return kOk;
}

// ---------------------------------------------------------------- the messages' decoders

namespace {

// A table of N entries, the ith made by entry.template operator()<i>().
template <class T, size_t N, class Entry>
constexpr std::array<T, N> TableOf(Entry entry) {
    // The lambda expands the index pack in order, calling entry once per index with the index as
    // template argument. Each slot can so hold the address of a different instantiation.
    return [&]<size_t... I>(std::index_sequence<I...>) {
        return std::array<T, N>{entry.template operator()<I>()...};
    }
    (std::make_index_sequence<N>());
}

// The level-0 row of the message (BT_RELEASE with any subcommand), kNotAcceptedRow where the codec
// refuses the command or subcommand.
BTMSG_INLINE uint32_t AcceptedRow(uint8_t command, uint8_t subcommand) {
    if (command == BT_RELEASE) {
        return kReleaseRow;
    }
    // The same wrap-around as in MessageLayout: subcommands below BT_REQ turn into large values
    // and fail the one comparison. The FACILITY functions are not told apart here; their row leads
    // to a second table.
    const uint32_t sub = static_cast<uint32_t>(subcommand) - BT_REQ;
    return sub > 3 ? kNotAcceptedRow : kRowOf[command][sub];
}

// The function table index of a selector: selectors beyond BT_FAC_MAX share the last entry.
BTMSG_INLINE uint32_t FunctionIndex(uint32_t selector) {
    // Selector 0xFFFF, for instance, gives BT_FAC_MAX + 1, the extra entry that the function
    // tables have for this purpose.
    return selector <= BT_FAC_MAX ? selector : BT_FAC_MAX + 1;
}

// A message's whole decode behind the gate: its header, then its walk.
using Decoder = uint16_t (*)(BtMsgRecord& r, const uint8_t* msg, uint32_t length);

// The header's fields from the wire; the rest of the record's header part cleared.
BTMSG_INLINE void DecodeHeader(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    // Starts behind the header bytes, which both branches below overwrite completely, and ends
    // where the parameter area begins. That area is cleared in DecodeWalk, and there just for the
    // span its layout uses.
    std::memcpy(reinterpret_cast<uint8_t*>(&r) + kHeaderBytes,
                reinterpret_cast<const uint8_t*>(&kClearedRecord) + kHeaderBytes,
                kParameterArea - kHeaderBytes);
    if constexpr (kHeaderAsOnWire) {
        std::memcpy(&r, msg, kHeaderBytes);  // Length included: the gate read it from there
    } else {
        // Where the record's header does not match the wire byte for byte, the fields are
        // assembled one at a time from little-endian bytes, and Length comes from the caller's
        // value.
        r.Length = static_cast<uint16_t>(length);
        r.ApplID = zeq::ReadLe16(msg + 2);
        r.Command = msg[4];
        r.Subcommand = msg[5];
        r.MessageNumber = zeq::ReadLe16(msg + 6);
    }
}

// The walk of the level-0 layout E in context Ctx: the message's parameter span is cleared, then
// filled from the wire; a FACILITY message's whole parameter structure is kept in *whole unless
// whole is null.
template <const Element* E, class Ctx>
BTMSG_INLINE uint16_t DecodeWalk(BtMsgRecord& r, const uint8_t* msg, uint32_t length,
                                 BtStruct* whole = nullptr) {
    // The order matters: EnterMessage clears the span before WalkLayout fills it, so parameters
    // that the message leaves empty do not show values from an earlier use of the record. The span
    // is a constant of the layout E.
    DecodeOp op(r, msg, length, whole);
    op.template EnterMessage<kParameterSpan<E>.first, kParameterSpan<E>.second>();
    return WalkLayout<E, Ctx, 0>(op, r);
}

template <uint32_t Row>
using RowMessage = Message<kMessageOfRow[Row].first, kMessageOfRow[Row].second>;

template <uint32_t Row>
uint16_t DecodeRow(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    // The header is decoded first because the walk may read record fields in making its choices,
    // and because DecodeHeader clears part of the record that the walk then fills.
    DecodeHeader(r, msg, length);
    return DecodeWalk<kLevel0[Row].elements, RowMessage<Row>>(r, msg, length);
}

// Where the FACILITY selector lies: after Info in a CONF.
constexpr uint32_t SelectorAt(uint8_t subcommand) {
    // 8 bytes of header and 4 of address put the selector at 12; the 2 bytes of Info in a CONF
    // move it to 14.
    return subcommand == BT_CONF ? 14 : 12;
}

// A command or subcommand the codec refuses: the header is read all the same (and a FACILITY
// message's selector), so that the record shows what was refused.
uint16_t Refuse(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    DecodeHeader(r, msg, length);
    const uint32_t at = SelectorAt(r.Subcommand);
    // A FACILITY message is refused only for a subcommand outside REQ to RESP, so the offset is 12
    // here and 14 bytes are enough. A shorter message leaves the selector as DecodeHeader left it.
    if (r.Command == BT_FACILITY && length >= at + 2) {
        r.FacilitySelector = zeq::ReadLe16(msg + at);
    }
    return kNotAccepted;
}

// A FACILITY message whose selector (read by the caller) is Selector; selectors beyond
// BT_FAC_MAX come as BT_FAC_MAX + 1. A function with structures decodes through the structured
// message, walked for that function; the raw parameter reference of a function defined for the
// subcommand is set to the whole parameter structure where it fits. Any other travels raw.
template <uint8_t Subcommand, uint32_t Selector>
uint16_t DecodeFunction(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    constexpr uint32_t kSub = Subcommand & 3u;
    // The order of the two conditions protects the table access: for the shared entry BT_FAC_MAX +
    // 1 the second one is not evaluated, which would index past kDefinedPairs.
    if constexpr (Selector > BT_FAC_MAX || kDefinedPairs[Selector] == 0) {
        return DecodeWalk<kLevel0[kRawFacilityRow + kSub].elements,
                          Message<BT_FACILITY, Subcommand>>(r, msg, length);
    } else {
        // Stays null when the function has structures but none for this subcommand. REQUEST_PIN
        // with REQ is such a case: it goes through the structured message, and its nested step
        // answers kNoRowRule.
        BtStruct* whole = nullptr;
#if !BTMSG_SERVICE_DECODE
        if constexpr ((kDefinedPairs[Selector] >> kSub & 1u) != 0) {
            // Ordered as the subcommands, so kSub picks the raw field that belongs to the message.
            // The caller then finds the parameters both as single fields and as one structure.
            BtStruct* const params[] = {&r.FacilityReqParam, &r.FacilityConfParam,
                                        &r.FacilityIndParam, &r.FacilityRespParam};
            whole = params[kSub];
        }
#endif
        return DecodeWalk<kLevel0[kRowOf[BT_FACILITY][kSub]].elements,
                          Message<BT_FACILITY, Subcommand, static_cast<int>(Selector)>>(
            r, msg, length, whole);
    }
}

// Indexed by FunctionIndex: one decoder for each selector from 0 to BT_FAC_MAX, plus the last
// entry for all larger ones.
template <uint8_t Subcommand>
inline constexpr auto kFunctionDecoders = TableOf<Decoder, BT_FAC_MAX + 2>([]<size_t S>() {
    return &DecodeFunction<Subcommand, S>;
});

// Decodes the header and then passes on by function. DecodeFunction does not touch the header, so
// it must not be called without this step. The selector is read ahead of the walk because it
// decides which walk is run.
template <uint8_t Subcommand>
uint16_t DecodeFacility(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    DecodeHeader(r, msg, length);
    constexpr uint32_t kAt = SelectorAt(Subcommand);
    // A message too short for its selector reads function 0; the walk stores the selector.
    const uint32_t selector = length >= kAt + 2 ? zeq::ReadLe16(msg + kAt) : 0;
    return kFunctionDecoders<Subcommand>[FunctionIndex(selector)](r, msg, length);
}

// The row's function, FACILITY rows aside.
template <class T, class Entry>
constexpr std::array<T, kMessageRows> RowTable(Entry entry, T req, T conf, T ind, T resp) {
    // The FACILITY rows are first filled like the others and then replaced, since their walk
    // depends on the selector and not on the row alone.
    auto t = TableOf<T, kMessageRows>(entry);
    t[kRowOf[BT_FACILITY][0]] = req;
    t[kRowOf[BT_FACILITY][1]] = conf;
    t[kRowOf[BT_FACILITY][2]] = ind;
    t[kRowOf[BT_FACILITY][3]] = resp;
    return t;
}

// Indexed by the result of AcceptedRow. The raw rows 80 to 83 have entries too, but that function
// does not answer them: raw messages come through the FACILITY entries.
constexpr auto kRowDecoders =
    RowTable<Decoder>([]<size_t R>() { return &DecodeRow<R>; }, &DecodeFacility<BT_REQ>,
                      &DecodeFacility<BT_CONF>, &DecodeFacility<BT_IND>, &DecodeFacility<BT_RESP>);

// ---------------------------------------------------------------- the messages' encoders

// A message's whole encode but its header: the walk of its layout; answers the bytes written.
using Encoder = uint16_t (*)(const BtMsgRecord& r, uint8_t* buf, uint32_t size, uint32_t* written);

template <const Element* E, class Ctx>
BTMSG_INLINE uint16_t EncodeWalk(const BtMsgRecord& r, uint8_t* buf, uint32_t size,
                                 uint32_t* written) {
    // Written() is stored even if the walk fails, so a count in *written does not mean success;
    // the returned code has to be looked at first.
    EncodeOp op(r, buf, size);
    const uint16_t code = WalkLayout<E, Ctx, 0>(op, r);
    *written = op.Written();
    return code;
}

template <uint32_t Row>
uint16_t EncodeRow(const BtMsgRecord& r, uint8_t* buf, uint32_t size, uint32_t* written) {
    return EncodeWalk<kLevel0[Row].elements, RowMessage<Row>>(r, buf, size, written);
}

// A FACILITY message of function Selector (BT_FAC_MAX + 1: any beyond): the structured message
// walked for that function where it has a structure for the subcommand, the raw message for a
// raw function; any other function is refused.
template <uint8_t Subcommand, uint32_t Selector>
uint16_t EncodeFunction(const BtMsgRecord& r, uint8_t* buf, uint32_t size, uint32_t* written) {
    constexpr uint32_t kSub = Subcommand & 3u;
    // Stricter than the decoder, which asks for a structure in any subcommand: here the function
    // needs one for this very subcommand. A record for REQUEST_PIN with REQ is refused. As above,
    // the bound is tested ahead of the table access.
    if constexpr (Selector <= BT_FAC_MAX && (kDefinedPairs[Selector] >> kSub & 1u) != 0) {
        return EncodeWalk<kLevel0[kRowOf[BT_FACILITY][kSub]].elements,
                          Message<BT_FACILITY, Subcommand, static_cast<int>(Selector)>>(
            r, buf, size, written);
    } else if constexpr (RawFunction(Selector)) {
        return EncodeWalk<kLevel0[kRawFacilityRow + kSub].elements,
                          Message<BT_FACILITY, Subcommand>>(r, buf, size, written);
    } else {
        // Reached also for selectors beyond BT_FAC_MAX, although a received message with such a
        // selector is decoded raw. *written is not set on this path.
        return kNotAccepted;
    }
}

template <uint8_t Subcommand>
inline constexpr auto kFunctionEncoders = TableOf<Encoder, BT_FAC_MAX + 2>([]<size_t S>() {
    return &EncodeFunction<Subcommand, S>;
});

template <uint8_t Subcommand>
uint16_t EncodeFacility(const BtMsgRecord& r, uint8_t* buf, uint32_t size, uint32_t* written) {
    // The selector comes from the record, where the caller has set it; the decoder has to take it
    // from the message bytes.
    return kFunctionEncoders<Subcommand>[FunctionIndex(r.FacilitySelector)](r, buf, size, written);
}

constexpr auto kRowEncoders =
    RowTable<Encoder>([]<size_t R>() { return &EncodeRow<R>; }, &EncodeFacility<BT_REQ>,
                      &EncodeFacility<BT_CONF>, &EncodeFacility<BT_IND>, &EncodeFacility<BT_RESP>);

}  // namespace

// Picks the decoder by the command and subcommand bytes of the message. Both are read without a
// look at length, so the caller must have made sure that the whole header is there.
uint16_t DecodeBehindGate(BtMsgRecord& r, const uint8_t* msg, uint32_t length) {
    const uint32_t row = AcceptedRow(msg[4], msg[5]);
    if (row == kNotAcceptedRow) {
        return Refuse(r, msg, length);
    }
    return kRowDecoders[row](r, msg, length);
}

// Picks the encoder from the record's Command and Subcommand. Header fields are not written on
// this path, and for a refused pair *written keeps the value the caller gave it.
uint16_t EncodeWithoutHeader(const BtMsgRecord& r, uint8_t* buf, uint32_t size, uint32_t* written) {
    const uint32_t row = AcceptedRow(r.Command, r.Subcommand);
    if (row == kNotAcceptedRow) {
        return kNotAccepted;
    }
    return kRowEncoders[row](r, buf, size, written);
}

// The run-time way into the rules, for callers that step through a record without a specialised
// walk. nth counts the nested parameters from 1 within the layout at level - 1.
uint16_t NestedLayout(const BtMsgRecord& r, unsigned level, unsigned nth, const Layout** layout) {
    // For a FACILITY message the selector is passed even if it is out of range; RowCode then finds
    // the row beyond the table and answers kNoLayout. For other messages the field is ignored.
    const int selector = r.Command == BT_FACILITY ? int{r.FacilitySelector} : kAnySelector;
    return RuleLayout(r, level, RuleOf(r.Command, r.Subcommand, selector, level, nth), layout);
}

}  // namespace btmsg
