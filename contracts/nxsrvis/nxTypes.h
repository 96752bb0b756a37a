// Identifiers and result codes shared by every component of the system.
#pragma once

#include <cstdint>
#include <cstring>

// A 16-byte class or interface identifier. Two identifiers are equal when all
// 16 bytes are equal.
struct tag_nxGUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(tag_nxGUID) == 16);

inline bool operator==(const tag_nxGUID& a, const tag_nxGUID& b) {
    return std::memcmp(&a, &b, sizeof(tag_nxGUID)) == 0;
}

// Result codes: 32-bit signed, zero and positive mean success.
using nxRESULT = std::int32_t;

inline constexpr nxRESULT S_OK = 0;
inline constexpr nxRESULT S_FALSE = 1;
inline constexpr nxRESULT E_NOINTERFACE = static_cast<nxRESULT>(0x80004002u);
inline constexpr nxRESULT E_POINTER = static_cast<nxRESULT>(0x80004003u);
inline constexpr nxRESULT E_FAIL = static_cast<nxRESULT>(0x80004005u);
inline constexpr nxRESULT E_UNEXPECTED = static_cast<nxRESULT>(0x8000FFFFu);
inline constexpr nxRESULT E_INVALIDARG = static_cast<nxRESULT>(0x80070057u);
inline constexpr nxRESULT E_OUTOFMEMORY = static_cast<nxRESULT>(0x8007000Eu);
inline constexpr nxRESULT CLASS_E_NOAGGREGATION = static_cast<nxRESULT>(0x80040110u);
inline constexpr nxRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<nxRESULT>(0x80040111u);

inline constexpr bool NX_SUCCEEDED(nxRESULT r) {
    return r >= 0;
}
inline constexpr bool NX_FAILED(nxRESULT r) {
    return r < 0;
}
