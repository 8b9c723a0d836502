// The number database's cipher: IDEA in 64-bit cipher feedback over 128-byte blocks.
#include "os/NumberDbCipher.h"

namespace {

constexpr ULONG kRounds = 8;
constexpr ULONG kSubkeysPerRound = 6;
constexpr ULONG kKeyRotation = 25;  // bits the key turns left between groups of 8 sub-keys
constexpr ULONG kMulModulus = 0x10001;
constexpr ULONG kCountByte = kStoredBlockBytes - 1;

// The initialisation vector's generator: x := x * multiplier + increment (mod 256), from the
// seed. Fixed for ever: stored copies are enciphered from its first 8 outputs.
constexpr UCHAR kIvSeed = 0x5A;
constexpr UCHAR kIvMultiplier = 0x65;
constexpr UCHAR kIvIncrement = 0x3B;

// Multiplication modulo 2^16 + 1, in which 0 stands for 2^16.
USHORT Mul(USHORT a, USHORT b) {
    const ULONGLONG x = a != 0 ? a : 0x10000;
    const ULONGLONG y = b != 0 ? b : 0x10000;
    return static_cast<USHORT>(x * y % kMulModulus);  // 2^16 wraps to 0
}

USHORT Word(const UCHAR* bytes) {
    return static_cast<USHORT>(bytes[0] << 8 | bytes[1]);
}

VOID PutWord(PUCHAR bytes, USHORT word) {
    bytes[0] = static_cast<UCHAR>(word >> 8);
    bytes[1] = static_cast<UCHAR>(word);
}

VOID XorInto(PUCHAR target, const UCHAR* other, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        target[i] ^= other[i];
    }
}

}  // namespace

// ---- IDEA

CIdea::CIdea(const UCHAR (&key)[kIdeaKeyBytes]) {
    // The key as a 128-bit number, big-endian; 8 sub-keys per turn of 25 bits.
    ULONGLONG high = 0, low = 0;
    for (ULONG i = 0; i < 8; ++i) {
        high = high << 8 | key[i];
        low = low << 8 | key[8 + i];
    }
    for (ULONG n = 0; n < kIdeaSubkeys;) {
        for (ULONG j = 0; j < 8 && n < kIdeaSubkeys; ++j, ++n) {
            const ULONGLONG half = j < 4 ? high : low;
            m_subkeys[n] = static_cast<USHORT>(half >> (48 - 16 * (j % 4)));
        }
        const ULONGLONG turnedHigh = high << kKeyRotation | low >> (64 - kKeyRotation);
        low = low << kKeyRotation | high >> (64 - kKeyRotation);
        high = turnedHigh;
    }
}

VOID CIdea::Encipher(const UCHAR (&in)[kIdeaBlockBytes], UCHAR (&out)[kIdeaBlockBytes]) const {
    USHORT x1 = Word(in), x2 = Word(in + 2), x3 = Word(in + 4), x4 = Word(in + 6);
    const USHORT* z = m_subkeys;
    for (ULONG round = 0; round < kRounds; ++round, z += kSubkeysPerRound) {
        x1 = Mul(x1, z[0]);
        x2 = static_cast<USHORT>(x2 + z[1]);
        x3 = static_cast<USHORT>(x3 + z[2]);
        x4 = Mul(x4, z[3]);
        const USHORT t0 = Mul(x1 ^ x3, z[4]);
        const USHORT t1 = Mul(static_cast<USHORT>((x2 ^ x4) + t0), z[5]);
        const USHORT t2 = static_cast<USHORT>(t0 + t1);
        x1 ^= t1;
        x4 ^= t2;
        const USHORT middle = x2 ^ t2;
        x2 = x3 ^ t1;
        x3 = middle;
    }
    // The output transformation undoes the last round's swap of the middle words.
    PutWord(out, Mul(x1, z[0]));
    PutWord(out + 2, static_cast<USHORT>(x3 + z[1]));
    PutWord(out + 4, static_cast<USHORT>(x2 + z[2]));
    PutWord(out + 6, Mul(x4, z[3]));
}

// ---- the cipher context of a copy

CNumberDbCipher::CNumberDbCipher() {
    UCHAR x = kIvSeed;
    for (UCHAR& byte : m_iv) {
        x = static_cast<UCHAR>(x * kIvMultiplier + kIvIncrement);
        byte = x;
    }
}

CNumberDbCipher::~CNumberDbCipher() {
    MemFree(m_output);
}

VOID CNumberDbCipher::SetKey(PCWSTR name, ULONG units) {
    FillBytes(m_key, 0, kIdeaKeyBytes);
    ULONG taken = 0;
    for (ULONG i = 0; i < units && name[i] != 0 && taken < kIdeaKeyBytes; ++i) {
        if (name[i] != u' ') {
            m_key[taken++] = static_cast<UCHAR>(name[i]);
        }
    }
}

BOOLEAN CNumberDbCipher::NewOutput(ULONG size) {
    MemFree(m_output);
    m_outputLength = 0;
    m_output = static_cast<PUCHAR>(MemAlloc(size != 0 ? size : 1));
    return m_output != nullptr;
}

// Cipher feedback: C1 = P1 ^ E(IV), Ci = Pi ^ E(Ci-1); deciphering feeds back the same
// ciphertext blocks: Pi = Ci ^ E(Ci-1).
VOID CNumberDbCipher::FeedBlock(const CIdea& idea, PUCHAR block, BOOLEAN encipher) const {
    UCHAR feedback[kIdeaBlockBytes];
    CopyBytes(feedback, m_iv, kIdeaBlockBytes);
    for (ULONG at = 0; at < kStoredBlockBytes; at += kIdeaBlockBytes) {
        UCHAR stream[kIdeaBlockBytes];
        idea.Encipher(feedback, stream);
        if (!encipher) {
            CopyBytes(feedback, block + at, kIdeaBlockBytes);
        }
        XorInto(block + at, stream, kIdeaBlockBytes);
        if (encipher) {
            CopyBytes(feedback, block + at, kIdeaBlockBytes);
        }
    }
}

NTSTATUS CNumberDbCipher::Encipher(const UCHAR* list, ULONG length) {
    const ULONG blocks =
        length == 0 ? 1 : (length + kStoredBlockListBytes - 1) / kStoredBlockListBytes;
    if (blocks > 0xFFFFFFFFu / kStoredBlockBytes || !NewOutput(blocks * kStoredBlockBytes)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const CIdea idea(m_key);
    for (ULONG b = 0; b < blocks; ++b) {
        const ULONG start = b * kStoredBlockListBytes;
        const ULONG count =
            length - start < kStoredBlockListBytes ? length - start : kStoredBlockListBytes;
        PUCHAR block = m_output + b * kStoredBlockBytes;
        if (count != 0) {
            CopyBytes(block, list + start, count);
        }
        FillBytes(block + count, kStoredBlockFill, kCountByte - count);
        block[kCountByte] = static_cast<UCHAR>(count);
        FeedBlock(idea, block, TRUE);
    }
    m_outputLength = blocks * kStoredBlockBytes;
    return STATUS_SUCCESS;
}

NTSTATUS CNumberDbCipher::Decipher(const UCHAR* copy, ULONG length) {
    if (length % kStoredBlockBytes != 0) {
        NewOutput(0);
        return STATUS_UNSUCCESSFUL;
    }
    if (!NewOutput(length / kStoredBlockBytes * kStoredBlockListBytes)) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    const CIdea idea(m_key);
    ULONG out = 0;
    for (ULONG at = 0; at < length; at += kStoredBlockBytes) {
        UCHAR block[kStoredBlockBytes];
        CopyBytes(block, copy + at, kStoredBlockBytes);
        FeedBlock(idea, block, FALSE);
        const ULONG count = block[kCountByte];
        if (count > kStoredBlockListBytes) {
            m_outputLength = 0;
            return STATUS_UNSUCCESSFUL;
        }
        CopyBytes(m_output + out, block, count);
        out += count;
    }
    m_outputLength = out;
    return STATUS_SUCCESS;
}
