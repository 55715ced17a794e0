/*
 * Converts bytes to and from base64 text in the standard and the URL-safe alphabet. One encoder
 * and one decoder serve both; the public functions only choose the alphabet and whether `=`
 * padding is written and demanded. Decoding is strict: text that the matching encoder would not
 * have written gives no value.
 */
#include "zs/core/base64.hpp"

#include <array>
#include <cstdint>

namespace zs {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One byte left over gives two digits and two give three: "M" (0x4D) becomes "TQ", with "=="
    // when padded.
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (rest == 2) out += alphabet[(v >> 6) & 63];
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, std::string_view alphabet, bool padded) {
  std::array<int8_t, 256> value;
  value.fill(-1);
  for (size_t k = 0; k < alphabet.size(); ++k) value[static_cast<unsigned char>(alphabet[k])] = static_cast<int8_t>(k);
  size_t digits = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (digits > 0 && text[digits - 1] == '=') --digits;
    // A second `=` comes off only when the first one did; a third stays among the digits and is
    // refused there.
    if (digits > 0 && text[digits - 1] == '=' && text.size() - digits == 1) --digits;
  }
  size_t tail = digits % 4;
  // A single digit carries six bits, too few for a byte.
  if (tail == 1) return std::nullopt;
  if (padded && text.size() - digits != (tail == 0 ? 0 : 4 - tail)) return std::nullopt;
  std::string out;
  out.reserve(digits / 4 * 3 + 2);
  // Old bits are shifted out at the top; only the lowest `bits` are still wanted.
  uint32_t acc = 0;
  int bits = 0;
  for (size_t k = 0; k < digits; ++k) {
    int8_t v = value[static_cast<unsigned char>(text[k])];
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "TQ==" decodes to "M", but "TR==" would give the same byte with 0001 left over, so it is
  // refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;  // non-zero trailing bits
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::optional<std::string> base64_decode(std::string_view text) { return decode(text, kStandard, true); }
std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }
std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlSafe, false); }

}  // namespace zs
