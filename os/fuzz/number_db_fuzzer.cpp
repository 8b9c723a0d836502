// What the number database reads from outside: stored copies from the registry (deciphered under
// a device's key) and the controller's answers (checked as MANUFACTURER_CONF).
//
// Input: a selector byte (even: a stored copy, odd: an answer), then the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "os/NumberDatabase.h"

ULONG Bt_GetApplRecordSize() {
    return 608;
}
LONG Bt_StackThreadBody() {
    return 0;
}

namespace {

constexpr char16_t kInstanceName[] = u"5&1&0&1";

struct Setup {
    Setup() {
        MemInit(0);
        CallStaticConstructors();
    }
};

// A copy that deciphers gives a list that enciphers into a copy that deciphers to it again.
void Decipher(const std::vector<UCHAR>& copy) {
    CNumberDbCipher cipher;
    cipher.SetKey(kInstanceName, 7);
    if (!NT_SUCCESS(cipher.Decipher(copy.data(), static_cast<ULONG>(copy.size())))) {
        return;
    }
    const std::vector<UCHAR> list(cipher.Output(), cipher.Output() + cipher.OutputLength());
    if (list.size() > copy.size() ||
        !NT_SUCCESS(cipher.Encipher(list.data(), static_cast<ULONG>(list.size())))) {
        __builtin_trap();
    }
    const std::vector<UCHAR> again(cipher.Output(), cipher.Output() + cipher.OutputLength());
    if (!NT_SUCCESS(cipher.Decipher(again.data(), static_cast<ULONG>(again.size()))) ||
        std::vector<UCHAR>(cipher.Output(), cipher.Output() + cipher.OutputLength()) != list) {
        __builtin_trap();
    }
}

void Check(const std::vector<UCHAR>& message) {
    USHORT info = 0;
    if (CNumberDatabase::CheckManufacturerConf(message.data(), static_cast<ULONG>(message.size()),
                                               &info) &&
        message.size() < kNumberListConfLength) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0) {
        return 0;
    }
    const std::vector<UCHAR> bytes(data + 1, data + size);  // exactly what arrived
    if (data[0] % 2 == 0) {
        Decipher(bytes);
    } else {
        Check(bytes);
    }
    return 0;
}
