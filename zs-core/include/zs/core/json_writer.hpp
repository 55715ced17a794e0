#pragma once
// Compact JSON text written straight into one string, members in the caller's
// order. Used for every answer to the web interface and for the stores' files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zs::json {

// The journals store names as they are or not at all.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// Shortest round-trip form; ".0" added when the text is only a sign and digits.
// Returns false (writes nothing) for a value that is not finite.
bool format_f64(double value, std::string& out);
bool format_f32(float value, std::string& out);
std::string f64_text(double value);  // "null" when not finite

// Compact by default; with `indent` > 0 each member and element goes on a line
// of its own, `indent` spaces a level, ": " after keys, empty containers as
// "[]" and "{}" (the stores' file layout).
class Writer {
 public:
  explicit Writer(size_t reserve = 128, size_t indent = 0) : indent_(indent) { out_.reserve(reserve); }

  void begin_object() { sep(); out_.push_back('{'); opened(); }
  void end_object() { close('}'); }
  void begin_array() { sep(); out_.push_back('['); opened(); }
  void end_array() { close(']'); }
  // A member key; `name` is a plain identifier that needs no escaping.
  void key(std::string_view name) {
    sep();
    out_.push_back('"');
    out_.append(name);
    out_.push_back('"');
    after_key();
  }
  // A key that may need escaping (keys of maps).
  void key_text(std::string_view name) {
    sep();
    append_string(name);
    after_key();
  }

  void null() { sep(); out_.append("null", 4); }
  void boolean(bool v) {
    sep();
    if (v) out_.append("true", 4); else out_.append("false", 5);
  }
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);
  void f32(float v);
  // Text: standard escaping. Each byte that is not part of valid UTF-8 (a file
  // name's, say) is written as the escape of the lone surrogate U+DC80..U+DCFF
  // of that byte, so the exact bytes come back through parse_bridge_json and
  // parse_strict; valid text is written as it is. Never fails, unless
  // refuse_invalid_text() was called.
  void string(std::string_view v) { sep(); append_string(v); }
  // Already-encoded compact JSON, copied as is (compact even when indenting).
  void raw(std::string_view json) { sep(); out_.append(json); }
  // Every text that is not UTF-8 fails the encoding with kInvalidPathText
  // (stores that keep names exactly or not at all).
  void refuse_invalid_text() { strict_ = true; }

  void fail(std::string_view text) {
    if (!error_) error_ = std::string(text);
  }
  bool failed() const { return error_.has_value(); }
  const std::optional<std::string>& error() const { return error_; }
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // A comma goes before any value or key that does not open a container or
  // follow a key; when indenting, each starts a line of its own.
  void sep() {
    if (indent_ == 0) {
      if (!out_.empty()) {
        char c = out_.back();
        if (c != '[' && c != '{' && c != ':') out_.push_back(',');
      }
      return;
    }
    if (value_follows_key_) {
      value_follows_key_ = false;
      return;
    }
    if (depth_ == 0) return;
    if (!just_opened_) out_.push_back(',');
    just_opened_ = false;
    new_line();
  }
  void after_key() {
    if (indent_ == 0) {
      out_.push_back(':');
      return;
    }
    out_.append(": ", 2);
    value_follows_key_ = true;
  }
  void opened() {
    if (indent_ == 0) return;
    ++depth_;
    just_opened_ = true;
  }
  void close(char c) {
    if (indent_ != 0) {
      if (depth_ > 0) --depth_;
      if (!just_opened_) new_line();
      just_opened_ = false;
    }
    out_.push_back(c);
  }
  void new_line() {
    out_.push_back('\n');
    out_.append(depth_ * indent_, ' ');
  }
  void append_string(std::string_view v);

  std::string out_;
  std::optional<std::string> error_;
  size_t indent_ = 0;
  size_t depth_ = 0;
  bool just_opened_ = false;
  bool value_follows_key_ = false;
  bool strict_ = false;
};

}  // namespace zs::json
