#include "zs/core/link_log.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>

#include "zs/core/identity.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// Set once and never freed, so readers need no lock.
std::atomic<const fs::path*> g_link_log_path{nullptr};
std::mutex g_link_log_lock;

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) { len = 3; lo = 0xA0; }
    else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) len = 3;
    else if (c == 0xED) { len = 3; hi = 0x9F; }
    else if (c == 0xF0) { len = 4; lo = 0x90; }
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) { len = 4; hi = 0x8F; }
    else return false;
    if (i + len > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      unsigned char ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

// A path fit for one TSV field: valid text without tab, line feed or carriage return.
bool fits_field(std::string_view s) {
  return s.find_first_of("\t\n\r") == std::string_view::npos && valid_utf8(s);
}

bool is_asset_reference(std::string_view s) {
  if (s.size() != 38 || !s.starts_with("asset_")) return false;
  for (char c : s.substr(6))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Calls `fn(fields, count)` for each valid UTF-8 line; a line that is not
// valid text is skipped and reading goes on, so one torn append cannot hide
// the history after it. At most 6 fields are kept; `count` is the real number.
template <class Fn>
void for_each_line(const fs::path& log, Fn&& fn) {
  std::vector<char> buffer(1 << 18);
  std::ifstream in;
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(log, std::ios::binary);
  if (!in) return;
  std::string line;
  std::string_view fields[6];
  while (std::getline(in, line)) {
    std::string_view l(line);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!valid_utf8(l)) continue;
    size_t count = 0, start = 0;
    while (true) {
      size_t tab = l.find('\t', start);
      if (count < 6) fields[count] = l.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
      ++count;
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    fn(fields, count);
  }
}

std::vector<std::string_view> components(std::string_view p, bool& absolute) {
  absolute = !p.empty() && p[0] == '/';
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view c = p.substr(i, j - i);
    if (!c.empty() && c != ".") out.push_back(c);
    i = j + 1;
  }
  return out;
}

// Whether the parent of `path` is `folder`, component by component.
bool parent_is(std::string_view path, const std::vector<std::string_view>& folder, bool folder_abs) {
  bool abs = false;
  auto c = components(path, abs);
  if (c.empty() || abs != folder_abs || c.size() - 1 != folder.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i)
    if (c[i] != folder[i]) return false;
  return true;
}

std::optional<std::string_view> file_name_of(std::string_view path) {
  bool abs = false;
  auto c = components(path, abs);
  if (c.empty() || c.back() == "..") return std::nullopt;
  return c.back();
}

}  // namespace

void init_link_log(const fs::path& folder) {
  if (!folder.is_absolute()) return;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder, ec)) return;
  auto* path = new fs::path(folder / kLinkLogFileName);
  const fs::path* expected = nullptr;
  if (!g_link_log_path.compare_exchange_strong(expected, path)) delete path;
}

std::optional<fs::path> link_log_path() {
  if (const fs::path* p = g_link_log_path.load()) return *p;
  return std::nullopt;
}

std::optional<fs::path> link_log_folder() {
  if (const fs::path* p = g_link_log_path.load()) return p->parent_path();
  return std::nullopt;
}

void append_link_log_line(const fs::path& log, std::string_view record) {
  while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  std::lock_guard lock(g_link_log_lock);
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  long long secs = now.tv_sec < 0 ? 0 : static_cast<long long>(now.tv_sec);
  std::string line;
  line.reserve(record.size() + 24);
  line.append(record);
  line.push_back('\t');
  line += std::to_string(secs);
  line.push_back('\n');
  if (seams::fault("link_log.append") == 0) {
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;  // a failed or short write is dropped
  }
  ::close(fd);
}

void record_file_link(const fs::path& old_path, const fs::path& new_path, std::string_view label) {
  auto log = link_log_path();
  if (!log) return;
  auto new_id = file_identity_key(new_path);
  if (!new_id) return;
  std::string old_id;
  if (label == "rename") {
    old_id = *new_id;
  } else {
    auto id = file_identity_key(old_path);
    if (!id || *id == *new_id) return;
    old_id = std::move(*id);
  }
  const std::string& a = old_path.native();
  const std::string& b = new_path.native();
  if (!fits_field(a) || !fits_field(b)) return;
  std::string record;
  record.reserve(old_id.size() + a.size() + new_id->size() + b.size() + label.size() + 4);
  record.append(old_id).append("\t").append(a).append("\t").append(*new_id).append("\t").append(b).append("\t");
  record.append(label);
  append_link_log_line(*log, record);
}

void record_gallery_export(const fs::path& photo, std::string_view asset) {
  auto log = link_log_path();
  if (!log) return;
  auto id = file_identity_key(photo);
  if (!id) return;
  const std::string& p = photo.native();
  if (!fits_field(p) || !is_asset_reference(asset)) return;
  std::string record = *id + "\t" + p + "\t" + std::string(asset) + "\t-\tGallery";
  append_link_log_line(*log, record);
}

LinkIndex load_link_log_from(const fs::path& log) {
  LinkIndex index;
  // About 200 bytes a line and under two new identities per line.
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (!ec && size > 0) {
    const size_t expected = static_cast<size_t>(std::min<uintmax_t>(size / 100, 1u << 24));
    index.links.reserve(expected);
    index.locations.reserve(expected);
  }
  // Path of an identity's location: a new entry is an "Original", an existing label stays.
  auto place = [&](std::string_view id, std::string_view path) {
    auto [it, inserted] = index.locations.try_emplace(std::string(id));
    it->second.path.assign(path);
    if (inserted) it->second.label = "Original";
  };
  for_each_line(log, [&](const std::string_view* f, size_t count) {
    if (count < 5) return;
    if (f[4] == "Gallery") {
      index.gallery_assets.insert_or_assign(std::string(f[2]), std::string(f[0]));
      auto [it, inserted] = index.locations.try_emplace(std::string(f[0]));
      if (inserted) it->second = LinkLocation{std::string(f[1]), "Original"};
      return;
    }
    if (f[0] != f[2]) {
      auto& to_new = index.links.try_emplace(std::string(f[0])).first->second;
      to_new.emplace_back(f[2]);
      auto& to_old = index.links.try_emplace(std::string(f[2])).first->second;
      to_old.emplace_back(f[0]);
      place(f[0], f[1]);
      auto& loc = index.locations.try_emplace(std::string(f[2])).first->second;
      loc.path.assign(f[3]);
      loc.label.assign(f[4]);
    } else {
      place(f[0], f[3]);
    }
  });
  return index;
}

LinkIndex load_link_log() {
  auto log = link_log_path();
  if (!log) return {};
  return load_link_log_from(*log);
}

std::string session_history_lines_from(const fs::path& log, const fs::path& folder) {
  bool folder_abs = false;
  const std::string& folder_text = folder.native();
  auto folder_parts = components(folder_text, folder_abs);
  std::deque<std::string> entries;
  for_each_line(log, [&](const std::string_view* f, size_t count) {
    if (count != 6) return;
    if (!parent_is(f[1], folder_parts, folder_abs) && !parent_is(f[3], folder_parts, folder_abs)) return;
    auto name = file_name_of(f[1]);
    if (!name) return;
    std::string e;
    e.append(f[5]).append("\t").append(f[4]).append(" \xC2\xB7 ").append(*name);
    if (f[4] != "Gallery") e.append(" \xE2\x86\x92 ").append(f[3]);
    entries.push_front(std::move(e));
    if (entries.size() > 200) entries.pop_back();
  });
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out.push_back('\n');
    out += entries[i];
  }
  return out;
}

std::string session_history_lines(const fs::path& folder) {
  auto log = link_log_path();
  if (!log) return {};
  return session_history_lines_from(*log, folder);
}

}  // namespace zs
