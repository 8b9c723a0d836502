// The number database below its controller: the cipher of its copies against libgcrypt's IDEA,
// the manufacturer request and confirmation against libcapi20, and the two copies in a machine's
// registry.
#include <capiutils.h>
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "drivers/stack/hm/maker_ids.h"
#include "os/NumberDatabase.h"
#include "os/devproperty.h"
#include "os/testing.h"
#include "os/tests/capi_fixture.h"
#include "os/tests/machine_registry.h"

namespace zeq::os::test {
namespace {

// The initialisation vector of every stored copy: the first outputs of the generator (seed 0x5A,
// x * 0x65 + 0x3B). Copies on machines depend on it.
const Bytes kIv = {0xBD, 0xCC, 0xB7, 0x6E, 0xA1, 0xC0, 0xFB, 0x42};

using Key = std::array<UCHAR, kIdeaKeyBytes>;

// ---- libgcrypt, the independent IDEA

bool GcryptReady() {
    static const bool ready = gcry_check_version(nullptr) != nullptr &&
                              gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0) == 0;
    return ready;
}

// IDEA in 64-bit cipher feedback from the vector, over whole 8-byte blocks.
Bytes GcryptCfb(const Key& key, Bytes data, bool encrypt) {
    EXPECT_TRUE(GcryptReady());
    gcry_cipher_hd_t cipher = nullptr;
    EXPECT_EQ(gcry_cipher_open(&cipher, GCRY_CIPHER_IDEA, GCRY_CIPHER_MODE_CFB, 0), 0u);
    EXPECT_EQ(gcry_cipher_setkey(cipher, key.data(), key.size()), 0u);
    EXPECT_EQ(gcry_cipher_setiv(cipher, kIv.data(), kIv.size()), 0u);
    const gcry_error_t error =
        encrypt ? gcry_cipher_encrypt(cipher, data.data(), data.size(), nullptr, 0)
                : gcry_cipher_decrypt(cipher, data.data(), data.size(), nullptr, 0);
    EXPECT_EQ(error, 0u);
    gcry_cipher_close(cipher);
    return data;
}

// A stored copy made by libgcrypt: blocks of up to 127 list bytes, 0x55 filler and the count,
// each enciphered from the vector.
Bytes GcryptCopy(const Key& key, const Bytes& list) {
    Bytes copy;
    size_t at = 0;
    do {
        const size_t count = std::min<size_t>(list.size() - at, 127);
        Bytes block(list.begin() + at, list.begin() + at + count);
        block.resize(127, 0x55);
        block.push_back(static_cast<UCHAR>(count));
        const Bytes enciphered = GcryptCfb(key, block, true);
        copy.insert(copy.end(), enciphered.begin(), enciphered.end());
        at += count;
    } while (at < list.size());
    return copy;
}

// The plain blocks of a copy, deciphered by libgcrypt block by block.
std::vector<Bytes> GcryptBlocks(const Key& key, const Bytes& copy) {
    std::vector<Bytes> blocks;
    for (size_t at = 0; at + 128 <= copy.size(); at += 128) {
        blocks.push_back(GcryptCfb(key, Bytes(copy.begin() + at, copy.begin() + at + 128), false));
    }
    return blocks;
}

Key KeyOf(const std::string& text) {
    Key key{};
    std::copy(text.begin(), text.begin() + std::min<size_t>(text.size(), 16), key.begin());
    return key;
}

Bytes RandomBytes(std::mt19937& random, size_t count) {
    Bytes bytes(count);
    for (UCHAR& byte : bytes) {
        byte = static_cast<UCHAR>(random());
    }
    return bytes;
}

Bytes Output(const CNumberDbCipher& cipher) {
    return Bytes(cipher.Output(), cipher.Output() + cipher.OutputLength());
}

// A name whose characters have the key's bytes as low bytes and 0x01 as high bytes: no character
// is a space or a NUL, whatever the byte.
std::u16string NameOf(const Key& key) {
    std::u16string name;
    for (UCHAR byte : key) {
        name.push_back(static_cast<char16_t>(0x100 | byte));
    }
    return name;
}

class NumberDbCipherTest : public DriverTest {};

TEST(IdeaTest, StandardVector) {
    const UCHAR key[kIdeaKeyBytes] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8};
    const UCHAR plain[kIdeaBlockBytes] = {0, 0, 0, 1, 0, 2, 0, 3};
    UCHAR out[kIdeaBlockBytes];
    CIdea(key).Encipher(plain, out);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0x11, 0xFB, 0xED, 0x2B, 0x01, 0x98, 0x6D, 0xE5}));
}

// Random keys (taken from names whose low bytes are the key) and lists of every block shape.
TEST_F(NumberDbCipherTest, CopiesAreIdeaInCipherFeedbackAsLibgcryptMakesThem) {
    std::mt19937 random(1234);
    for (size_t length : {1, 8, 126, 127, 128, 300, 1000, 2016}) {
        const Key key = [&] {
            Key k;
            for (UCHAR& byte : k) byte = static_cast<UCHAR>(random());
            return k;
        }();
        const Bytes list = RandomBytes(random, length);
        CNumberDbCipher cipher;
        const std::u16string name = NameOf(key);
        cipher.SetKey(name.c_str(), static_cast<ULONG>(name.size()));
        ASSERT_EQ(cipher.Encipher(list.data(), static_cast<ULONG>(list.size())), STATUS_SUCCESS);
        const Bytes copy = Output(cipher);
        EXPECT_EQ(copy, GcryptCopy(key, list)) << length;
        ASSERT_EQ(cipher.Decipher(copy.data(), static_cast<ULONG>(copy.size())), STATUS_SUCCESS);
        EXPECT_EQ(Output(cipher), list) << length;
    }
}

TEST_F(NumberDbCipherTest, ListsAreCutInto127ByteBlocks) {
    const Key key = KeyOf("blockshapes");
    struct Case {
        size_t length;
        std::vector<UCHAR> counts;
    };
    for (const Case& c : {Case{0, {0}}, Case{254, {127, 127}}, Case{255, {127, 127, 1}}}) {
        Bytes list(c.length);
        for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<UCHAR>(i * 7);
        CNumberDbCipher cipher;
        cipher.SetKey(u"blockshapes", 11);
        ASSERT_EQ(cipher.Encipher(list.data(), static_cast<ULONG>(list.size())), STATUS_SUCCESS);
        const std::vector<Bytes> blocks = GcryptBlocks(key, Output(cipher));
        ASSERT_EQ(cipher.OutputLength(), 128 * c.counts.size());
        ASSERT_EQ(blocks.size(), c.counts.size());
        Bytes joined;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const UCHAR count = c.counts[b];
            EXPECT_EQ(blocks[b][127], count) << c.length << " block " << b;
            EXPECT_EQ(Bytes(blocks[b].begin() + count, blocks[b].begin() + 127),
                      Bytes(127 - count, 0x55));
            joined.insert(joined.end(), blocks[b].begin(), blocks[b].begin() + count);
        }
        EXPECT_EQ(joined, list);
    }
}

TEST_F(NumberDbCipherTest, UnreadableCopiesAreRefused) {
    const Key key = KeyOf("k");
    Bytes block(127, 0x55);
    block.push_back(128);  // counts more than a block holds
    const Bytes overCounted = GcryptCfb(key, block, true);
    Bytes good = GcryptCopy(key, Bytes(10, 1));
    for (const Bytes& copy :
         {overCounted, Bytes(good.begin(), good.begin() + 100), Bytes(129, 0)}) {
        CNumberDbCipher cipher;
        cipher.SetKey(u"k", 1);
        EXPECT_EQ(cipher.Decipher(copy.data(), static_cast<ULONG>(copy.size())),
                  STATUS_UNSUCCESSFUL)
            << copy.size();
        EXPECT_EQ(cipher.OutputLength(), 0u);
    }
}

// The key is the first 16 characters that are not spaces, each as the low byte of its UTF-16
// character, zero-filled; the name ends at its NUL or its length.
TEST_F(NumberDbCipherTest, KeysComeFromTheLowBytesOfANamesFirst16NonSpaces) {
    struct Case {
        std::u16string name;
        size_t units;
        std::string key;
    };
    const Case cases[] = {
        {u"5&1&0&1", 7, "5&1&0&1"},
        {u"\\Device\\00000042", 16, "\\Device\\00000042"},
        {u" a b  c ", 8, "abc"},
        {u"0123456789abcdefXYZ", 19, "0123456789abcdef"},
        {u"0 1 2 3 4 5 6 7 8 9 a b c d e f g", 33, "0123456789abcdef"},
        {u"\u0141\u0120x", 3, "\x41\x20x"},  // high bytes dropped; only U+0020 is a space
        {u"cut here", 3, "cut"},
        {std::u16string(u"nul\0after", 9), 9, "nul"},
    };
    const Bytes list(40, 0xA5);
    for (const Case& c : cases) {
        CNumberDbCipher cipher;
        cipher.SetKey(c.name.c_str(), static_cast<ULONG>(c.units));
        ASSERT_EQ(cipher.Encipher(list.data(), 40), STATUS_SUCCESS);
        EXPECT_EQ(Output(cipher), GcryptCopy(KeyOf(c.key), list)) << c.key;
    }
}

// ---- the manufacturer request and confirmation, against libcapi20

// The struct libcapi20 is given: u16 3 and the list as a struct, the short form up to 226 list
// bytes, else both lengths escaped.
Bytes ManuData(const Bytes& list) {
    Bytes data;
    const size_t n = list.size();
    if (n < 227) {
        data = {static_cast<UCHAR>(n + 3), 3, 0, static_cast<UCHAR>(n)};
    } else {
        data = {0xFF, static_cast<UCHAR>(n + 5), static_cast<UCHAR>((n + 5) >> 8), 3, 0,
                0xFF, static_cast<UCHAR>(n),     static_cast<UCHAR>(n >> 8)};
    }
    data.insert(data.end(), list.begin(), list.end());
    return data;
}

TEST(NumberDbRequestTest, ManufacturerRequestsAreTheMessagesLibcapi20Builds) {
    struct Case {
        size_t length;
        USHORT total;
    };
    for (const Case& c : {Case{226, 254}, Case{227, 259}, Case{1, 29}, Case{2016, 2048}}) {
        Bytes list(c.length);
        for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<UCHAR>(0x30 + i % 10);
        Bytes ours(c.length + 32, 0xEE);
        EXPECT_EQ(CNumberDatabase::BuildManufacturerRequest(ours.data(), 7, 2, list.data(),
                                                            static_cast<ULONG>(c.length)),
                  c.total);
        ours.resize(c.total);

        Bytes data = ManuData(list);
        _cmsg peer;
        capi_cmsg_header(&peer, 7, CAPI_MANUFACTURER, CAPI_REQ, 0, 2);
        peer.ManuID = HM_MAKER_MANUFACTURER_ID;
        peer.Class = 0;
        peer.Function = 99;
        peer.ManuData = data.data();
        Bytes theirs(2100, 0);
        capi_cmsg2message(&peer, theirs.data());
        theirs.resize(ReadLe16(theirs.data()));
        EXPECT_EQ(ours, theirs) << c.length;

        _cmsg parsed;
        capi_message2cmsg(&parsed, ours.data());
        EXPECT_EQ(parsed.Command, CAPI_MANUFACTURER);
        EXPECT_EQ(parsed.Subcommand, CAPI_REQ);
        EXPECT_EQ(parsed.adr.adrController, 2u);
        EXPECT_EQ(parsed.ManuID, HM_MAKER_MANUFACTURER_ID);
        EXPECT_EQ(parsed.Function, 99u);
    }
}

// A confirmation as libcapi20 builds it: data 0x05, u16 3, 0x02, u16 info.
Bytes PeerConfirmation(USHORT info) {
    UCHAR data[] = {5, 3, 0, 2, static_cast<UCHAR>(info), static_cast<UCHAR>(info >> 8)};
    _cmsg peer;
    capi_cmsg_header(&peer, 7, CAPI_MANUFACTURER, CAPI_CONF, 0, 1);
    peer.ManuID = HM_MAKER_MANUFACTURER_ID;
    peer.Class = 0;
    peer.Function = 99;
    peer.ManuData = data;
    Bytes message(64, 0);
    capi_cmsg2message(&peer, message.data());
    message.resize(ReadLe16(message.data()));
    return message;
}

TEST(NumberDbRequestTest, ConfirmationsAreCheckedToTheirInfo) {
    const Bytes accepted = PeerConfirmation(0);
    ASSERT_EQ(accepted.size(), kNumberListConfLength);
    // The accepted confirmation with one field changed: a u16 or u32 at an offset, or the length.
    struct Case {
        const char* what;
        ULONG at, width, value;
        bool accepted;
        USHORT info;
    };
    const Case cases[] = {
        {"accepted", 28, 2, 0, true, 0},
        {"refused", 28, 2, 2, true, 2},
        {"29 bytes long", 0, 2, 29, false, 0},
        {"longer than what arrived", 0, 2, 31, false, 0},
        {"an indication", 5, 1, 0x82, false, 0},
        {"a FACILITY_CONF", 4, 1, 0x80, false, 0},
        {"another maker's", 12, 4, 0x12345678, false, 0},
        {"class 1", 16, 4, 1, false, 0},
        {"function 98", 20, 4, 98, false, 0},
        {"sub-function 4", 25, 2, 4, false, 0},
    };
    for (const Case& c : cases) {
        Bytes message = accepted;
        if (c.width == 1)
            message[c.at] = static_cast<UCHAR>(c.value);
        if (c.width == 2)
            WriteLe16(message.data() + c.at, static_cast<USHORT>(c.value));
        if (c.width == 4)
            WriteLe32(message.data() + c.at, c.value);
        USHORT info = 0xBEEF;
        EXPECT_EQ(CNumberDatabase::CheckManufacturerConf(message.data(), 30, &info) != 0,
                  c.accepted)
            << c.what;
        if (c.accepted) {
            EXPECT_EQ(info, c.info) << c.what;
        }
    }
    // More data behind the info is allowed.
    Bytes longer = accepted;
    longer.push_back(0x99);
    WriteLe16(longer.data(), 31);
    USHORT info = 0xBEEF;
    EXPECT_TRUE(CNumberDatabase::CheckManufacturerConf(longer.data(), 31, &info));
    EXPECT_EQ(info, 0);
}

// ---- the two copies in the registry

class NumberDbStoreTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        pdo = NewPdo(m_driver, u"5&1&0&1");
        CDeviceProperty property(pdo);
        ASSERT_EQ(property.PhysicalObjectName(), STATUS_SUCCESS);
        const std::u16string name(static_cast<PCWSTR>(property.Data()));
        driverKey = KeyOf(std::string(name.begin(), name.end()));
    }
    void TearDown() override {
        DeleteDevices(m_driver);
        DriverTest::TearDown();
    }

    void Write(ULONG kind, const char16_t* name, const Bytes& copy) {
        NTSTATUS status = STATUS_SUCCESS;
        CDeviceRegKey key(pdo, kind, &status);
        EXPECT_EQ(key.SetValueBinary(name, copy.data(), static_cast<ULONG>(copy.size())),
                  STATUS_SUCCESS);
    }
    Bytes ReadValue(ULONG kind, const char16_t* name) {
        NTSTATUS status = STATUS_SUCCESS;
        CDeviceRegKey key(pdo, kind, &status);
        if (!NT_SUCCESS(key.ReadValueOfType(name, REG_BINARY))) {
            return {};
        }
        const auto* data = static_cast<const UCHAR*>(key.ValueData());
        return Bytes(data, data + key.ValueLength());
    }
    size_t Tampered() {
        size_t count = 0;
        for (const LoggedEvent& event : LoggedEvents()) {
            count += event.id == kMsgNumberDatabaseTampered ? 1 : 0;
        }
        return count;
    }

    PDEVICE_OBJECT pdo = nullptr;
    // The hardware-key copy's key: the instance key's name; the driver-key copy's: the device
    // object's name (both below 17 characters).
    const Key hardwareKey = KeyOf("5&1&0&1");
    Key driverKey{};
};

TEST_F(NumberDbStoreTest, CopiesAreStoredUnderTheKeysOfTheDevicesNames) {
    const Bytes list(254, 0x31);
    {
        CNumberDatabase database(pdo, 1);
        ASSERT_EQ(database.Status(), STATUS_SUCCESS);
        EXPECT_EQ(database.State(), kNumberDbNoCopy);
        database.LockStore();
        EXPECT_EQ(database.Store(list.data(), 254), 254u);
        EXPECT_EQ(database.Store(list.data(), 0), 0u);
        database.UnlockStore();
        EXPECT_EQ(database.State(), kNumberDbValid);
    }
    EXPECT_EQ(ReadValue(kDeviceKey, u"DeviceDatabase1"), GcryptCopy(hardwareKey, list));
    EXPECT_EQ(ReadValue(kDriverKey, u"DriverDatabase1"), GcryptCopy(driverKey, list));
    // A database of another controller number has copies of its own.
    CNumberDatabase second(pdo, 2);
    EXPECT_EQ(second.State(), kNumberDbNoCopy);
}

// Copies written by libgcrypt under the keys the names give, in every combination.
TEST_F(NumberDbStoreTest, CompareTrustsOnlyTwoEqualCopies) {
    const Bytes list = {'0', '8', '9', '1', '2', '3', 0, '0', '0', '4', '9', '*', 0, 0};
    const Bytes other = {'0', '7', '1', 0, 0};
    const Bytes none;
    struct Case {
        const char* what;
        Bytes hardware, driver;  // empty: no copy
        ULONG state;
        ULONG length;
    };
    const Case cases[] = {
        {"two equal copies", GcryptCopy(hardwareKey, list), GcryptCopy(driverKey, list),
         kNumberDbValid, 14},
        {"neither copy", none, none, kNumberDbNoCopy, 0},
        {"only the hardware-key copy", GcryptCopy(hardwareKey, list), none, kNumberDbTampered, 0},
        {"only the driver-key copy", none, GcryptCopy(driverKey, list), kNumberDbTampered, 0},
        {"differing copies", GcryptCopy(hardwareKey, list), GcryptCopy(driverKey, other),
         kNumberDbTampered, 0},
        {"copies swapped", GcryptCopy(driverKey, list), GcryptCopy(hardwareKey, list),
         kNumberDbTampered, 0},
        {"a copy cut short", GcryptCopy(hardwareKey, list), Bytes(100, 0), kNumberDbTampered, 0},
    };
    ULONG number = 1;
    for (const Case& c : cases) {
        const std::u16string device = u"DeviceDatabase" + std::u16string(1, u'0' + number);
        const std::u16string driver = u"DriverDatabase" + std::u16string(1, u'0' + number);
        if (!c.hardware.empty())
            Write(kDeviceKey, device.c_str(), c.hardware);
        if (!c.driver.empty())
            Write(kDriverKey, driver.c_str(), c.driver);
        const size_t tampered = Tampered();
        {
            CNumberDatabase database(pdo, number++);
            ASSERT_EQ(database.Status(), STATUS_SUCCESS) << c.what;
            EXPECT_EQ(database.State(), c.state) << c.what;
            EXPECT_EQ(database.IsConsistent(), c.state != kNumberDbTampered) << c.what;
            Bytes read(64, 0xEE);
            database.LockStore();
            EXPECT_EQ(database.Compare(), c.length) << c.what;
            EXPECT_EQ(database.Read(read.data(), 64), c.length) << c.what;
            database.UnlockStore();
            EXPECT_EQ(Bytes(read.begin(), read.begin() + c.length),
                      Bytes(list.begin(), list.begin() + c.length));
            // A consistent list waits for its controller: there is no CAPI core here.
            EXPECT_EQ(database.IsApplyDeferred() != 0, c.length != 0) << c.what;
        }
        // Construction and the question above each wrote the event for a tampered database.
        EXPECT_EQ(Tampered(), tampered + (c.state == kNumberDbTampered ? 2 : 0)) << c.what;
    }
}

TEST_F(NumberDbStoreTest, ReadsCopyAtMostTheBufferAndAStoreHealsATamperedDatabase) {
    Write(kDeviceKey, u"DeviceDatabase1", GcryptCopy(hardwareKey, Bytes(20, 1)));
    CNumberDatabase database(pdo, 1);
    EXPECT_EQ(database.State(), kNumberDbTampered);
    const Bytes list(300, 0x42);
    Bytes read(300, 0);
    database.LockStore();
    EXPECT_EQ(database.Read(read.data(), 300), 0u);
    EXPECT_EQ(database.Store(list.data(), 300), 300u);
    EXPECT_EQ(database.Read(read.data(), 100), 100u);
    database.UnlockStore();
    EXPECT_EQ(database.State(), kNumberDbValid);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + 100), Bytes(100, 0x42));
    EXPECT_TRUE(database.IsConsistent());
}

}  // namespace
}  // namespace zeq::os::test
