#pragma once
// The number database of one controller number: a dialer-protection list (bytes the controller
// defines, opaque here) kept in two enciphered copies in the registry, "DeviceDatabase<n>" in the
// device's hardware key and "DriverDatabase<n>" in its driver key, compared whenever they are
// read (a difference means somebody changed them: event 0xE0070FC9). A list reaches the
// controller as a MANUFACTURER_REQ of the driver's own CAPI application, and is stored only when
// the controller has accepted it.
//
// The copies' cipher is obfuscation (os/NumberDbCipher.h); the access lists of the two keys,
// written only by SYSTEM and the Administrators, are what protect the lists.
#include "os/KernelCapiClient.h"
#include "os/NumberDbCipher.h"
#include "os/regkey.h"

// NumberDbBlock, the I/O controls' parameter block: u32 length (the byte count), u32 CAPI info,
// u32 controller number (counted from 1), u32 data length, then the data.
constexpr ULONG kNumberDbLengthAt = 0, kNumberDbInfoAt = 4, kNumberDbControllerAt = 8,
                kNumberDbDataLengthAt = 12, kNumberDbDataAt = 16;
// The largest list: its MANUFACTURER_REQ must fit the 2048 bytes the stack reads a message into.
constexpr ULONG kNumberDbMaxList = 2048 - 32;

// MANUFACTURER_REQ and _CONF of the number lists (CAPI 2.0): class 0, function 99, sub-function 3.
constexpr UCHAR kCapiManufacturer = 0xFF;
constexpr UCHAR kCapiManufacturerReq = 0x80, kCapiManufacturerConf = 0x81;
constexpr ULONG kNumberListFunction = 99;
constexpr USHORT kNumberListSubFunction = 3;
constexpr ULONG kNumberListShortForm = 227;  // lists from this length on use the long form
constexpr ULONG kNumberListConfLength = 30;  // a confirmation up to and with its info

// Store states.
constexpr ULONG kNumberDbNoCopy = 0, kNumberDbTampered = 1, kNumberDbValid = 2;

// Infos of an apply.
constexpr USHORT kNumberDbInfoStoredLengthDiffers = 0x1008;
constexpr USHORT kNumberDbInfoNoMemory = 0x1108;
constexpr USHORT kNumberDbInfoRefused = 0x2007;

// How long an apply waits for the controller's confirmation.
constexpr ULONG kNumberDbConfirmationMs = 10'000;

class CNumberDatabase : public CKernelCapiClient {
public:
    // Opens both device keys, loads the copies' keys and compares the copies; a consistent list
    // that is not empty goes to the controller at once, or once the controller is ready when it
    // cannot be registered with yet. Status() answers a failure.
    CNumberDatabase(PDEVICE_OBJECT physicalDevice, ULONG controllerNumber);
    // Shuts down, waits for the deferred apply and the message work, releases the application.
    ~CNumberDatabase() override;

    NTSTATUS Status() const { return m_status; }
    ULONG ControllerNumber() const { return m_controllerNumber; }
    ULONG State() const { return m_state; }

    // ---- the store (the store lock held: LockStore ... UnlockStore)
    VOID LockStore() { m_storeLock.Wait(); }
    VOID UnlockStore() { m_storeLock.Release(); }
    // The copies' keys: the hardware-key copy's from the name of the device's instance key, the
    // driver-key copy's from the name of the physical device object.
    NTSTATUS Load();
    // Reads and deciphers both copies: the list length when they agree (state unchanged), else 0
    // (state 0 when neither exists, 1 otherwise).
    ULONG Compare();
    // At most size bytes of the list, when the copies agree and the state is valid; else 0.
    ULONG Read(PUCHAR buffer, ULONG size);
    // Writes both copies: the length when both were written (state 2), else 0 (state 1 once the
    // first copy was written). An empty list stores nothing.
    ULONG Store(const UCHAR* list, ULONG length);
    // State 0 or 2; state 1 writes event 0xE0070FC9 and is not.
    BOOLEAN IsConsistent();

    // ---- the controller's side
    // The MANUFACTURER_REQ that hands the list to controller `controller`, into request (room for
    // length + 32 bytes); answers its length.
    static ULONG BuildManufacturerRequest(PUCHAR request, USHORT applId, ULONG controller,
                                          const UCHAR* list, ULONG length);
    // Whether the message (size bytes are readable) is a MANUFACTURER_CONF of the number lists;
    // *info its info. Only info 0 means accepted.
    static BOOLEAN CheckManufacturerConf(const UCHAR* message, ULONG size, USHORT* info);

    // Hands the list to the controller (registering the application first with registerFirst)
    // and waits for the answer, at most kNumberDbConfirmationMs: the status of the apply. A
    // caller's block (or null) gets the info, data length 0 and byte count 16. STATUS_DEVICE_BUSY
    // while another apply waits.
    NTSTATUS Apply(const UCHAR* list, ULONG length, ULONG controller, BOOLEAN registerFirst,
                   PUCHAR callerBlock);
    BOOLEAN IsApplying() const { return m_waiter != nullptr; }
    // Lets a deferred apply go on.
    VOID OnControllerReady() { m_controllerReady.Set(); }
    BOOLEAN IsApplyDeferred() const { return m_deferredPending != 0; }
    // From now on nothing is applied: an apply that waits ends as cancelled (its application
    // abandoned, not released: the controller goes), a deferred one is dropped.
    VOID Shutdown();

protected:
    VOID OnMessageReceived() override;

private:
    struct Waiter;

    NTSTATUS ReadCopy(CDeviceRegKey& key, const CUString& name, CNumberDbCipher& cipher);
    NTSTATUS WriteCopy(CDeviceRegKey& key, const CUString& name, CNumberDbCipher& cipher,
                       const UCHAR* list, ULONG length);
    // The right to complete the apply that waits; FALSE when there is none or it is taken.
    BOOLEAN Claim();
    VOID Complete(NTSTATUS status, USHORT info);
    // After a claim: the answer of the controller.
    VOID Answer(const UCHAR* message, ULONG size);
    VOID DeferApply(const UCHAR* list, ULONG length);
    static LONG DeferredWork(CWorkItem* item, PVOID context, ULONG word1, ULONG word2);

    PDEVICE_OBJECT const m_physicalDevice;
    const ULONG m_controllerNumber;
    NTSTATUS m_status = STATUS_SUCCESS;

    // The store.
    ULONG volatile m_state = kNumberDbValid;
    CDeviceRegKey m_hardwareKey;
    CDeviceRegKey m_driverKey;
    CUString m_hardwareName;  // "DeviceDatabase<n>"
    CUString m_driverName;    // "DriverDatabase<n>"
    CNumberDbCipher m_hardwareCipher;
    CNumberDbCipher m_driverCipher;
    CSemaphore m_storeLock{1, 1};

    // The apply that waits.
    CSpinLock m_applyLock;
    Waiter* volatile m_waiter = nullptr;
    PUCHAR m_callerBlock = nullptr;
    PUCHAR m_pendingList = nullptr;
    ULONG m_pendingLength = 0;
    BOOLEAN m_shutdown = FALSE;

    // The deferred apply.
    CWorkItem m_deferredWork{DeferredWork, DelayedWorkQueue, TRUE};
    CNotificationEvent m_controllerReady;
    LONG volatile m_deferredPending = 0;
    PUCHAR m_deferredList = nullptr;
    ULONG m_deferredLength = 0;
    IO_REMOVE_LOCK m_deferredRun;
};
