/*
 * Turns JSON text into a Node tree by way of nlohmann's event interface, since its usual document
 * type would merge repeated members. parse_strict hands a Builder to sax_parse; scalar events go
 * through put, containers through open and close, and slot picks the place in the tree that comes
 * next. An event that returns false stops the parse. The as_ functions then read numbers by the
 * kind the parser gave them, and has_repeated_known looks for doubled names that the tree kept.
 */
#include "strict_json.hpp"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

namespace zs::storage_json {
namespace {

class Builder : public nlohmann::json_sax<nlohmann::json> {
 public:
  Node root;
  bool too_deep = false;

  bool null() override { return put(Node{}); }
  bool boolean(bool v) override {
    Node n;
    n.kind = Node::Kind::boolean;
    n.boolean = v;
    return put(std::move(n));
  }
  bool number_integer(number_integer_t v) override {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = v;
    return put(std::move(n));
  }
  bool number_unsigned(number_unsigned_t v) override {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_integer = v;
    return put(std::move(n));
  }
  // Integers too large for 64 bits also arrive here, so 18446744073709551616 becomes a float and
  // the integer readers refuse it.
  bool number_float(number_float_t v, const string_t&) override {
    Node n;
    n.kind = Node::Kind::floating;
    n.floating = v;
    return put(std::move(n));
  }
  bool string(string_t& v) override {
    Node n;
    n.kind = Node::Kind::string;
    n.string = std::move(v);
    return put(std::move(n));
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Node::Kind::object); }
  bool key(string_t& k) override {
    stack_.back()->members.emplace_back(std::move(k), Node{});
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Node::Kind::array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // Containers now open, outermost first. The pointers stay good because a vector grows only while
  // its owner is on top, when none of its elements is on the stack.
  std::vector<Node*> stack_;
  bool have_root_ = false;

  // For {"a":[1]} this returns root, then the Node of member a, then a new item in it.
  Node* slot() {
    if (stack_.empty()) {
      have_root_ = true;
      return &root;
    }
    Node* top = stack_.back();
    if (top->kind == Node::Kind::array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    // key() has already added this member with a null Node, which the value now fills.
    return &top->members.back().second;
  }
  bool put(Node n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(Node::Kind kind) {
    // The size counts the containers around this one: the 128th finds 127 and opens, the 129th
    // finds 128 and stops the parse.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) {
      too_deep = true;
      return false;
    }
    Node* n = slot();
    n->kind = kind;
    stack_.push_back(n);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
};

}  // namespace

std::optional<Node> parse_strict(std::string_view text) {
  Builder b;
  bool ok = false;
  try {
    // The last argument makes the parser insist on the end of input after the value.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &b, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    return std::nullopt;
  }
  if (!ok || b.too_deep) return std::nullopt;
  return std::move(b.root);
}

std::optional<double> as_f64(const Node& n) {
  switch (n.kind) {
    case Node::Kind::integer: return static_cast<double>(n.integer);
    case Node::Kind::unsigned_integer: return static_cast<double>(n.unsigned_integer);
    case Node::Kind::floating: return n.floating;
    default: return std::nullopt;
  }
}

std::optional<uint64_t> as_u64(const Node& n) {
  if (n.kind == Node::Kind::unsigned_integer) return n.unsigned_integer;
  // The parser gives signed kind to numbers written with a minus, so this lets "-0" through as 0.
  if (n.kind == Node::Kind::integer && n.integer >= 0) return static_cast<uint64_t>(n.integer);
  return std::nullopt;
}

std::optional<int64_t> as_i64(const Node& n) {
  if (n.kind == Node::Kind::integer) return n.integer;
  // 9223372036854775807 still fits; one more is refused, where a bare cast would turn it negative.
  if (n.kind == Node::Kind::unsigned_integer &&
      n.unsigned_integer <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(n.unsigned_integer);
  return std::nullopt;
}

bool has_repeated_known(const Node& object, std::initializer_list<std::string_view> known) {
  std::set<std::string_view> seen;
  for (const auto& [k, v] : object.members) {
    bool is_known = false;
    for (auto name : known) is_known |= name == k;
    // insert reports false for a name already seen. Names outside the known list may repeat
    // freely.
    if (is_known && !seen.insert(k).second) return true;
  }
  return false;
}

}  // namespace zs::storage_json
