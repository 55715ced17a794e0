#include "zs/core/json_strict.hpp"

#include <vector>

#include "bridge_json.hpp"

namespace zs::json {

namespace {

using J = nlohmann::ordered_json;
using Members = std::vector<std::pair<const std::string, J>>;

std::string at_position(std::string_view what, std::string_view bytes, size_t pos) {
  if (pos > bytes.size()) pos = bytes.size();
  size_t line = 1, column = 0;
  for (size_t i = 0; i < pos; ++i) {
    if (bytes[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return std::string(what) + " at line " + std::to_string(line) + " column " +
         std::to_string(column);
}

// Builds the document like nlohmann's own DOM builder, except that an object
// member is appended even when its key is already there.
class Builder {
 public:
  Builder(std::string_view bytes, int max_depth, bool marked)
      : bytes_(bytes), max_depth_(max_depth), marked_(marked) {}

  bool null() { return put(J(nullptr)); }
  bool boolean(bool v) { return put(J(v)); }
  bool number_integer(J::number_integer_t v) { return put(J(v)); }
  bool number_unsigned(J::number_unsigned_t v) { return put(J(v)); }
  bool number_float(J::number_float_t v, const J::string_t&) { return put(J(v)); }
  bool string(J::string_t& v) { return exact(v) && put(J(std::move(v))); }
  bool binary(J::binary_t&) { return put(J(nullptr)); }
  bool start_object(std::size_t) { return open(J::object()); }
  bool key(J::string_t& k) {
    if (!exact(k)) return false;
    auto& members = static_cast<Members&>(stack_.back()->get_ref<J::object_t&>());
    members.emplace_back(std::move(k), nullptr);
    member_ = &members.back().second;
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(J::array()); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t pos, const std::string& token,
                   const nlohmann::detail::exception& ex) {
    if (!error_.empty()) return false;
    std::string_view what = ex.what();
    size_t at = pos > 0 ? pos - 1 : 0;
    if (token.empty() || what.find("unexpected end of input") != std::string_view::npos ||
        what.find("empty input") != std::string_view::npos) {
      error_ = at_position("EOF while parsing a value", bytes_, bytes_.size());
    } else if (what.find("expected end of input") != std::string_view::npos) {
      error_ = at_position("trailing characters", bytes_, at + 1);
    } else {
      error_ = at_position("syntax error", bytes_, at + 1);
    }
    return false;
  }

  J& root() { return root_; }
  const std::string& error() const { return error_; }
  void set_error(std::string e) { error_ = std::move(e); }

 private:
  // Escaped bytes (a name that is not UTF-8) back to the bytes they stand for.
  bool exact(J::string_t& s) {
    if (!marked_ || detail::unmark(s)) return true;
    error_ = at_position("escaped bytes that are not a name's exact form", bytes_, bytes_.size());
    return false;
  }
  J* place(J&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    J& top = *stack_.back();
    if (top.is_array()) {
      auto& items = top.get_ref<J::array_t&>();
      items.push_back(std::move(v));
      return &items.back();
    }
    *member_ = std::move(v);
    return member_;
  }
  bool put(J&& v) {
    place(std::move(v));
    return true;
  }
  bool open(J&& container) {
    if (++depth_ > max_depth_) {
      error_ = at_position("recursion limit exceeded", bytes_, consumed_hint());
      return false;
    }
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    --depth_;
    return true;
  }
  // The parser does not tell the position of a container's start; the end
  // of the input is close enough for a message nobody acts on.
  size_t consumed_hint() const { return bytes_.size(); }

  std::string_view bytes_;
  int max_depth_;
  bool marked_;
  int depth_ = 0;
  J root_;
  std::vector<J*> stack_;
  J* member_ = nullptr;
  std::string error_;
};

}  // namespace

std::expected<nlohmann::ordered_json, std::string> parse_strict(std::string_view bytes,
                                                                int max_depth) {
  // The parser would skip a byte-order mark; the files never start with one.
  if (!bytes.empty() && static_cast<unsigned char>(bytes[0]) == 0xEF)
    return std::unexpected(at_position("expected value", bytes, 1));
  // Each byte that is not UTF-8 is stored as the escape of a lone surrogate
  // (json::Writer::string): the parser reads the marked form of those.
  std::string marked_text;
  bool marked = false;
  if (bytes.find("\\u") != std::string_view::npos) {
    if (!detail::mark_escaped_bytes(bytes, marked_text, marked))
      return std::unexpected(at_position("lone surrogate that is no escaped byte", bytes, bytes.size()));
    if (marked) bytes = marked_text;
  }
  Builder b(bytes, max_depth, marked);
  bool ok = false;
  try {
    ok = J::sax_parse(bytes.begin(), bytes.end(), &b, nlohmann::json::input_format_t::json,
                      /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    b.set_error(e.what());
    ok = false;
  }
  if (!ok) {
    if (b.error().empty()) return std::unexpected(std::string("invalid JSON"));
    return std::unexpected(b.error());
  }
  return std::move(b.root());
}

}  // namespace zs::json
