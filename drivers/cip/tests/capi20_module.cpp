// A driver module of Debian's libcapi20 ("lib_capi_mod_zeq.so.2") over CAPI2032: with it, a
// Linux CAPI 2.0 application on libcapi20 reaches the CAPI controller of a machine (the machine
// of ZEQ_ROOT). libcapi20 loads its modules from one folder of the system, so the tests give
// this one to an application in a mount namespace of its own. A test peer, in no deliverable.
//
// Messages pass as they are; DATA_B3, whose data travel by address in libcapi20 and by handle in
// CAPI2032, this bridge refuses (the tests of CAPI2032 cover it).
#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <capi_mod.h>
}

#include "platform/capi/capi2032.h"

namespace {

constexpr unsigned kResources = 0x1108;
constexpr unsigned kIllegalCommand = 0x1102;
constexpr unsigned char kDataB3 = 0x86;
constexpr unsigned kMessageUnits = 1024;  // CAPI 2.0's recommended buffer per connection

// libcapi20 keeps what the module answers for the installation and for each registration as a
// file descriptor of its own (and closes it): a descriptor of /dev/null, which CAPI2032 never
// reads.
int NewDescriptor() {
    return open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// libcapi20 says only "not installed": why goes to the application's error output.
int IsInstalled() {
    if (CAPI_INSTALLED() != 0) {
        const DWORD error = GetLastError();
        char text[256] = {};
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                      text, sizeof text, nullptr);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
            text[--length] = '\0';
        }
        std::fprintf(stderr, "lib_capi_mod_zeq: the controller cannot be opened (error %lu: %s)\n",
                     static_cast<unsigned long>(error), text);
        return -1;
    }
    return NewDescriptor();
}

// -1 when the registration failed.
unsigned Register(unsigned connections, unsigned blocks, unsigned blockSize, unsigned* applId) {
    DWORD id = 0;
    const DWORD info = CAPI_REGISTER(kMessageUnits + kMessageUnits * connections, connections,
                                     blocks, blockSize, &id);
    *applId = id;
    return info == 0 ? static_cast<unsigned>(NewDescriptor()) : static_cast<unsigned>(-1);
}

unsigned Release(int, int applId) {
    return CAPI_RELEASE(static_cast<DWORD>(applId));
}

unsigned PutMessage(int, unsigned applId, unsigned char* message) {
    return message[4] == kDataB3 ? kIllegalCommand : CAPI_PUT_MESSAGE(applId, message);
}

// The message stays CAPI2032's until the application's next get, as libcapi20 promises its own.
unsigned GetMessage(int, unsigned applId, unsigned char** buffer) {
    LPVOID message = nullptr;
    const DWORD info = CAPI_GET_MESSAGE(applId, &message);
    *buffer = static_cast<unsigned char*>(message);
    return info;
}

unsigned char* GetManufacturer(int, unsigned, unsigned char* buffer) {
    return CAPI_GET_MANUFACTURER(reinterpret_cast<char*>(buffer)) == 0 ? buffer : nullptr;
}

// Four u32: CAPI major and minor, manufacturer major and minor.
unsigned char* GetVersion(int, unsigned, unsigned char* buffer) {
    DWORD words[4] = {};
    if (CAPI_GET_VERSION(&words[0], &words[1], &words[2], &words[3]) != 0) {
        return nullptr;
    }
    for (int i = 0; i < 4; ++i) {
        const auto value = static_cast<uint32_t>(words[i]);
        std::memcpy(buffer + 4 * i, &value, sizeof value);
    }
    return buffer;
}

unsigned char* GetSerialNumber(int, unsigned, unsigned char* buffer) {
    return CAPI_GET_SERIAL_NUMBER(reinterpret_cast<char*>(buffer)) == 0 ? buffer : nullptr;
}

unsigned GetProfile(int, unsigned controller, unsigned char* buffer) {
    return CAPI_GET_PROFILE(buffer, controller);
}

// CAPI2032 waits without a time-out; the tests ask for none.
unsigned WaitForMessage(int, unsigned applId, struct timeval* timeout) {
    return timeout == nullptr ? CAPI_WAIT_FOR_SIGNAL(applId) : kResources;
}

sModuleOperations g_operations = {IsInstalled, Register,        Release,    PutMessage,
                                  GetMessage,  GetManufacturer, GetVersion, GetSerialNumber,
                                  GetProfile,  WaitForMessage,  nullptr,    nullptr,
                                  nullptr,     nullptr,         nullptr,    nullptr};

}  // namespace

extern "C" __attribute__((visibility("default"))) int InitModule(sModule* module) {
    module->pnName = strdup("zeq");
    module->nVersion = MODULE_LOADER_VERSION;
    module->psOperations = &g_operations;
    return 0;
}
