// Pairing codes, group keys and the check number.
#pragma once

#include <array>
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

// The nonces of a connection request: the dialler commits to its own before
// it sees the accepting side's, so neither end can steer the check number.
inline constexpr size_t kNonceSize = 32;
using Nonce = std::array<uint8_t, kNonceSize>;
using NonceView = std::span<const uint8_t, kNonceSize>;

// 32 fresh bytes from the cryptographic random source. A broken random
// source ends the process.
Nonce NewNonce();

// The dialler's commitment to its nonce: SHA-256 of a fixed prefix and the
// nonce.
std::array<uint8_t, 32> NonceCommit(NonceView nonce);

// The six-digit check number of a request, "123 456", from the session's
// exporter value and both nonces. Both ends of one TLS session compute the
// same number; a machine in the middle cannot make its two sessions agree
// except by a one-in-a-million chance per try.
std::string CheckNumber(Ekm ekm, NonceView client_nonce, NonceView server_nonce);

// Lower-case hexadecimal text of bytes.
std::string Hex(std::span<const uint8_t> bytes);

// Fills `out` from hexadecimal text of exactly twice its length, in either
// letter case. False (with `out` unspecified) for any other text.
bool Unhex(std::string_view text, std::span<uint8_t> out);

}  // namespace netx
