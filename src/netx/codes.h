// Pairing codes, group keys and the check number.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace netx {

// Bytes of the TLS exporter value of one session.
inline constexpr size_t kEkmSize = 32;
using Ekm = std::span<const uint8_t, kEkmSize>;

// A new pairing code: four decimal digits, uniform over 0000..9999, from the
// cryptographic random source. A broken random source ends the process.
std::string GenerateCode();

// A new group key: 64 lower-case hexadecimal characters from 32 random bytes.
// A broken random source ends the process.
std::string GenerateKey();

// Upper-cases ASCII letters and keeps only A-Z and 0-9, in order, so "12 34"
// and "1234" are the same code.
std::string NormalizeCode(std::string_view text);

// Whether the normalised text is exactly four digits.
bool IsCode(std::string_view text);

// A code as it is shown: its normalised form.
std::string FormatCode(std::string_view text);

// The six-digit check number of a session, "123 456". Both ends of one TLS
// session compute the same number; a machine in the middle makes them differ.
std::string CheckNumber(Ekm ekm);

// Lower-case hexadecimal text of bytes.
std::string Hex(std::span<const uint8_t> bytes);

}  // namespace netx
