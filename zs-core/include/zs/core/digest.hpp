#pragma once
// Lower-case hexadecimal text of bytes and digests, and SHA-256 of a byte
// string as that text (OpenSSL EVP underneath).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zs {

// Two characters a byte, high nibble first, from "0123456789abcdef".
std::string hex_lower(std::span<const uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
// A 32-byte digest as 64 lower-case hexadecimal digits.
std::string digest_to_hex(const std::array<uint8_t, 32>& digest);

std::array<uint8_t, 32> sha256_bytes(std::string_view bytes);
// SHA-256 as 64 lower-case hexadecimal digits. Cannot fail.
std::string sha256_hex_bytes(std::string_view bytes);
std::string sha256_hex_bytes(std::span<const uint8_t> bytes);

}  // namespace zs
