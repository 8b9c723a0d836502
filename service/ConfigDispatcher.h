#pragma once
// CConfigDispatcher: the client's configuration requests (Type 2 records) answered from the
// configuration store, and the status request through which a client attaches.
//
// Link keys stay in the service: records going out carry none, and a record coming in keeps the
// key the store already holds for its device.
#include "service/ServiceApp.h"
#include "service/StackLayer.h"

class CConfigDispatcher : public CServiceApp {
public:
    CConfigDispatcher();

    // 1 for a code it serves, 0 otherwise.
    virtual BOOL OnDataRequest(const PipePaket& record);
    virtual void OnServiceStatusReq(const PipePaket& record);
    virtual void SendServiceStatus(bool closing, bool withoutCount);

protected:
    // What the Bluetooth side does for the dispatcher.
    virtual void ScheduleProfileNameList(StackConnection* connection) = 0;
    virtual void SendDeviceArrived(CBtDevice& adapter) = 0;
    virtual void SendProfileConnectInd(CBtDevice& adapter, const ProfileSlot& slot) = 0;
    virtual void ForgetCheck() = 0;
    virtual void ApplyAdapterSettings(CBtDevice& adapter) = 0;

private:
    void Reply(uint32_t code, uint32_t result, const void* body = nullptr, size_t size = 0);
    void OnOptions(const PipePaket& record, bool set);
    void OnRemoteData(const PipePaket& record);
    void SendRemoteData(uint32_t code, bool first);
    void OnHabitats();
    void OnOneHabitat(const PipePaket& record);
    // A habitat's record (with the habitats still to come) and then its AP and profile records.
    void SendHabitat(uint32_t code, const char* name, uint32_t remaining);
    void SendHabitatRecords(uint32_t apCount, uint32_t profileCount);
    void OnClientData(const PipePaket& record);
    void OnClients();
    void OnDevices();
    void SendDevice(const char* key, uint32_t remaining);
    // The store's key (and key flag) for a device's address text into `linkKey`/`known`.
    void StoredKeyOfRemote(const char* key, uint8_t (&linkKey)[128], uint32_t& known);
    void StoredKeyOfDevice(const char* key, uint8_t (&linkKey)[128], uint32_t& known);
};
