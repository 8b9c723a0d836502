#pragma once
// The cipher of the number database's stored copies.
//
// This is obfuscation, not protection: the keys come from the device's own names and the
// initialisation vector from a fixed-seed generator, so anybody who reads this code can read a
// copy. It stays as it is so that the copies already stored stay readable. What protects the
// lists is the access lists of the device's hardware and driver keys, which only SYSTEM and the
// Administrators may write.
//
// A stored copy is a sequence of 128-byte blocks. Each block, before enciphering, holds up to 127
// list bytes from its start, 0x55 bytes up to byte 126, and in byte 127 the number of list bytes
// in it; an empty list gives one block with count 0. Each block is enciphered on its own with
// IDEA in 64-bit cipher-feedback mode, each time from the copy's initialisation vector.
#include "os/syslayer.h"

constexpr ULONG kIdeaKeyBytes = 16;
constexpr ULONG kIdeaBlockBytes = 8;
constexpr ULONG kIdeaSubkeys = 52;
constexpr ULONG kStoredBlockBytes = 128;
constexpr ULONG kStoredBlockListBytes = 127;  // byte 127 is the count
constexpr UCHAR kStoredBlockFill = 0x55;

// IDEA, enciphering direction only (cipher feedback needs no other): 64-bit blocks, a 128-bit
// key, 8 rounds and the output transformation, 16-bit words big-endian.
class CIdea {
public:
    explicit CIdea(const UCHAR (&key)[kIdeaKeyBytes]);
    VOID Encipher(const UCHAR (&in)[kIdeaBlockBytes], UCHAR (&out)[kIdeaBlockBytes]) const;

private:
    USHORT m_subkeys[kIdeaSubkeys];
};

// The cipher context of one stored copy: its key, its initialisation vector and the output of
// the last encipher or decipher.
class CNumberDbCipher : public CPoolObject {
public:
    // Without a key (all zero) until SetKey; the initialisation vector every context shares.
    CNumberDbCipher();
    ~CNumberDbCipher();
    CNumberDbCipher(const CNumberDbCipher&) = delete;
    CNumberDbCipher& operator=(const CNumberDbCipher&) = delete;

    // The key of a copy from a name: its first 16 characters that are not spaces, each taken as
    // the low byte of its UTF-16 character, zero-filled to 16 bytes. The name ends at its first
    // NUL or after units characters.
    VOID SetKey(PCWSTR name, ULONG units);

    // The list as a stored copy (Output, OutputLength). STATUS_INSUFFICIENT_RESOURCES without
    // memory (the output is then empty).
    NTSTATUS Encipher(const UCHAR* list, ULONG length);
    // A stored copy back to its list (Output, OutputLength). STATUS_UNSUCCESSFUL (output empty)
    // when the copy cannot be read: its length is not a multiple of 128, or a block counts more
    // than 127 list bytes.
    NTSTATUS Decipher(const UCHAR* copy, ULONG length);

    const UCHAR* Output() const { return m_output; }
    ULONG OutputLength() const { return m_outputLength; }

private:
    // One 128-byte block in place, from the initialisation vector.
    VOID FeedBlock(const CIdea& idea, PUCHAR block, BOOLEAN encipher) const;
    // A new output buffer of size bytes (the old one freed); FALSE without memory.
    BOOLEAN NewOutput(ULONG size);

    UCHAR m_key[kIdeaKeyBytes] = {};
    UCHAR m_iv[kIdeaBlockBytes];
    PUCHAR m_output = nullptr;
    ULONG m_outputLength = 0;
};
