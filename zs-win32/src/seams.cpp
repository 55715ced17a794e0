/*
 * Test hooks that make named points of the program fail, wait, end the process or take a set
 * value. ZS_FAULTS holds the rules for fault(), ZS_TEST_SET the name=value pairs for test_value()
 * and the two functions built on it. The first query parses both into one static State, whose
 * mutex guards rules, values and hit counts; reload() reads them anew. The two parsers stand
 * outside the ZS_TEST_SEAMS block and touch no shared state.
 */
#include "zs/win32/seams.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace zs::seams {
namespace {

struct ErrnoName {
  const char* name;
  int value;
};
constexpr ErrnoName kErrnoNames[] = {
    {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR},   {"EIO", EIO},
    {"EBADF", EBADF},   {"EAGAIN", EAGAIN}, {"ENOMEM", ENOMEM}, {"EACCES", EACCES},
    {"EBUSY", EBUSY},   {"EEXIST", EEXIST}, {"EXDEV", EXDEV},   {"ENOTDIR", ENOTDIR},
    {"EISDIR", EISDIR}, {"EINVAL", EINVAL}, {"ENFILE", ENFILE}, {"EMFILE", EMFILE},
    {"ETXTBSY", ETXTBSY}, {"EFBIG", EFBIG}, {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
    {"EMLINK", EMLINK}, {"ENAMETOOLONG", ENAMETOOLONG}, {"ENOTEMPTY", ENOTEMPTY},
    {"ENOSYS", ENOSYS}, {"ENOTSUP", ENOTSUP}, {"EDQUOT", EDQUOT}, {"ESTALE", ESTALE},
};

// Succeeds only when the number takes up the whole text: "12" passes, "12x", " 12" and "+12" do
// not. A value out of range for T fails too.
template <class T>
bool parse_number(std::string_view s, T& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

// Keeps empty pieces, so a trailing comma leaves an empty last one, which both parsers reject for
// want of '='. The views point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

}  // namespace

// An entry reads point=action with an optional @count. For "trash_move=EIO@2" the point is
// "trash_move", nth becomes 2 and err becomes EIO. One bad entry discards the whole list.
std::expected<std::vector<FaultRule>, std::string> parse_faults(std::string_view text) {
  std::vector<FaultRule> rules;
  if (text.empty()) return rules;
  for (auto entry : split(text, ',')) {
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return std::unexpected("malformed ZS_FAULTS entry: '" + std::string(entry) + "'");
    FaultRule r;
    r.point = std::string(entry.substr(0, eq));
    std::string_view action = entry.substr(eq + 1);
    constexpr std::string_view kWait = "wait:";
    bool wait = action.starts_with(kWait);
    // A waited-for file name may hold '@': only a last "@digits" is a count there.
    auto at = action.find('@');
    if (wait) {
      uint64_t n = 0;
      // "wait:/tmp/a@b" keeps its '@' because "b" is no number, while "wait:/tmp/go@3" waits at
      // the third hit.
      at = action.rfind('@');
      if (at != std::string_view::npos && (at < kWait.size() || !parse_number(action.substr(at + 1), n)))
        at = std::string_view::npos;
    }
    if (at != std::string_view::npos) {
      // Hits count from 1 and fault() reads an nth of 0 as no count given, so an explicit @0 is
      // refused.
      if (!parse_number(action.substr(at + 1), r.nth) || r.nth == 0)
        return std::unexpected("malformed hit count in ZS_FAULTS entry: '" + std::string(entry) + "'");
      action = action.substr(0, at);
    }
    if (wait) {
      r.wait_file = std::string(action.substr(kWait.size()));
      if (r.wait_file.empty())
        return std::unexpected("missing file in ZS_FAULTS wait entry: '" + std::string(entry) + "'");
    } else if (action == "exit") {
      r.exit = true;
    } else {
      bool found = false;
      for (const auto& n : kErrnoNames)
        if (action == n.name) { r.err = n.value; found = true; break; }
      // Zero is refused because fault() returns 0 for no error.
      if (!found && !(parse_number(action, r.err) && r.err > 0))
        return std::unexpected("unknown errno in ZS_FAULTS entry: '" + std::string(entry) + "'");
    }
    rules.push_back(std::move(r));
  }
  return rules;
}

std::expected<std::map<std::string, std::string>, std::string> parse_settings(std::string_view text) {
  std::map<std::string, std::string> out;
  if (text.empty()) return out;
  for (auto entry : split(text, ',')) {
    auto eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0)
      return std::unexpected("malformed ZS_TEST_SET entry: '" + std::string(entry) + "'");
    // A later entry of the same name replaces the earlier one. Only the first '=' divides, so the
    // value may hold more of them.
    out[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  return out;
}

#if ZS_TEST_SEAMS
namespace {
struct State {
  std::mutex mu;
  bool loaded = false;
  std::vector<FaultRule> rules;
  std::map<std::string, std::string> values;
  std::map<std::string, uint64_t, std::less<>> hits;
};
State& state() {
  static State s;
  return s;
}
// _exit skips exit handlers and static destructors, so the process can stop here even while
// load_locked() runs under the State mutex.
[[noreturn]] void refuse(const std::string& why) {
  std::fprintf(stderr, "zs test seams: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(97);
}
// The caller must hold s.mu. Hit counts restart together with the rules they number.
void load_locked(State& s) {
  if (s.loaded) return;
  const char* f = std::getenv("ZS_FAULTS");
  auto rules = parse_faults(f ? f : "");
  if (!rules) refuse(rules.error());
  const char* v = std::getenv("ZS_TEST_SET");
  auto values = parse_settings(v ? v : "");
  if (!values) refuse(values.error());
  s.rules = std::move(*rules);
  s.values = std::move(*values);
  s.hits.clear();
  s.loaded = true;
}
}  // namespace

int fault(std::string_view point) {
  State& s = state();
  std::string wait_for;
  int err = 0;
  {
    std::lock_guard lock(s.mu);
    load_locked(s);
    if (s.rules.empty()) return 0;
    // Points without a rule get no counter, so rebase_hits() reports only named ones.
    bool named = false;
    for (const auto& r : s.rules) named |= r.point == point;
    if (!named) return 0;
    auto it = s.hits.find(point);
    if (it == s.hits.end()) it = s.hits.emplace(std::string(point), 0).first;
    uint64_t hit = ++it->second;
    for (const auto& r : s.rules) {
      if (r.point != point) continue;
      if (r.exit) {
        // An exit rule without a count fires on the first hit. It acts inside the loop, so it
        // comes before a wait noted for the same hit.
        if (hit == (r.nth ? r.nth : 1)) _exit(86);
        continue;
      }
      if (r.nth != 0 && r.nth != hit) continue;
      // The first matching wait and the first matching errno are both kept: "p=wait:/tmp/go,p=EIO"
      // waits for the file and then returns EIO.
      if (!r.wait_file.empty()) {
        if (wait_for.empty()) wait_for = r.wait_file;
      } else if (err == 0) {
        err = r.err;
      }
    }
  }
  // Outside the lock, so that every other point of the process keeps answering.
  while (!wait_for.empty() && ::access(wait_for.c_str(), F_OK) != 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return err;
}

// Numbering starts again at 1 afterwards, so a rule with @2 can fire a second time.
std::map<std::string, uint64_t> rebase_hits() {
  State& s = state();
  std::lock_guard lock(s.mu);
  load_locked(s);
  std::map<std::string, uint64_t> out(s.hits.begin(), s.hits.end());
  s.hits.clear();
  return out;
}

// A delay without a _delay_name applies to every file, a fault only to the one in _fault_name. The
// delay comes first, so a file can have both.
void named_hit(std::string_view point, std::string_view file_name) {
  std::string x(point);
  if (auto delay = test_int(x + "_delay_ms"); delay && *delay > 0) {
    auto only = test_value(x + "_delay_name");
    if (!only || *only == file_name) std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
  }
  if (auto name = test_value(x + "_fault_name"); name && *name == file_name)
    throw std::runtime_error(x + " fault (test)");
}

std::optional<std::string> test_value(std::string_view name) {
  State& s = state();
  std::lock_guard lock(s.mu);
  load_locked(s);
  auto it = s.values.find(std::string(name));
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

std::optional<long long> test_int(std::string_view name) {
  auto v = test_value(name);
  if (!v) return std::nullopt;
  long long n = 0;
  // A mistyped number ends the process instead of passing for an unset value.
  if (!parse_number(std::string_view(*v), n)) refuse("ZS_TEST_SET value of " + std::string(name) + " is not a number");
  return n;
}

void reload() {
  State& s = state();
  std::lock_guard lock(s.mu);
  s.loaded = false;
  load_locked(s);
}
#endif

}  // namespace zs::seams
