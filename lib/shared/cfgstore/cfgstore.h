#pragma once
// libcfgstore.so ("cfgstore.dll"): the configuration store's 56 exports, plain C functions that
// answer nonzero (1) for success and 0 for a failure or the end of an enumeration. Exported by
// name, with ordinals in the names' alphabetical order (1 ApplyManager ... 56 WritePosition).
// The records are those of Records.h; the stack service loads the library by name.
//
// One lock guards the library's process-wide lists and cursors, so calls from several threads
// (the mailbox reader, the device receive threads) do not overlap; a caller walking a list with
// First/Next must still not change it in between.
#include "lib/shared/cfgstore/Records.h"

extern "C" {

// Management list (RemoteDataRecord, the client key's Verwaltung).
int InitManager();
int GetFirstProfile(cfgstore::RemoteDataRecord* out);
int GetNextProfile(cfgstore::RemoteDataRecord* out);
int SetProfile(const cfgstore::RemoteDataRecord* record);
int DelProfile(const char* key);
int ApplyManager();
int ConnectWithProfile();

// Options (OptionSettingsRecord, the client key's Eigenschaft).
int InitOption();
int GetOption(cfgstore::OptionSettingsRecord* out);
int SetOption(const cfgstore::OptionSettingsRecord* record);
int DelOption();
int ApplyOption();

// Expert settings, window positions, names and levels.
int GetExpert(void* out40);
int SetExpert(const void* data40);
int GetExpertEx(uint32_t out[10]);
int SetExpertEx(const uint32_t values[10]);
int SetWndPos(const void* pos16);
int GetWndPos(void* out16);
int SetWndPosEx(const void* pos8);
int GetWndPosEx(void* out8);
int WritePosition(const void* data16, const char* subKey, const char* valueName);
int ReadPosition(void* out16, const char* subKey, const char* valueName);
int SaveCheckControl(const void* data40, const char* subKey, const char* valueName);
int GetCheckControl(void* out40, const char* subKey, const char* valueName);
int SetLocalClientName(const char* name);
int GetLocalClientName(char* buffer, unsigned size);
int GetEventLevel(uint32_t* level);
// Copies at most 254 characters and a zero (the caller's buffer holds 255).
int GetQmsiLogFilename(char* out);

// Habitats (the service key's standort).
int GetAllHabitatInfo(int* count);
int GetFirstHabitatData(char name[255]);
int GetNextHabitatData(char name[255]);
int InitGetHabitatAPData(cfgstore::HabitatQuery* query);
int InitGetHabitatProfileData(cfgstore::HabitatQuery* query);
int GetHabitatInfo(cfgstore::HabitatQuery* query);
int GetFirstHabitatAPData(cfgstore::HabitatApRecord* out);
int GetNextHabitatAPData(cfgstore::HabitatApRecord* out);
int GetFirstHabitatProfileData(cfgstore::HabitatProfileRecord* out);
int GetNextHabitatProfileData(cfgstore::HabitatProfileRecord* out);
int SetHabitatAPData(const cfgstore::HabitatApRecord* record);
int SetHabitatProfileData(const cfgstore::HabitatProfileRecord* record);
// Removes the habitat's own key (a direct child of standort) with everything below it; 0 for an
// empty name or one holding '\'.
int DelHabitat(const char* habitat);

// The local adapter (the service key's ClientListe, client1).
int GetAllClientInfo(int* count);
int GetFirstClientAddr(char name[255]);
int GetNextClientAddr(char name[255]);
int SetOneClientData(const cfgstore::ClientDataRecord* record);
int GetOneClientData(const char* client, cfgstore::ClientDataRecord* out);

// Remote devices (the service key's APListe).
int GetAPDataInfo(int* count);
int GetFirstAPAddr(char name[255]);
int GetNextAPAddr(char name[255]);
int GetOneAPData(cfgstore::ApDataRecord* record);
// Writes the record's values, then removes what its key held besides them; 0 for an empty key
// or one holding '\'.
int SetOneAPData(const cfgstore::ApDataRecord* record);
int SetNewLinkkey(const cfgstore::ApDataRecord* record);
int GetAPHabitatDataInfo(const char* apKey, int* count);
int GetFirstAPHabitatData(cfgstore::ApHabitatRecord* out);
int GetNextAPHabitatData(cfgstore::ApHabitatRecord* out);
int SetOneAPHabitatData(const cfgstore::ApHabitatRecord* record);

}  // extern "C"
