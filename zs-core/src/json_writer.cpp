/*
 * Turns numbers and strings into JSON text appended to a caller's string. Floating-point values
 * take the shortest text that reads back as the same value and keep a fraction or exponent, so
 * they still look like floats; Writer puts null for non-finite ones. The numeric Writer methods
 * call sep() before they append, while append_string does not, so its caller must have placed the
 * separator.
 */
#include "zs/core/json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "zs/win32/text.hpp"

namespace zs::json {

namespace {

// Scans from start, so text already in out is left alone. Digits and a minus sign alone get ".0":
// 5 becomes 5.0, while 0.5 and 1e+20 hold another character and stay.
bool add_fraction(std::string& out, size_t start) {
  for (size_t i = start; i < out.size(); ++i) {
    char c = out[i];
    if (c != '-' && (c < '0' || c > '9')) return true;
  }
  out.append(".0", 2);
  return true;
}

// Bytes written as they are without further checks: printable ASCII but the
// quote and the backslash.
constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();

}  // namespace

bool format_f64(double value, std::string& out) {
  if (!std::isfinite(value)) return false;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  size_t start = out.size();
  out.append(buf, r.ptr);
  return add_fraction(out, start);
}

// Formatting as float matters: 0.1f comes out as 0.1, where widening to double first would give
// 0.10000000149011612.
bool format_f32(float value, std::string& out) {
  if (!std::isfinite(value)) return false;
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  size_t start = out.size();
  out.append(buf, r.ptr);
  return add_fraction(out, start);
}

std::string f64_text(double value) {
  std::string s;
  if (!format_f64(value, s)) s = "null";
  return s;
}

void Writer::u64(uint64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(int64_t v) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  sep();
  if (!format_f64(v, out_)) out_.append("null", 4);
}

void Writer::f32(float v) {
  sep();
  if (!format_f32(v, out_)) out_.append("null", 4);
}

// Plain bytes and valid UTF-8 sequences are copied in stretches: run marks where the uncopied text
// begins, and flush copies it when an escape is due or the input ends. After an escape run must
// move past the escaped byte, or that byte would be written twice.
void Writer::append_string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto p = reinterpret_cast<const unsigned char*>(v.data());
  size_t n = v.size();
  out_.reserve(out_.size() + n + 2);
  out_.push_back('"');
  size_t run = 0;  // start of the pending plain run
  size_t i = 0;
  auto flush = [&](size_t end) {
    if (end > run) out_.append(v.data() + run, end - run);
  };
  while (i < n) {
    unsigned char c = p[i];
    if (kPlain[c]) { ++i; continue; }
    if (c >= 0x80) {
      size_t maximal = 1;
      size_t len = text::utf8_sequence_at(v, i, &maximal);
      if (len) { i += len; continue; }
      if (strict_) fail(kInvalidPathText);
      // A byte that is no part of valid UTF-8 travels as the lone surrogate
      // U+DC00 + byte, which no valid text holds: the readers take it back.
      flush(i);
      char esc[6] = {'\\', 'u', 'd', 'c', kHex[c >> 4], kHex[c & 15]};
      out_.append(esc, 6);
      ++i;
      run = i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"': out_.append("\\\"", 2); break;
      case '\\': out_.append("\\\\", 2); break;
      case '\n': out_.append("\\n", 2); break;
      case '\r': out_.append("\\r", 2); break;
      case '\t': out_.append("\\t", 2); break;
      case '\b': out_.append("\\b", 2); break;
      case '\f': out_.append("\\f", 2); break;
      default: {
        char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out_.append(esc, 6);
      }
    }
    ++i;
    run = i;
  }
  flush(n);
  out_.push_back('"');
}

}  // namespace zs::json
