// The values of a key under HKEY_LOCAL_MACHINE, one callback each.
#include <algorithm>
#include <vector>

#include "lib/shared/zeqcsock/zeqcsock.h"

extern "C" int regenumvalues(const char* keyPath, REGENUMVALUES_CALLBACK callback, void* context) {
    if (!keyPath || !callback) {
        return -1;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return -1;
    }
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData,
                               nullptr, nullptr);
    std::vector<char> name(maxName + 1);
    std::vector<BYTE> data(maxData + 1);
    int count = 0;
    for (DWORD index = 0; rc == ERROR_SUCCESS; ++index) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        rc = RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &size);
        if (rc == ERROR_MORE_DATA) {
            // The key grew since it was measured: measure the value again.
            name.resize(name.size() * 2 + 256);
            data.resize(std::max<size_t>(data.size() * 2, size + 1));
            --index;
            rc = ERROR_SUCCESS;
            continue;
        }
        if (rc == ERROR_SUCCESS) {
            callback(name.data(), type, data.data(), size, context);
            ++count;
        }
    }
    RegCloseKey(key);
    return rc == ERROR_NO_MORE_ITEMS ? count : -1;
}
