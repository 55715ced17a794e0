// Processor cores, installed memory, package identity and the
// case-insensitive "below a base folder" test.
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// Gives nothing for a file that cannot be opened or holds no line, but an empty string for a blank
// first line.
std::optional<std::string> read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!in || !std::getline(in, s)) return std::nullopt;
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\t')) s.pop_back();
  return s;
}

// The whole trimmed line has to be a number: "3" is read, "0-3" gives nothing.
std::optional<long long> read_number(const fs::path& p) {
  auto s = read_line(p);
  if (!s) return std::nullopt;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(s->data(), s->data() + s->size(), v);
  if (ec != std::errc() || ptr != s->data() + s->size()) return std::nullopt;
  return v;
}

// A CPU list such as "0-7,16-23".
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view s) {
  // "0-2,8" becomes 0, 1, 2, 8. An empty text gives an empty list, not a failure.
  std::vector<unsigned> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t comma = s.find(',', pos);
    std::string_view item = s.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    pos = comma == std::string_view::npos ? s.size() : comma + 1;
    if (item.empty()) continue;
    unsigned a = 0, b = 0;
    size_t dash = item.find('-');
    std::string_view first = item.substr(0, dash), last = dash == std::string_view::npos ? item : item.substr(dash + 1);
    auto r1 = std::from_chars(first.data(), first.data() + first.size(), a);
    auto r2 = std::from_chars(last.data(), last.data() + last.size(), b);
    // One bad item rejects the whole list. b < a is tested before b - a, whose unsigned result
    // would wrap, and the limit keeps one item from adding more than 65537 numbers.
    if (r1.ec != std::errc() || r2.ec != std::errc() || r1.ptr != first.data() + first.size() ||
        r2.ptr != last.data() + last.size() || b < a || b - a > 65536)
      return std::nullopt;
    for (unsigned c = a; c <= b; ++c) out.push_back(c);
  }
  return out;
}

// The root locale keeps the result the same under every user locale, such as Turkish with its own
// rule for I.
std::string lower_full(std::string_view s) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool win_sep(char c) { return c == '\\' || c == '/'; }

// Components by Windows rules: prefix as written, root separator, names.
std::vector<std::string> windows_components(std::string_view s) {
  // "C:\a\.\b" gives "C:", "\", "a", "b". The root is a component of its own, so the
  // drive-relative "C:a" differs from "C:\a". ".." is kept as a name.
  std::vector<std::string> out;
  size_t i = 0;
  auto slashed = [](std::string_view t) {
    std::string r(t);
    for (char& c : r)
      if (c == '/') c = '\\';
    return r;
  };
  if (s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':') {
    out.push_back(std::string(s.substr(0, 2)));
    i = 2;
  } else if (s.size() >= 2 && win_sep(s[0]) && win_sep(s[1])) {
    // \\server\share
    size_t j = 2;
    while (j < s.size() && !win_sep(s[j])) ++j;
    // Both server and share must have a name. "\\server" alone leaves i at 0 and is read below as
    // a rooted path: "\", "server".
    if (j > 2 && j < s.size()) {
      size_t k = j + 1;
      while (k < s.size() && !win_sep(s[k])) ++k;
      if (k > j + 1) {
        out.push_back(slashed(s.substr(0, k)));
        i = k;
        // A share is always rooted: "\\server\share" and "\\server\share\" are one folder.
        out.push_back("\\");
        while (i < s.size() && win_sep(s[i])) ++i;
      }
    }
  }
  if (i < s.size() && win_sep(s[i])) {
    out.push_back("\\");
    while (i < s.size() && win_sep(s[i])) ++i;
  }
  bool leading = out.empty();
  while (i < s.size()) {
    size_t j = i;
    while (j < s.size() && !win_sep(s[j])) ++j;
    std::string_view name = s.substr(i, j - i);
    // "." survives only as the very first component of a text without prefix or root: ".\a" keeps
    // it, "a\.\b" does not.
    if (!name.empty() && !(name == "." && !(leading && out.empty())))
      out.push_back(std::string(name));
    i = j;
    while (i < s.size() && win_sep(s[i])) ++i;
  }
  return out;
}

}  // namespace

// Counts distinct pairs of package and core id, since core ids can repeat between packages and the
// hardware threads of one core share a pair. Four CPUs in package 0 with core ids 0, 0, 1, 1 make
// two cores.
unsigned physical_core_count_in(const fs::path& root) {
  std::vector<unsigned> cpus;
  if (auto online = read_line(root / "online")) {
    // A readable but malformed list leaves cpus empty and so ends in the answer 1; the directory
    // scan serves only when no line can be read.
    auto list = parse_cpu_list(*online);
    if (list) cpus = std::move(*list);
  } else {
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      std::string n = it->path().filename().string();
      unsigned c = 0;
      if (n.size() <= 3 || n.substr(0, 3) != "cpu") continue;
      auto r = std::from_chars(n.data() + 3, n.data() + n.size(), c);
      // Entries such as "cpufreq" share the prefix and drop out here.
      if (r.ec != std::errc() || r.ptr != n.data() + n.size()) continue;
      // A CPU without a readable online file of its own counts as running; only an explicit 0
      // excludes it.
      if (auto on = read_number(it->path() / "online"); on && *on == 0) continue;
      cpus.push_back(c);
    }
  }
  std::set<std::pair<long long, long long>> cores;
  for (unsigned c : cpus) {
    fs::path topo = root / ("cpu" + std::to_string(c)) / "topology";
    auto package = read_number(topo / "physical_package_id");
    auto core = read_number(topo / "core_id");
    if (package && core) cores.emplace(*package, *core);
  }
  return cores.empty() ? 1u : static_cast<unsigned>(cores.size());
}

unsigned physical_core_count() {
  if (auto v = seams::test_int("cores")) return *v < 1 ? 1u : static_cast<unsigned>(*v);
  return physical_core_count_in("/sys/devices/system/cpu");
}

std::optional<uint64_t> physical_memory_bytes() {
  if (auto v = seams::test_int("phys_mem")) {
    if (*v <= 0) return std::nullopt;
    return static_cast<uint64_t>(*v);
  }
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return std::nullopt;
  // Both factors are widened first: 1048576 pages of 4096 bytes are 4 GiB, one more than 32 bits
  // can hold.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<unsigned> logical_cpu_count() {
  long n = 0;
  if (auto v = seams::test_int("logical_cpus")) {
    n = static_cast<long>(*v);
  } else {
    n = ::sysconf(_SC_NPROCESSORS_ONLN);
  }
  if (n <= 0) return std::nullopt;
  return static_cast<unsigned>(n);
}

IoResult<fs::path> current_exe_path() {
  std::error_code ec;
  // Linux appends " (deleted)" to the link's text when the running binary has been removed, so the
  // result need not name an existing file.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return exe;
}

std::optional<std::string> current_package_family_name() {
#if ZS_TEST_SEAMS
  if (auto v = seams::test_value("package_family"); v && !v->empty()) return v;
#endif
  return std::nullopt;
}

std::optional<std::string> current_app_user_model_id() {
#if ZS_TEST_SEAMS
  if (auto v = seams::test_value("aumid")) {
    // The text up to its first NUL, trimmed; empty text is none.
    std::string id = v->substr(0, v->find('\0'));
    size_t a = id.find_first_not_of(" \t\r\n"), b = id.find_last_not_of(" \t\r\n");
    if (a != std::string::npos) return id.substr(a, b - a + 1);
  }
#endif
  return std::nullopt;
}

fs::path resolve_msix_redirected_path(const fs::path& path) { return path; }

fs::path launchable_exe_path(const fs::path& exe) { return exe; }

// Compares whole components, so "C:\Database" is not below "C:\data". For "\\?\C:\Data\Sub\x.txt"
// and "c:/data" the result is "Sub\x.txt", in the path's own case. An empty string means both are
// the same folder, no value means not below.
std::optional<std::string> relative_to_ci(std::string_view path, std::string_view base) {
  auto pc = windows_components(strip_verbatim_prefix_text(path));
  auto bc = windows_components(strip_verbatim_prefix_text(base));
  // An empty base would otherwise match every path.
  if (bc.empty() || pc.size() < bc.size()) return std::nullopt;
  for (size_t i = 0; i < bc.size(); ++i)
    if (lower_full(pc[i]) != lower_full(bc[i])) return std::nullopt;
  std::string rest;
  for (size_t i = bc.size(); i < pc.size(); ++i) {
    if (!rest.empty()) rest.push_back('\\');
    rest += pc[i];
  }
  return rest;
}

}  // namespace zs
