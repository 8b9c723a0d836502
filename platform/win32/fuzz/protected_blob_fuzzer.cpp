// Protected blobs come back from files and the registry: the layout's reader must take any bytes.
#include <cstdint>
#include <cstdlib>

#include "platform/win32/data_protection_blob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zeq::win32::ProtectedBlob blob;
    if (zeq::win32::ParseProtectedBlob(std::span<const uint8_t>(data, size), blob) &&
        blob.header.size() + blob.nonce.size() + blob.box.size() != size) {
        std::abort();  // the parts cover the blob exactly
    }
    return 0;
}
