#pragma once
// The stack-device client of one stack application: it waits for the stack device, registers the
// application there, keeps one get-message request going and puts the application's messages one
// at a time. After a release it waits on the driver-wide idle list, with its watch of the stack
// device, for the next application to register.
#include "drivers/cip/CapiDeviceClient.h"
#include "drivers/lpt/stack_client.h"

class CBtPpDeviceClient : public CCapiDeviceClient, public CStackBinding {
public:
    // Binds the application to an idle client or a new one; the outcome comes back as its Attach.
    static VOID Bind(CStackClient* application, USHORT messageBufferSize,
                     USHORT maxLogicalConnections, USHORT maxDataBlocks, USHORT maxDataLength);

    VOID PutMessage(const UCHAR* message) override;
    VOID ReleaseApplication() override;

    ~CBtPpDeviceClient() override;

private:
    friend VOID BtPp_StackStop();

    CBtPpDeviceClient();
    bool Usable() const;

    VOID Take(CStackClient* application, const USHORT (&values)[4]);
    CStackClient* Unbind();
    VOID ToIdleList();
    static CBtPpDeviceClient* FromIdleList();

    // Interface events (the watcher's notifications).
    static BOOLEAN Arrived(PVOID owner, CCapiDeviceClient* client);
    static BOOLEAN QueryRemove(PVOID owner, CCapiDeviceClient* client);
    static VOID Removed(PVOID owner, CCapiDeviceClient* client);

    // The first watch of the stack device, at PASSIVE_LEVEL.
    static VOID StartWatch(PVOID context);
    VOID RegisterNow();
    static VOID RegisterDone(PVOID context, NTSTATUS status);
    VOID PutNow();
    static VOID PutDone(PVOID context, NTSTATUS status);
    VOID GetNext();
    static VOID GetDone(PVOID context, NTSTATUS status);
    static VOID ReleaseDone(PVOID context, NTSTATUS status);
    static VOID DeleteAndDetach(PVOID context);
    static VOID Retry(PVOID context, ULONG code);

    LIST_ENTRY m_link = {};
    CStackClient* volatile m_application = nullptr;
    CBtPpTimer* m_registerTimer;
    CBtPpTimer* m_putTimer;
    CBtPpTimer* m_getTimer;
    WORK_QUEUE_ITEM m_work = {};
    volatile LONG m_registering = 0;  // registered or registering: the get loop runs
    volatile LONG m_ready = 0;        // the stack device is present and open
    USHORT m_values[4] = {};          // buffer size, logical connections, data blocks, length
    const UCHAR* m_putting = nullptr;
    PUCHAR m_got = nullptr;
    ULONG m_gotData = 0;
};
