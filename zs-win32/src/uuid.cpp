/*
 * Makes random version 4 UUIDs as text and reads UUID text back into 16 bytes. Both makers share
 * one source of bytes and one formatter and differ only in the hyphens. The parser accepts either
 * form, also braces or a urn prefix around the hyphenated one, and does not look at the version.
 */
#include "zs/win32/uuid.hpp"

#include <sys/random.h>

#include <cerrno>

#include <array>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace zs {
namespace {
std::array<unsigned char, 16> random_bytes() {
  // The kernel's generator: no crypto library to initialise for a uuid.
  std::array<unsigned char, 16> b{};
  size_t got = 0;
  while (got < b.size()) {
    ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0 && errno == EINTR) continue;
    // Ends the process when no random bytes can be had, so no caller gets a predictable uuid.
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become 10: 0xff
  // turns into 0x4f and 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return b;
}
std::string hex(const std::array<unsigned char, 16>& b, bool hyphens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Breaks before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}
}  // namespace
std::string random_uuid_v4() { return hex(random_bytes(), true); }
std::string random_uuid_v4_simple() { return hex(random_bytes(), false); }

std::optional<std::array<uint8_t, 16>> parse_uuid(std::string_view text) {
  constexpr std::string_view urn = "urn:uuid:";
  bool hyphens = true;
  if (text.size() == 32) {
    hyphens = false;
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  } else if (text.size() == 45) {
    for (size_t i = 0; i < urn.size(); ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != urn[i]) return std::nullopt;
    }
    text = text.substr(urn.size());
  } else if (text.size() != 36) {
    return std::nullopt;
  }
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 16> out{};
  size_t at = 0;
  // The text is now 32 or 36 characters long, which 32 digits and the hyphens, if expected, use up
  // exactly, so at stays inside it.
  for (size_t i = 0; i < 16; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[at] != '-') return std::nullopt;
      ++at;
    }
    int hi = digit(text[at]);
    int lo = digit(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
    at += 2;
  }
  return out;
}
}  // namespace zs
