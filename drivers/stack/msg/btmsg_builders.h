#pragma once
// Record builders: one per message the stack sends (CONF and IND messages, and the FACILITY
// confirmations and indications by function). Each initialises the record as BtMsg_Init does and
// stores the message's parameters; the caller then encodes the record.
//
// Every builder takes the record, the ApplID, the message number and the address word
// (Controller, PLCI or NCCI as the message has it), then the message's parameters. A struct
// argument is stored only when it is not empty (BtMsg_IsEmptyStruct); otherwise its field stays
// null and codes as one zero byte. Word and dword arguments are stored as given. Nested
// structures stay present, so each is coded with all its fields.
#include "drivers/stack/msg/btmsg.h"

// ---- Basic messages.

void BtMsg_CONNECT_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t plci,
                        BtInfo info);
void BtMsg_CONNECT_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t plci,
                       BtStruct bd_address, BtStruct device_name, BtStruct destination_profile_name,
                       uint16_t profile, uint16_t role, uint32_t device_class);
void BtMsg_CONNECT_ACTIVE_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t plci,
                              BtStruct bd_address, BtStruct device_name,
                              BtStruct connected_profile_name, uint16_t security_attribute);
void BtMsg_CONNECT_B3_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci,
                           BtInfo info);
void BtMsg_CONNECT_B3_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci);
void BtMsg_CONNECT_B3_ACTIVE_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci);
void BtMsg_DATA_B3_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci,
                        uint16_t data_handle, BtInfo info);
// `data` is the 32-bit handle of the data's address.
void BtMsg_DATA_B3_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci,
                       uint32_t data, uint16_t data_length, uint16_t data_handle);
void BtMsg_DISCONNECT_B3_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci,
                              BtInfo info);
void BtMsg_DISCONNECT_B3_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t ncci,
                             uint16_t reason_b3);
void BtMsg_DISCONNECT_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t plci,
                           BtInfo info);
void BtMsg_DISCONNECT_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t plci,
                          uint16_t reason);
void BtMsg_LISTEN_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t controller,
                       BtInfo info);
void BtMsg_MANUFACTURER_CONF(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                             uint32_t controller, uint32_t manu_id, uint32_t manu_class,
                             uint32_t function, BtStruct manu_data);
void BtMsg_MANUFACTURER_IND(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num, uint32_t controller,
                            uint32_t manu_id, uint32_t manu_class, uint32_t function,
                            BtStruct manu_data);

// ---- FACILITY confirmations: Info, then the function's parameters.

void BtMsg_FACILITY_CONF_ProfileDependedStatus(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                               uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_HCIGeneric(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                    uint32_t address, BtInfo info, uint16_t opcode,
                                    BtStruct parameter_sequence);
void BtMsg_FACILITY_CONF_SDPClient(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                   uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ScanConfiguration(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_Inquiry(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                 uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_InquiryStop(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                     uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ChangeLocalName(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                         uint32_t address, BtInfo info, BtStruct name);
void BtMsg_FACILITY_CONF_ReadRemoteName(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                        uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ReadRemoteFeatures(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                            uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ReadRemoteVersion(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_PowerSave(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                   uint32_t address, BtInfo info);
// Remote SLCI, the eleven statistics values and Device Name, as in `values`.
void BtMsg_FACILITY_CONF_ReadLocalStatistic(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                            uint32_t address, BtInfo info,
                                            const BtFacStatistic& values);
void BtMsg_FACILITY_CONF_ReadRemoteStatistic(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                             uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ProfileConnect(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                        uint32_t address, BtInfo info, uint32_t slci);
void BtMsg_FACILITY_CONF_ProfileDisconnect(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, BtInfo info);
// `conf_param`: the complete raw parameter structure, built by the caller.
void BtMsg_FACILITY_CONF_ProfileNameList(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                         uint32_t address, BtInfo info, BtStruct conf_param);
void BtMsg_FACILITY_CONF_PassiveConnectMode(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                            uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_BasebandConnectStatus(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                               uint32_t address, BtInfo info);
void BtMsg_FACILITY_CONF_ProfileInformation(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                            uint32_t address, BtInfo info);

// ---- FACILITY indications.

// `ind_param`: the complete raw parameter structure, built by the caller.
void BtMsg_FACILITY_IND_ProfileDependedStatus(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                              uint32_t address, BtStruct ind_param);
void BtMsg_FACILITY_IND_SDPClient(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                  uint32_t address, uint16_t profile, BtStruct sdp_profile_data);
void BtMsg_FACILITY_IND_Inquiry(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                uint32_t address, BtStruct bd_address, uint32_t device_class,
                                uint16_t clock_offset, uint16_t page_scan_repetition_mode);
void BtMsg_FACILITY_IND_InquiryStop(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                    uint32_t address, BtInfo info);
void BtMsg_FACILITY_IND_ReadRemoteName(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                       uint32_t address, uint32_t remote_plci, BtInfo info,
                                       BtStruct remote_name);
void BtMsg_FACILITY_IND_ReadRemoteFeatures(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, uint32_t remote_plci, BtInfo info,
                                           uint32_t features, uint32_t features2);
void BtMsg_FACILITY_IND_ReadRemoteVersion(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                          uint32_t address, uint32_t remote_plci, BtInfo info,
                                          uint16_t lmp_version, uint16_t company_id,
                                          uint16_t lmp_subversion);
void BtMsg_FACILITY_IND_RequestPIN(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                   uint32_t address, BtStruct bd_address, uint16_t profile,
                                   uint32_t handle);
void BtMsg_FACILITY_IND_NotifyLinkKey(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                      uint32_t address, BtStruct bd_address, BtStruct link_key);
// Remote SLCI, the eleven statistics values and Device Name, as in `values`.
void BtMsg_FACILITY_IND_ReadRemoteStatistic(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                            uint32_t address, BtInfo info,
                                            const BtFacStatistic& values);
void BtMsg_FACILITY_IND_ProfileConnect(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                       uint32_t address, uint16_t profile, BtStruct profile_name,
                                       BtStruct bd_address, BtStruct device_name,
                                       BtStruct remote_profile_name, uint32_t slci,
                                       uint32_t device_class);
void BtMsg_FACILITY_IND_ProfileDisconnect(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                          uint32_t address, BtInfo info, uint16_t profile,
                                          BtStruct profile_name, BtStruct bd_address,
                                          BtStruct remote_profile_name, uint32_t slci);
void BtMsg_FACILITY_IND_ConnectToProfileRequest(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                                uint32_t address, uint16_t profile, BtStruct name,
                                                BtStruct bd_address,
                                                BtStruct destination_profile_name);
void BtMsg_FACILITY_IND_DisconnectFromProfileRequest(BtMsgRecord* r, uint16_t appl_id,
                                                     uint16_t msg_num, uint32_t address,
                                                     uint32_t incoming_ncci);
void BtMsg_FACILITY_IND_ProfileNameList(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                        uint32_t address, BtStruct ind_param);
void BtMsg_FACILITY_IND_PassiveConnectMode(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, uint16_t profile, BtStruct bd_address);
// Reason, BD Address and the eight status values, as in `status`.
void BtMsg_FACILITY_IND_BasebandConnectStatus(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                              uint32_t address,
                                              const BtFacBasebandConnectStatus& status);
void BtMsg_FACILITY_IND_ProfileInformation(BtMsgRecord* r, uint16_t appl_id, uint16_t msg_num,
                                           uint32_t address, BtStruct ind_param);
