// Device work items: system work items that keep their device object alive while queued.
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/io.h"

struct IO_WORKITEM {
    WORK_QUEUE_ITEM item;
    PDEVICE_OBJECT device;
    PIO_WORKITEM_ROUTINE routine;
    PVOID context;
};

namespace {

constexpr ULONG kWorkItemTag = 0x6B774F49;  // "IOwk"

void RunWorkItem(PVOID parameter) {
    auto* workItem = static_cast<PIO_WORKITEM>(parameter);
    // The routine may free or requeue the item: take what is needed first.
    PDEVICE_OBJECT device = workItem->device;
    workItem->routine(device, workItem->context);
    ObDereferenceObject(device);
}

}  // namespace

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT DeviceObject) {
    auto* workItem = static_cast<PIO_WORKITEM>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag));
    if (workItem == nullptr) {
        return nullptr;
    }
    ExInitializeWorkItem(&workItem->item, RunWorkItem, workItem);
    workItem->device = DeviceObject;
    workItem->routine = nullptr;
    workItem->context = nullptr;
    return workItem;
}

VOID IoQueueWorkItem(PIO_WORKITEM IoWorkItem, PIO_WORKITEM_ROUTINE WorkerRoutine,
                     WORK_QUEUE_TYPE QueueType, PVOID Context) {
    if (IoWorkItem->item.List.Flink == nullptr) {  // queued twice: ExQueueWorkItem stops it
        IoWorkItem->routine = WorkerRoutine;
        IoWorkItem->context = Context;
        ObReferenceObject(IoWorkItem->device);
    }
    ExQueueWorkItem(&IoWorkItem->item, QueueType);
}

VOID IoFreeWorkItem(PIO_WORKITEM IoWorkItem) {
    ExFreePoolWithTag(IoWorkItem, kWorkItemTag);
}
