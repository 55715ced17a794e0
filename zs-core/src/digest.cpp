/*
 * Hashes bytes with SHA-256 and writes bytes as lowercase hex; the overloads only recast their
 * input, so all hashing ends in one library call and all hex in one loop.
 */
#include "zs/core/digest.hpp"

#include <cstdlib>
#include "zs/win32/crypto_library.hpp"


namespace zs {

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The high nibble goes first and zeros are kept: 0x3A gives "3a", 0x05 gives "05".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

std::string hex_lower(std::string_view bytes) {
  // Unsigned bytes matter: a negative char would shift to a negative table index.
  return hex_lower(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string digest_to_hex(const std::array<uint8_t, 32>& digest) { return hex_lower(std::span(digest)); }

std::array<uint8_t, 32> sha256_bytes(std::string_view bytes) {
  std::array<uint8_t, 32> md{};
  // Receives the digest length, left unread because SHA-256 always fills exactly the 32 bytes of
  // md.
  unsigned int n = 0;
  // EVP_Digest over SHA-256 fails only when the library cannot allocate its context.
  if (ossl::EVP_Digest(bytes.data(), bytes.size(), md.data(), &n, ossl::EVP_sha256(), nullptr) != 1) std::abort();
  return md;
}

std::string sha256_hex_bytes(std::string_view bytes) { return digest_to_hex(sha256_bytes(bytes)); }

std::string sha256_hex_bytes(std::span<const uint8_t> bytes) {
  return sha256_hex_bytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace zs
