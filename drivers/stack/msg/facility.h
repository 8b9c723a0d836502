#pragma once
// The FACILITY functions: BT_FACILITY_REQ and BT_FACILITY_RESP from applications, the FACILITY
// indications and the late confirmations. Stack-wide indications (marked "management" below) go
// to the management application, the holder of a PLCI of ProfileId 59, with its management PLCI
// as address word, and are dropped when there is none.
#include <cstdint>

#include "drivers/stack/hm/bdaddr.h"
#include "drivers/stack/hm/hm_base.h"

struct BtMsgRecord;
struct NcciRecord;
struct ProfConnRecord;

// A FACILITY request whose answer comes later. A completion sends its answer only while its
// pending request is still listed, and removes it.
struct FacPendingRequest {
    uint16_t ApplID;
    uint16_t MessageNumber;
    uint32_t Address;
    uint32_t Word;  // Remote PLCI or SLCI of the request
};

// Profile Name List indication kinds.
inline constexpr uint32_t BT_NAMELIST_DEVICE = 0;        // a remote device's entry changed
inline constexpr uint32_t BT_NAMELIST_APPLICATIONS = 1;  // the applications' profile names changed

// ---- Message handlers (the message interface's dispatch)
void Bt_FacilityReq(BtMsgRecord* record);
void Bt_FacilityResp(BtMsgRecord* record);

// ---- Pending requests
FacPendingRequest* Bt_NewPendingRequest();
void Bt_EndPendingRequest(FacPendingRequest* pending);
bool Bt_IsPendingRequest(const FacPendingRequest* pending);
// The application's release drops its pending requests, stack exit all of them: their
// completions send nothing.
void Bt_DropPendingRequests(uint16_t applId);
void Bt_DropAllPendingRequests();
uint32_t Bt_CountPendingRequests();

// 1 for ProfileIds 1..31.
uint32_t Bt_IsUserProfile(uint32_t profileId);
// An HCI manager operation's result as Info: no result or a negative code 0x6809; 0-5 and 10 0;
// 6 0x6400 + HCI status; 7, 8, 9, 11 0x6800 + code; any other 0x6809.
uint32_t Bt_MapHmResult(const uint32_t* values, uint32_t count);

// The V.24 byte of RFCOMM's modem status from the signals of Profile depended status (bit 2 <-
// bit 0, bit 3 <- bit 1, bit 4 <- bit 6, bit 6 <- bit 5, bit 7 <- bit 3), and back.
uint32_t Bt_V24FromSignals(uint32_t signals);
uint32_t Bt_SignalsFromV24(uint32_t v24);

// ---- Completions of the HCI manager's operations (HmCompletion form: the values it reports)
void Bt_IndInquiry(const uint32_t* values, uint32_t count);
void Bt_IndReadRemoteName(const uint32_t* values, uint32_t count);
void Bt_IndReadRemoteFeatures(const uint32_t* values, uint32_t count);
void Bt_IndReadRemoteVersion(const uint32_t* values, uint32_t count);
// Command 268's form (handle, eight values, class, status, seconds, user) or the remote
// statistics' (handle, the eleven values, class, status, user: requester).
void Bt_IndReadRemoteStatistic(const uint32_t* values, uint32_t count);
void Bt_IndBasebandConnectStatus(const uint32_t* values, uint32_t count);
void Bt_ConfInquiryStop(const uint32_t* values, uint32_t count);
void Bt_ConfChangeLocalName(const uint32_t* values, uint32_t count);
void Bt_ConfReadLocalStatistic(const uint32_t* values, uint32_t count);

// The HCI manager's BasebandStatus slot: management "Baseband Connect Status" of a link that
// changed (class 0) or went (class 11).
void Bt_BasebandStatusChanged(HmConnection* link, const HmLinkReport& report, uint32_t cls);
// The message step: sends what was reported under the stack lock (link changes, then passive
// connects).
void Bt_SendDeferredFacility();

// ---- Indications
// Management: the HCI manager needs a PIN for the device.
void Bt_IndRequestPIN(const BdAddr& address, uint32_t profileId, uint32_t handle);
// Management: the device database stored a link key (null when cleared).
void Bt_IndNotifyLinkKey(const BdAddr& address, const uint8_t* linkKey);
// Management: an incoming connection waits; false when no indication could be sent. Under the
// stack lock the indication waits for the message step (at most 8; false when full).
bool Bt_IndPassiveConnectMode(uint32_t profileId, const BdAddr& address);
// Part of Bt_SendDeferredFacility: the passive-connect indications that waited for it.
void Bt_SendDeferredPassiveConnects();
// Part of Bt_SendDeferredFacility: the Profile Information answers that came under the stack lock.
void Bt_SendDeferredProfileInformation();
// Management: kind BT_NAMELIST_DEVICE with the device's address (null: none given), or
// BT_NAMELIST_APPLICATIONS.
void Bt_IndProfileNameList(uint32_t kind, const BdAddr* address);
// To the requester of an HCRP control request: the answer's result, values and data. Under the
// stack lock the indication waits for the message step (at most 8; further ones are dropped).
void Bt_IndProfileInformation(FacPendingRequest* pending, uint32_t result, uint32_t value1,
                              uint32_t value2, const uint8_t* data, uint32_t length);
// Management: a connected profile connection record.
void Bt_IndProfileConnect(ProfConnRecord* record);
// Management: an NCCI reached B3; creates or binds its profile connection record. False when no
// record could be made.
bool Bt_IndProfileConnectB3(NcciRecord* ncci);
// Management: the connection with that PLCI or NCCI value ended with reason `info`; the record
// is deleted. False when the value has no record (nothing is sent).
bool Bt_IndProfileDisconnect(uint32_t value, uint32_t info);
// Management: the record's connection ended with reason `info`; the record is deleted.
void Bt_IndProfileDisconnectRecord(ProfConnRecord* record, uint32_t info);
// To the application that owns the NCCI: its management asked to end the profile connection.
void Bt_IndDisconnectFromProfileRequest(uint32_t applId, uint32_t plciValue, uint32_t ncciValue);
