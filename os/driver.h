#pragma once
// The driver object of a WDM function driver: the entry points the system calls and the count of
// its devices. One instance per driver, reached by GetDriverObject.
#include "os/ustring.h"

class CDriver : public CPoolObject {
public:
    CDriver();
    virtual ~CDriver();
    CDriver(const CDriver&) = delete;
    CDriver& operator=(const CDriver&) = delete;

    // Before the first device is added; a failure refuses the device.
    virtual NTSTATUS OnFirstDevice() { return STATUS_SUCCESS; }
    // After the last device went (or at unload, with unloading set).
    virtual VOID OnLastDevice(BOOLEAN unloading) { (void)unloading; }
    virtual NTSTATUS AddDevice(PDEVICE_OBJECT physicalDevice) = 0;
    virtual NTSTATUS OnDriverStart() { return STATUS_SUCCESS; }
    virtual VOID OnUnload() {}
    // Points the driver's MajorFunction entries at DriverDispatchThunk (PNP, POWER and
    // SYSTEM_CONTROL are routed by Initialize).
    virtual VOID SetDispatchEntries(PDRIVER_OBJECT driver) { (void)driver; }
    // Hands the request to the frame object of the device.
    virtual NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp);

    // Stores the driver object, sets the unload and AddDevice routines and the dispatch entries,
    // copies the registry path and calls OnDriverStart; a failure runs the unload routine.
    NTSTATUS Initialize(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

    // A device of the driver went away: the count drops, OnLastDevice(FALSE) at 0.
    VOID DeviceRemoved();
    LONG DeviceCount() const { return m_deviceCount; }
    PDRIVER_OBJECT DriverObject() const { return m_driver; }
    PCUNICODE_STRING RegistryPath() const { return m_registryPath.Counted(); }

    static NTSTATUS DriverAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
    static VOID DriverUnloadRoutine(PDRIVER_OBJECT driver);
    static NTSTATUS DriverDispatchThunk(PDEVICE_OBJECT device, PIRP irp);

private:
    PDRIVER_OBJECT m_driver = nullptr;
    CUString m_registryPath;
    LONG volatile m_deviceCount = 0;
};

// The driver's one CDriver (the last constructed), or null.
CDriver* GetDriverObject();
