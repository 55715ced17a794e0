// The reading half of the exact text form of bytes that are not UTF-8 (the
// writing half is json::Writer::string): a lone surrogate escape
// \udc80..\udcff in a JSON string stands for the byte 0x80..0xff.
#include <string>
#include <string_view>

#include "bridge_json.hpp"

#include "zs/core/json_codec.hpp"
#include "zs/win32/text.hpp"

namespace zs::json {

using detail::kMark;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the four hex digits at s[i], or -1.
int hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int d = hex_value(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

namespace detail {

bool mark_escaped_bytes(std::string_view in, std::string& out, bool& marked) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(in.size());
  bool in_string = false;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      in_string = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\' || i + 1 >= in.size()) {
      out.push_back(c);
      continue;
    }
    if (in[i + 1] != 'u') {
      out.append(in.substr(i, 2));
      ++i;
      continue;
    }
    int v = hex4(in, i + 2);
    if (v < 0) {  // malformed: the parser says so
      out.push_back(c);
      continue;
    }
    if (v >= 0xD800 && v <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' && in[i + 7] == 'u') {
      int low = hex4(in, i + 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {  // a pair: one character
        out.append(in.substr(i, 12));
        i += 11;
        continue;
      }
    }
    if (v == 0 || (v >= 0xDC80 && v <= 0xDCFF)) {
      int byte = v & 0xFF;
      out.append("\\u0000");
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
      marked = true;
      i += 5;
      continue;
    }
    // Any other lone surrogate stands for no byte and fails the whole text.
    if (v >= 0xD800 && v <= 0xDFFF) return false;
    out.append(in.substr(i, 6));
    i += 5;
  }
  return true;
}

}  // namespace detail

namespace {

// The marked form of bytes, as mark_escaped_bytes would have made it from
// the writer's text: the form every string must come back in.
std::string marked_form(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    // A length of 0 sends the byte to the marked branch; NUL is sent there although it is valid
    // UTF-8.
    size_t len = c == 0 ? 0 : text::utf8_sequence_length(bytes, i);
    if (len) {
      out.append(bytes.substr(i, len));
      i += len;
      continue;
    }
    out.push_back(kMark);
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
    ++i;
  }
  return out;
}

}  // namespace

namespace detail {

// The string is replaced only on success; on failure it keeps its marks.
bool unmark(std::string& s) {
  if (s.find(kMark) == std::string::npos) return true;
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != kMark) {
      bytes.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    bytes.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Turning the bytes back must give the same string. Marks for C3 and A9 fail this, because
  // together those bytes are one valid character, which comes back unmarked.
  if (marked_form(bytes) != s) return false;
  s = std::move(bytes);
  return true;
}

}  // namespace detail

namespace {

using detail::unmark;

bool unmark_all(nlohmann::json& v) {
  if (v.is_string()) return unmark(v.get_ref<std::string&>());
  if (v.is_array()) {
    for (auto& e : v)
      if (!unmark_all(e)) return false;
    return true;
  }
  if (!v.is_object()) return true;
  // A key cannot be changed in place, so an object with a marked key is built anew. The values are
  // already converted by then and are only moved.
  bool keys_marked = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key().find(kMark) != std::string::npos) keys_marked = true;
    if (!unmark_all(it.value())) return false;
  }
  if (!keys_marked) return true;
  nlohmann::json rebuilt = nlohmann::json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string key = it.key();
    // Different keys stay different, since unmark accepts just one marked form for given bytes.
    if (!unmark(key)) return false;
    rebuilt[std::move(key)] = std::move(it.value());
  }
  v = std::move(rebuilt);
  return true;
}

}  // namespace

std::expected<nlohmann::json, BridgeParseError> parse_bridge_json(std::string_view text) {
  std::string marked_text;
  bool marked = false;
  if (!detail::mark_escaped_bytes(text, marked_text, marked)) return std::unexpected(BridgeParseError::inexact_text);
  // With exceptions turned off, a syntax error comes back as a discarded value.
  auto value = nlohmann::json::parse(marked_text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(BridgeParseError::not_json);
  // Without a marked escape no parsed string can hold a NUL, because the parser refuses a raw one
  // inside a string, so the walk can be left out.
  if (marked && !unmark_all(value)) return std::unexpected(BridgeParseError::inexact_text);
  return value;
}

}  // namespace zs::json
