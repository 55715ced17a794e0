/*
 * Checks the SHA-256 helpers against fixed digests and against each other, so the text, byte span
 * and raw digest routes must agree.
 */
#include "zs/core/digest.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

TEST(Digest, Sha256HexOfKnownInputs) {
  EXPECT_EQ(sha256_hex_bytes(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex_bytes("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const uint8_t abc[] = {'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex_bytes(std::span<const uint8_t>(abc)), sha256_hex_bytes("abc"));
  EXPECT_EQ(digest_to_hex(sha256_bytes("abc")), sha256_hex_bytes("abc"));
}

TEST(Digest, HexLowerHighNibbleFirst) {
  // The explicit length keeps the leading zero byte in the view; 0x0f must give "0f", not "f".
  EXPECT_EQ(hex_lower(std::string_view("\x00\x0f\xf0\xff\x5a", 5)), "000ff0ff5a");
  EXPECT_EQ(hex_lower(std::string_view()), "");
}

}  // namespace
}  // namespace zs
