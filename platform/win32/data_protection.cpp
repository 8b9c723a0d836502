#include "platform/win32/data_protection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/byteorder.h"
#include "platform/base/machine.h"
#include "platform/registry/principals.h"
#include "platform/registry/registry.h"
#include "platform/win32/data_protection_blob.h"
#include "platform/win32/descriptors.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/memory.h"
#include "platform/win32/registry.h"

namespace zeq::win32 {
namespace {

constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;
using Key = std::array<uint8_t, kKeySize>;

constexpr uint8_t kMagic[4] = {'Z', 'D', 'P', 'B'};
constexpr uint8_t kVersion = 1;
constexpr size_t kFixedHeader = 8;  // magic, version, scope, SID length

struct Account {
    uid_t uid;
    bool isSystem;
    reg::Sid sid;
};

Account Caller() {
    const uid_t uid = ::geteuid();
    const uid_t system = reg::MachineSystemUid(MachineRoot());
    return Account{uid, uid == 0 || uid == system, PrincipalOf(uid).user};
}

// A folder of the keys: owned by `owner` (or root), and writable by nobody else.
bool FolderIsSound(const std::filesystem::path& folder, uid_t owner) {
    struct stat st {};
    return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) &&
           (st.st_mode & 022) == 0;
}

// The machine's folder, or the caller's own below the users' folder. SYSTEM makes what is missing;
// a user's folder is made by the system host (with the user's hive), which the caller asks for by
// opening its HKEY_CURRENT_USER: no other user can make it first.
DWORD KeyFolder(const Account& caller, bool machine, std::filesystem::path& out) {
    const reg::MachineLayout layout(MachineRoot());
    const uid_t system = reg::MachineSystemUid(MachineRoot());
    out = machine ? layout.crypt : layout.UserKeyFolder(caller.sid);
    if (caller.isSystem) {
        ::mkdir(layout.crypt.c_str(), 0755);
        ::mkdir(layout.cryptUsers.c_str(), 0755);
        ::mkdir(out.c_str(), 0700);
    } else if (!machine && ::access(out.c_str(), F_OK) != 0) {
        HKEY own = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &own) == ERROR_SUCCESS) {
            RegCloseKey(own);
        }
    }
    const bool sound = FolderIsSound(layout.crypt, system) &&
                       (machine || (FolderIsSound(layout.cryptUsers, system) && FolderIsSound(out, caller.uid)));
    return sound ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Reads a key file that is whole and only its owner's.
DWORD ReadKey(const std::filesystem::path& file, uid_t owner, Key& key) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
    }
    struct stat st {};
    const bool sound = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) &&
                       (st.st_mode & 077) == 0 && st.st_size == static_cast<off_t>(kKeySize) &&
                       ::read(fd, key.data(), kKeySize) == static_cast<ssize_t>(kKeySize);
    ::close(fd);
    return sound ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// A new random key, written whole under a name of its own and linked into place (a key another
// process made meanwhile wins).
void MakeKey(const std::filesystem::path& file) {
    Key key;
    randombytes_buf(key.data(), key.size());
    const std::filesystem::path fresh = file.string() + ".new." + std::to_string(::getpid()) + "." +
                                        std::to_string(randombytes_random());
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    const bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (written) {
        ::link(fresh.c_str(), file.c_str());
    }
    ::unlink(fresh.c_str());
    sodium_memzero(key.data(), key.size());
}

// The key a blob of the scope uses; made on first use when `create` (the machine's only by SYSTEM).
DWORD LoadKey(const Account& caller, bool machine, bool create, Key& key) {
    std::filesystem::path folder;
    if (const DWORD error = KeyFolder(caller, machine, folder); error != ERROR_SUCCESS) {
        return error;
    }
    if (machine && !caller.isSystem) {
        return ERROR_ACCESS_DENIED;
    }
    const std::filesystem::path file = folder / (machine ? "machine.key" : "user.key");
    const uid_t owner = machine ? reg::MachineSystemUid(MachineRoot()) : caller.uid;
    if (!machine && ::access(file.c_str(), F_OK) != 0) {
        // The key of a machine made before the users' folders were SYSTEM's: kept when it is the
        // caller's own.
        const std::filesystem::path earlier = folder.parent_path() / (caller.sid.ToString() + ".key");
        Key probe;
        if (ReadKey(earlier, owner, probe) == ERROR_SUCCESS) {
            ::link(earlier.c_str(), file.c_str());
        }
        sodium_memzero(probe.data(), probe.size());
    }
    DWORD error = ReadKey(file, owner, key);
    if (error == ERROR_FILE_NOT_FOUND && create) {
        MakeKey(file);
        error = ReadKey(file, owner, key);
    }
    return error;
}

std::vector<uint8_t> Header(bool machine, const reg::Sid* sid) {
    std::vector<uint8_t> header(std::begin(kMagic), std::end(kMagic));
    header.push_back(kVersion);
    header.push_back(machine ? 1 : 0);
    std::vector<uint8_t> sidBytes;
    if (sid != nullptr) {
        sid->Encode(sidBytes);
    }
    header.resize(header.size() + 2);
    WriteLe16(&header[6], static_cast<uint16_t>(sidBytes.size()));
    header.insert(header.end(), sidBytes.begin(), sidBytes.end());
    return header;
}

// The blob's own key: bound to the master key, its header and the entropy.
Key BlobKey(const Key& master, std::span<const uint8_t> header, const DATA_BLOB* entropy) {
    Key key;
    crypto_generichash_state state;
    crypto_generichash_init(&state, master.data(), master.size(), key.size());
    crypto_generichash_update(&state, header.data(), header.size());
    if (entropy != nullptr && entropy->pbData != nullptr) {
        crypto_generichash_update(&state, entropy->pbData, entropy->cbData);
    }
    crypto_generichash_final(&state, key.data(), key.size());
    return key;
}

bool FailDataProtection(DWORD error) {
    SetError(error);
    return false;
}

BYTE* LocalCopy(const uint8_t* data, size_t size) {
    auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, size));
    if (block != nullptr && size > 0) {
        std::memcpy(block, data, size);
    }
    return block;
}

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

DWORD UserSecret(std::string_view purpose, std::array<uint8_t, 32>& out) {
    static_assert(kKeySize == 32);
    Key key;
    const DWORD error = LoadKey(Caller(), false, true, key);
    if (error == ERROR_SUCCESS) {
        crypto_generichash(out.data(), out.size(), reinterpret_cast<const uint8_t*>(purpose.data()), purpose.size(),
                           key.data(), key.size());
    }
    sodium_memzero(key.data(), key.size());
    return error;
}

bool ParseProtectedBlob(std::span<const uint8_t> blob, ProtectedBlob& out) {
    if (blob.size() < kFixedHeader || std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0 || blob[4] != kVersion ||
        blob[5] > 1) {
        return false;
    }
    out.machine = blob[5] == 1;
    const size_t sidLength = ReadLe16(&blob[6]);
    if (blob.size() - kFixedHeader < sidLength || (out.machine != (sidLength == 0))) {
        return false;
    }
    out.sid.reset();
    if (!out.machine) {
        out.sid = reg::Sid::Decode(blob.subspan(kFixedHeader, sidLength));
        if (!out.sid || out.sid->EncodedSize() != sidLength) {
            return false;
        }
    }
    out.header = blob.first(kFixedHeader + sidLength);
    const std::span<const uint8_t> rest = blob.subspan(kFixedHeader + sidLength);
    if (rest.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return false;
    }
    out.nonce = rest.first(crypto_secretbox_NONCEBYTES);
    out.box = rest.subspan(crypto_secretbox_NONCEBYTES);
    return true;
}

}  // namespace zeq::win32

using namespace zeq::win32;
using zeq::ReadLe16;
using zeq::ReadLe32;
using zeq::WriteLe16;
using zeq::WriteLe32;

BOOL WINAPI CryptProtectData(DATA_BLOB* dataIn, LPCWSTR description, DATA_BLOB* entropy, PVOID,
                             CRYPTPROTECT_PROMPTSTRUCT*, DWORD flags, DATA_BLOB* dataOut) {
    if (dataIn == nullptr || dataOut == nullptr || (dataIn->cbData > 0 && dataIn->pbData == nullptr)) {
        return FailDataProtection(ERROR_INVALID_PARAMETER);
    }
    if (!SodiumReady()) {
        return FailDataProtection(ERROR_NOT_ENOUGH_MEMORY);
    }
    const bool machine = (flags & CRYPTPROTECT_LOCAL_MACHINE) != 0;
    const Account caller = Caller();
    Key master;
    if (const DWORD error = LoadKey(caller, machine, true, master); error != ERROR_SUCCESS) {
        return FailDataProtection(error);
    }
    // The sealed text: the description's length and units, then the data.
    const std::u16string text = description ? std::u16string(description) : std::u16string();
    std::vector<uint8_t> plain(4 + 2 * text.size());
    WriteLe32(plain.data(), static_cast<uint32_t>(text.size()));
    for (size_t i = 0; i < text.size(); ++i) {
        WriteLe16(&plain[4 + 2 * i], text[i]);
    }
    plain.insert(plain.end(), dataIn->pbData, dataIn->pbData + dataIn->cbData);

    std::vector<uint8_t> blob = Header(machine, machine ? nullptr : &caller.sid);
    const Key key = BlobKey(master, blob, entropy);
    sodium_memzero(master.data(), master.size());
    const size_t headerSize = blob.size();
    blob.resize(headerSize + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    uint8_t* nonce = &blob[headerSize];
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, plain.data(), plain.size(), nonce, key.data());
    sodium_memzero(plain.data(), plain.size());
    dataOut->pbData = LocalCopy(blob.data(), blob.size());
    if (dataOut->pbData == nullptr) {
        return FALSE;
    }
    dataOut->cbData = static_cast<DWORD>(blob.size());
    return TRUE;
}

BOOL WINAPI CryptUnprotectData(DATA_BLOB* dataIn, LPWSTR* description, DATA_BLOB* entropy, PVOID,
                               CRYPTPROTECT_PROMPTSTRUCT*, DWORD, DATA_BLOB* dataOut) {
    if (dataIn == nullptr || dataOut == nullptr || dataIn->pbData == nullptr) {
        return FailDataProtection(ERROR_INVALID_PARAMETER);
    }
    if (!SodiumReady()) {
        return FailDataProtection(ERROR_NOT_ENOUGH_MEMORY);
    }
    ProtectedBlob blob;
    const Account caller = Caller();
    if (!ParseProtectedBlob(std::span<const uint8_t>(dataIn->pbData, dataIn->cbData), blob) ||
        (!blob.machine && !(*blob.sid == caller.sid))) {
        return FailDataProtection(ERROR_INVALID_DATA);  // not a blob, or another user's
    }
    Key master;
    if (LoadKey(caller, blob.machine, false, master) != ERROR_SUCCESS) {
        return FailDataProtection(blob.machine && !caller.isSystem ? ERROR_ACCESS_DENIED : ERROR_INVALID_DATA);
    }
    const Key key = BlobKey(master, blob.header, entropy);
    sodium_memzero(master.data(), master.size());
    std::vector<uint8_t> plain(blob.box.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(plain.data(), blob.box.data(), blob.box.size(), blob.nonce.data(), key.data()) != 0 ||
        plain.size() < 4 || (plain.size() - 4) / 2 < ReadLe32(plain.data())) {
        return FailDataProtection(ERROR_INVALID_DATA);
    }
    const size_t units = ReadLe32(plain.data());
    const size_t dataAt = 4 + 2 * units;
    if (description != nullptr) {
        auto* text = static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, 2 * (units + 1)));
        if (text == nullptr) {
            return FALSE;
        }
        for (size_t i = 0; i < units; ++i) {
            text[i] = static_cast<WCHAR>(ReadLe16(&plain[4 + 2 * i]));
        }
        text[units] = 0;
        *description = text;
    }
    dataOut->pbData = LocalCopy(plain.data() + dataAt, plain.size() - dataAt);
    sodium_memzero(plain.data(), plain.size());
    if (dataOut->pbData == nullptr) {
        return FALSE;
    }
    dataOut->cbData = static_cast<DWORD>(plain.size() - dataAt);
    return TRUE;
}
