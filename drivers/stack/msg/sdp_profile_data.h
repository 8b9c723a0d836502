#pragma once
// SDP Profile Data, the body of a FACILITY SDP Client indication: for each record of a search
// result that carries the profile's service class, one entry with the values an application
// needs to connect to it (name, profile version, channel parameters of the profile).
#include <cstdint>

struct SdpResultList;

// An SDP Client indication with its SDP Profile Data still fits the stack's 2048-byte send
// buffer when the data takes at most this many bytes (header, selector, parameter and profile).
inline constexpr uint32_t SDM_PROFILE_DATA_MAX = 2048 - 12 - 2 - 3 - 2;

// Writes the SDP Profile Data (a CapiStruct in the three-byte length form) into the buffer,
// with as many entries as fit in `size` bytes: its length, or 0 for a result without records
// (the indication then carries none).
uint32_t Sdm_BuildProfileData(const SdpResultList* result, uint32_t profileId, uint8_t* buffer, uint32_t size);
