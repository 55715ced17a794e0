#include "zs/win32/uuid.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdlib>

namespace zs {
namespace {
std::array<unsigned char, 16> random_bytes() {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) std::abort();
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  return b;
}
std::string hex(const std::array<unsigned char, 16>& b, bool hyphens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(digits[b[i] >> 4]);
    out.push_back(digits[b[i] & 15]);
  }
  return out;
}
}  // namespace
std::string random_uuid_v4() { return hex(random_bytes(), true); }
std::string random_uuid_v4_simple() { return hex(random_bytes(), false); }
}  // namespace zs
