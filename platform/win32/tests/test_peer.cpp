// The other process of the cross-process tests: one small job per command, its result in the
// exit code.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/data_protection.h"
#include "platform/win32/windows.h"

namespace {

int SetNamedEvent(const char* name) {
    HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
    return e && SetEvent(e) ? 0 : 1;
}

// Takes both mutexes at once (wait-all), `rounds` times, letting them go each time; 0 when every
// wait took them within its time.
int TakeBothRounds(const char* first, const char* second, int rounds) {
    HANDLE both[2] = {CreateMutexA(nullptr, FALSE, first), CreateMutexA(nullptr, FALSE, second)};
    if (!both[0] || !both[1]) {
        return 100;
    }
    for (int i = 0; i < rounds; ++i) {
        if (WaitForMultipleObjects(2, both, TRUE, 30000) != WAIT_OBJECT_0) {
            return 1;
        }
        ReleaseMutex(both[0]);
        ReleaseMutex(both[1]);
    }
    return 0;
}

[[noreturn]] void HoldForever() {
    Sleep(INFINITE);
    std::exit(99);
}

}  // namespace

// Opens a named object the way the command names; the error of the open (0 when it opened).
int OpenNamed(const std::string& command, const char* name) {
    HANDLE h = nullptr;
    if (command == "open-event") {
        h = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    } else if (command == "create-event") {
        h = CreateEventA(nullptr, TRUE, FALSE, name);
    } else if (command == "open-mutex") {
        h = OpenMutexA(SYNCHRONIZE, FALSE, name);
    }
    return h != nullptr ? 0 : static_cast<int>(GetLastError());
}

// seal FILE: seals "his secret" under the user's key into FILE; unseal FILE: unseals the blob
// in FILE. The error (0 when it worked).
int Sealing(const std::string& command, const char* file) {
    if (command == "seal") {
        DATA_BLOB in{11, reinterpret_cast<BYTE*>(const_cast<char*>("his secret!"))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
            return static_cast<int>(GetLastError());
        }
        FILE* f = std::fopen(file, "wb");
        const bool written = f && std::fwrite(out.pbData, 1, out.cbData, f) == out.cbData;
        if (f) {
            std::fclose(f);
        }
        return written ? 0 : 1;
    }
    std::vector<BYTE> blob(4096);
    FILE* f = std::fopen(file, "rb");
    const size_t size = f ? std::fread(blob.data(), 1, blob.size(), f) : 0;
    if (f) {
        std::fclose(f);
    }
    DATA_BLOB in{static_cast<DWORD>(size), blob.data()};
    DATA_BLOB out{};
    return CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out) ? 0 : static_cast<int>(GetLastError());
}

// plant FOLDER NAME: puts a file and a folder of that name into FOLDER, as another user would to
// block the one whose key would live there; 0 when both were refused.
int Plant(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wbx");
    if (f) {
        std::fclose(f);
        return 1;
    }
    return ::mkdir(path.c_str(), 0777) == 0 || ::mkdir((path + ".key").c_str(), 0777) == 0 ? 2 : 0;
}

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if ((command == "seal" || command == "unseal") && argc == 3) {
        return Sealing(command, argv[2]);
    }
    if (command == "plant" && argc == 4) {
        return Plant(argv[2], argv[3]);
    }
    if ((command == "open-event" || command == "create-event" || command == "open-mutex") && argc == 3) {
        return OpenNamed(command, argv[2]);
    }
    if (command == "exit" && argc == 3) {
        return std::atoi(argv[2]);
    }
    if (command == "quoting") {
        // Started with the words: quoting, "a b" (quoted), x\"y (an escaped quote), and a folder
        // ending in a backslash.
        return argc == 5 && std::strcmp(argv[2], "a b") == 0 && std::strcmp(argv[3], "x\"y") == 0 &&
                       std::strcmp(argv[4], "c:\\dir\\") == 0
                   ? 0
                   : 1;
    }
    if (command == "dll-exit" && argc == 3) {
        // Loads the test DLL, starts its worker and ends: the DLL's detach must still stop it.
        HMODULE dll = LoadLibraryA("zeqtestdll.dll");
        auto start = dll ? reinterpret_cast<void (*)(const char*)>(GetProcAddress(dll, "TestStartWorker")) : nullptr;
        if (!start) {
            return 100;
        }
        start(argv[2]);
        return 0;
    }
    if (command == "event-set" && argc == 3) {
        return SetNamedEvent(argv[2]);
    }
    if (command == "event-wait" && argc == 4) {
        HANDLE e = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
        return e ? static_cast<int>(WaitForSingleObject(e, static_cast<DWORD>(std::atoi(argv[3])))) : 100;
    }
    if (command == "mutex-hold" && argc == 4) {
        HANDLE m = CreateMutexA(nullptr, FALSE, argv[2]);
        if (!m || WaitForSingleObject(m, INFINITE) != WAIT_OBJECT_0 || SetNamedEvent(argv[3]) != 0) {
            return 100;
        }
        HoldForever();
    }
    if (command == "take-both" && argc == 5) {
        return TakeBothRounds(argv[2], argv[3], std::atoi(argv[4]));
    }
    if (command == "semaphore-hold" && argc == 4) {
        // Makes a semaphore of the name (no descriptor), says so through the event and holds it.
        HANDLE m = CreateSemaphoreA(nullptr, 0, 1, argv[2]);
        if (!m || SetNamedEvent(argv[3]) != 0) {
            return 100;
        }
        HoldForever();
    }
    if (command == "semaphore-release" && argc == 4) {
        HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, argv[2]);
        int released = 0;
        for (int i = 0; s && i < std::atoi(argv[3]); ++i) {
            released += ReleaseSemaphore(s, 1, nullptr) ? 1 : 0;
        }
        return released;
    }
    if (command == "file-hold" && argc == 4) {
        HANDLE f = CreateFileA(argv[2], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f == INVALID_HANDLE_VALUE || SetNamedEvent(argv[3]) != 0) {
            return 100;
        }
        HoldForever();
    }
    return 101;
}
