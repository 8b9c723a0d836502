#pragma once
// The stack's side of the controller object's mailboxes and the stack thread's pass: every
// request the I/O paths post is taken and answered here, on the stack thread. "StackInit" brings
// the layers up in a fixed order, "StackExit" takes them down in a fixed order, "InterfaceAdd"
// starts the adapter, the power mailbox powers it down and up, and the application mailbox
// registers and releases applications and hands their messages to the message interface.
//
// Every answer is a boolean: 0 accepted or done, 1 refused or failed.
#include <cstdint>

#include "platform/base/wintypes.h"

// The interface mailbox's query code, which the controller object does not post.
inline constexpr ULONG kInterfaceQuery = 2;

// ---- Adapters to the mailboxes of controller 0 (nothing, or null, without one). The view holds
// the code, the parameters and the self word; never called with the stack lock held.
PULONG Bt_GetStackRequest();
VOID Bt_AnswerStackRequest(ULONG status, ULONG self);
PULONG Bt_GetInterfaceRequest();
VOID Bt_AnswerInterfaceRequest(ULONG status, ULONG self);
PULONG Bt_GetPowerRequest();
VOID Bt_AnswerPowerRequest(ULONG status, ULONG self);
PULONG Bt_GetApplRequest();
VOID Bt_AnswerApplRequest(ULONG status, ULONG self);

// An answer that waits for an HCI manager completion.
using BtAnswer = VOID (*)(ULONG status, ULONG self);
struct BtPendingAnswer {
    BtAnswer answer;  // null: nothing pending
    ULONG self;
};
// Gives the answer once and forgets it; nothing when none is pending.
VOID Bt_GiveAnswer(BtPendingAnswer* pending, ULONG status);

// The interface record: one, in use from "InterfaceAdd" until "InterfaceRemoved".
struct BtInterface {
    ULONG InUse;
    ULONG Reserved;
    ULONG Value;
};

// The bring-up state, cleared at "StackInit" and after a completed "StackExit".
struct BtBringup {
    BtInterface Interface;
    bool Powered;
    bool Initialised;
    bool ExitDue;
    ULONG ExitResult;
    BtPendingAnswer StackExit;
    BtPendingAnswer PowerDown;
    BtPendingAnswer InterfaceAdd;
    // The application message handed out and not yet completed.
    BtPendingAnswer ApplMessage;
    bool BnepRegistered;
    bool LoaderMode;
};
BtBringup& Bt_State();

// The record when it is in use with that value, else null.
BtInterface* Bt_FindInterface(ULONG value);
VOID Bt_ClearInterface(BtInterface* record);
// The next record in use after the given one (from the first for null), else null.
BtInterface* Bt_NextInterface(BtInterface* after);

// Whether the pass runs the scheduler: an interface record is in use with a non-zero value and
// the stack is initialised. Only then do HCI manager commands reach the adapter.
bool Bt_SchedulerRuns();

// ---- The pass
// One pass of the stack thread: 1 when it wants another at once.
LONG Bt_StackThreadBody();
ULONG Bt_ServeStackMailbox();
ULONG Bt_ServeInterfaceMailbox();
ULONG Bt_ServePowerMailbox();
// For "ApplMessage" hands the message out and returns 1 without answering; the other requests
// are answered here (1, message null). 0 when the mailbox was empty.
ULONG Bt_ServeApplMailbox(PUCHAR* message, ULONG* length);
// Answers the message handed out, when one is.
VOID Bt_CompleteApplMessage(ULONG status);

// ---- Stack life
// 1 when every required layer came up; 0 at the first that failed (nothing is undone).
ULONG Bt_StackInit(ULONG reserved1, ULONG reserved2);
// Every layer's exit in order; 0.
ULONG Bt_StackExit();

// The manufacturer identifier the power-up completion accepts: the driver parameter
// "ManufacturerId", read at stack init, by default the maker's Bluetooth company identifier.
ULONG Bt_AcceptedManufacturer();

// Test seam: sees the name of each init and exit step before it runs; a non-zero answer makes an
// init step fail without running it (exit steps run whatever it answers).
using BtStepObserver = ULONG (*)(PCSTR step);
VOID Bt_SetStepObserver(BtStepObserver observer);
