// The other process of the queue tests, on the machine of ZEQ_ROOT:
//   write NAME COUNT TAG   writes COUNT data messages "TAG i" (i from 0) into queue NAME
//   hold NAME SIDE         takes the lock of the queue's writers or reader (SIDE "write" or
//                          "read"), says "held" and waits to be killed
//   read NAME COUNT [hold] reads COUNT messages from queue NAME and stops there, as a reader
//                          between two reads: says "stopped" and waits to be killed; with "hold"
//                          it first takes the readers' lock again and says "held" instead
//   open NAME              opens the queue: says "opened", or "refused" and the error
//   echo IN OUT COUNT      COUNT times reads message i from queue IN and writes it to OUT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "obex/ipc/IpcMessage.h"
#include "obex/ipc/IpcQueue.h"
#include "obex/ipc/IpcQueueLock.h"

namespace {

int WriteMessages(const char* name, int count, const std::string& tag) {
    CIpcQueue queue(name, kObexClientQueueSize, IpcQueueAccess::Service);
    for (int i = 0; i < count; ++i) {
        const std::string text = tag + " " + std::to_string(i);
        CIpcMessage message;
        if (!message.BuildData(1, static_cast<DWORD>(i), text.data(),
                               static_cast<DWORD>(text.size())) ||
            !queue.Write(message, 20000)) {
            std::fprintf(stderr, "peer: message %d of %s not written\n", i, tag.c_str());
            return 1;
        }
    }
    return 0;
}

// As a writer or the reader between taking its side's lock and letting it go.
int HoldLock(const char* name, const std::string& side) {
    const HANDLE mapping = ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE,
                                              (std::string(name) + "#map").c_str());
    auto* view =
        mapping
            ? static_cast<BYTE*>(::MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0))
            : nullptr;
    if (!view) {
        return 1;
    }
    IpcQueueHeader header;
    std::memcpy(&header, view, sizeof header);
    auto& control =
        *reinterpret_cast<IpcQueueControl*>(view + IpcQueueControlOffset(header.dataEnd));
    if (AcquireIpcLock(side == "read" ? control.readLock : control.writeLock,
                       ThisProcessAsIpcLockHolder(), 10000) == IpcLockTaken::No) {
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        ::Sleep(1000);
    }
}

int ReadAndStop(const char* name, int count, bool hold) {
    {
        CIpcQueue queue(name, kObexClientQueueSize, IpcQueueAccess::Service);
        for (int i = 0; i < count; ++i) {
            CIpcMessage message;
            if (!queue.Read(message, 30000)) {
                std::fprintf(stderr, "peer: message %d not read\n", i);
                return 1;
            }
        }
        if (!hold) {
            std::printf("stopped\n");
            std::fflush(stdout);
            for (;;) {
                ::Sleep(1000);
            }
        }
    }
    return HoldLock(name, "read");
}

// Each message read from `in` goes to `out`, in the order of their handles.
int Echo(const char* in, const char* out, int count) {
    CIpcQueue inbox(in, kObexClientQueueSize, IpcQueueAccess::Service);
    CIpcQueue outbox(out, kObexClientQueueSize, IpcQueueAccess::Service);
    for (int i = 0; i < count; ++i) {
        CIpcMessage message;
        if (!inbox.Read(message, 30000) || message.GetHandle() != static_cast<DWORD>(i) ||
            !outbox.Write(message, 30000)) {
            std::fprintf(stderr, "peer: message %d not echoed\n", i);
            return 1;
        }
    }
    return 0;
}

int OpenQueue(const char* name) {
    try {
        CIpcQueue queue(name, kObexClientQueueSize, IpcQueueAccess::Service);
        std::printf("opened\n");
    } catch (DWORD error) {
        std::printf("refused %lu\n", static_cast<unsigned long>(error));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string command = argc > 2 ? argv[1] : "";
        if (command == "write" && argc == 5) {
            return WriteMessages(argv[2], std::atoi(argv[3]), argv[4]);
        }
        if (command == "read" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "hold") == 0))) {
            return ReadAndStop(argv[2], std::atoi(argv[3]), argc == 5);
        }
        if (command == "open" && argc == 3) {
            return OpenQueue(argv[2]);
        }
        if (command == "hold" && argc == 4) {
            return HoldLock(argv[2], argv[3]);
        }
        if (command == "echo" && argc == 5) {
            return Echo(argv[2], argv[3], std::atoi(argv[4]));
        }
    } catch (DWORD error) {
        std::fprintf(stderr, "peer: queue failed with %lu\n", static_cast<unsigned long>(error));
        return 2;
    }
    std::fprintf(
        stderr,
        "usage: obexipc_test_peer write NAME COUNT TAG | hold NAME write|read | "
        "read NAME COUNT [hold] | open NAME | echo IN OUT COUNT\n");
    return 64;
}
