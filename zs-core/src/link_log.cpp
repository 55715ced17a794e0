/*
 * Keeps an append-only, tab-separated log that ties file identities together, and reads it back as
 * an index or as history text. A full line holds old identity, old path, new identity, new path,
 * label and seconds; the record functions build the first five fields and append_line adds the
 * time. LinkIndex::from_file replays the lines in order into a graph of identities with their last
 * known locations, so later lines win. init_link_log must have set the process-wide path first;
 * without it recording does nothing and the loaders return empty results.
 */
#include "zs/core/link_log.hpp"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <atomic>
#include <deque>
#include <fstream>
#include <mutex>
#include <new>
#include <cerrno>
#include <system_error>

#include "zs/core/identity.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

// Set once and never freed, so readers need no lock.
std::atomic<const fs::path*> g_link_log_path{nullptr};
// Serialises appends from threads of this process; other processes do not see it.
std::mutex g_link_log_lock;

// A path fit for one TSV field: valid text without tab, line feed or carriage return.
bool fits_field(std::string_view s) {
  // The readers split at tabs and line feeds, drop a carriage return at the line end and skip
  // lines that are not valid UTF-8, so such a path could not be read back.
  return s.find_first_of("\t\n\r") == std::string_view::npos && text::is_valid_utf8(s);
}

// "asset_" followed by 32 hexadecimal digits in either case, 38 characters together.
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
  // The buffer is set before the file is opened because libstdc++ ignores it afterwards. It is
  // declared before the stream so that it outlives it.
  in.rdbuf()->pubsetbuf(buffer.data(), static_cast<std::streamsize>(buffer.size()));
  in.open(log, std::ios::binary);
  if (!in) return;
  std::string line;
  std::string_view fields[6];
  while (std::getline(in, line)) {
    std::string_view l(line);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (!text::is_valid_utf8(l)) continue;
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

// Splits a line at tabs into at most 6 kept fields; gives the real count.
size_t split_fields(std::string_view l, std::string_view* fields) {
  size_t count = 0;
  const char* p = l.data();
  const char* const end = p + l.size();
  while (true) {
    const char* tab = static_cast<const char*>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
    if (count < 6) fields[count] = std::string_view(p, static_cast<size_t>((tab ? tab : end) - p));
    ++count;
    if (!tab) break;
    p = tab + 1;
  }
  return count;
}

// Asks for transparent huge pages over the 2 MiB-aligned part of a large,
// not yet touched block: far fewer page faults and TLB misses for the index.
void advise_huge(void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  // Below 4 MiB the block is left alone. Otherwise the start is rounded up and the end down to 2
  // MiB: a 6 MiB block at address 3 MiB is advised from 4 to 8 MiB. The result of madvise is
  // ignored, as it is just a hint.
  if (bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The whole file in one buffer, read until its end or the first read error
// (what was read counts). False when it cannot be opened.
bool read_whole(const fs::path& path, std::unique_ptr<char[]>& buffer, size_t& size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  size_t capacity = 1 << 16;
  // The spare 4096 bytes let the read that finds the end of the file happen without growing the
  // buffer first. Without a usable size the buffer starts at 64 KiB.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) capacity = static_cast<size_t>(st.st_size) + 4096;
  buffer.reset(new char[capacity]);
  advise_huge(buffer.get(), capacity);
  size = 0;
  while (true) {
    if (size == capacity) {  // grown while reading
      size_t bigger = capacity + capacity / 2;
      std::unique_ptr<char[]> next(new char[bigger]);
      std::memcpy(next.get(), buffer.get(), size);
      buffer = std::move(next);
      capacity = bigger;
    }
    ssize_t n = ::read(fd, buffer.get() + size, capacity - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

// Empty parts and "." are dropped, so "/a//b/./c" gives a, b, c with absolute set; ".." is kept
// and not resolved. The views point into p, which must outlive them.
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

// The first successful call fixes the path for the rest of the process; a later one finds the
// pointer set, and its own copy is deleted. A relative folder, or one that cannot be created,
// leaves the log unset.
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

namespace {

// Appends "\t<secs>\n" to `line` (a record without trailing line feeds) and
// writes it in one write under the process-wide log lock.
void append_line(const fs::path& log, std::string& line) {
  std::lock_guard lock(g_link_log_lock);
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long secs = now.tv_sec < 0 ? 0 : static_cast<unsigned long long>(now.tv_sec);
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, secs).ptr;
  const char* begin = digits;
  line.push_back('\t');
  line.append(begin, end);
  line.push_back('\n');
  if (seams::fault("link_log.append") == 0) {
    ssize_t w = ::write(fd, line.data(), line.size());
    (void)w;  // a failed or short write is dropped
  }
  ::close(fd);
}

}  // namespace

void append_link_log_line(const fs::path& log, std::string_view record) {
  while (!record.empty() && record.back() == '\n') record.remove_suffix(1);
  std::string line;
  line.reserve(record.size() + 24);
  line.append(record);
  append_line(log, line);
}

void record_file_link(const fs::path& old_path, const fs::path& new_path, std::string_view label) {
  const fs::path* log = g_link_log_path.load();
  if (!log) return;
  auto new_id = file_identity_key(new_path);
  if (!new_id) return;
  std::optional<std::string> old_id;
  // For a rename the old path is not looked up: the new identity goes into both columns, which
  // apply_line reads as the same file at a new path. For other labels both files must have an
  // identity and they must differ, or the line would be taken for a rename.
  if (label != "rename") {
    old_id = file_identity_key(old_path);
    if (!old_id || *old_id == *new_id) return;
  }
  const std::string_view old_text = old_id ? std::string_view(*old_id) : std::string_view(*new_id);
  const std::string& a = old_path.native();
  const std::string& b = new_path.native();
  if (!fits_field(a) || !fits_field(b)) return;
  std::string line;
  // Four tabs, and 24 more bytes for what append_line adds: a tab, up to 20 digits and a line
  // feed.
  line.reserve(old_text.size() + a.size() + new_id->size() + b.size() + label.size() + 4 + 24);
  line.append(old_text).append("\t").append(a).append("\t").append(*new_id).append("\t").append(b).append("\t");
  line.append(label);
  while (!line.empty() && line.back() == '\n') line.pop_back();  // as append_link_log_line
  append_line(*log, line);
}

void record_gallery_export(const fs::path& photo, std::string_view asset) {
  const fs::path* log = g_link_log_path.load();
  if (!log) return;
  auto id = file_identity_key(photo);
  if (!id) return;
  const std::string& p = photo.native();
  if (!fits_field(p) || !is_asset_reference(asset)) return;
  std::string line;
  line.reserve(id->size() + p.size() + asset.size() + 16 + 24);
  // The asset takes the place of the new identity and "-" that of the new path, which keeps the
  // columns of a file link. The label "Gallery" is what tells apply_line to read them differently.
  line.append(*id).append("\t").append(p).append("\t").append(asset).append("\t-\tGallery");
  append_line(*log, line);
}

namespace {

uint64_t hash_id(std::string_view id) {
  uint64_t h = std::hash<std::string_view>{}(id);
  return h | (uint64_t{1} << 63);  // never 0 in the high half used below
}

constexpr std::string_view kOriginal = "Original";

}  // namespace

// Linear probing from the low hash bits. A slot holds the upper 32 hash bits and the node index
// plus one, so 0 can mean empty: tag 0x80000001 with node 4 is 0x8000000100000005. A matching tag
// is a filter, and the identity itself is still compared. The search ends because intern keeps at
// least half the slots empty.
const LinkIndex::Node* LinkIndex::find(std::string_view id) const {
  if (table_size_ == 0) return nullptr;
  const uint64_t h = hash_id(id);
  const uint64_t tag = h >> 32;
  const size_t mask = table_size_ - 1;
  for (size_t i = static_cast<size_t>(h) & mask;; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (slot == 0) return nullptr;
    if ((slot >> 32) == tag) {
      const Node& n = nodes_[static_cast<uint32_t>(slot) - 1];
      if (n.id == id) return &n;
    }
  }
}

// The number of slots must be a power of two, since the probes use slots - 1 as a mask. calloc's
// zeros mark the slots as empty.
void LinkIndex::make_table(size_t slots) {
  // calloc leaves large blocks untouched (fresh zero pages), so huge pages can back them.
  table_.reset(static_cast<uint64_t*>(std::calloc(slots, sizeof(uint64_t))));
  if (!table_) throw std::bad_alloc();
  table_size_ = slots;
  advise_huge(table_.get(), slots * sizeof(uint64_t));
}

void LinkIndex::grow_table() {
  auto old = std::move(table_);
  const size_t old_size = table_size_;
  make_table(std::max<size_t>(old_size * 2, 64));
  const size_t mask = table_size_ - 1;
  for (size_t k = 0; k < old_size; ++k) {
    const uint64_t slot = old[k];
    if (slot == 0) continue;
    // The slot keeps just the upper half of the hash, while the position needs the lower half, so
    // it is computed again from the node's identity. Node indexes do not change, and the slot
    // value is copied as it is.
    const uint64_t h = hash_id(nodes_[static_cast<uint32_t>(slot) - 1].id);
    size_t i = static_cast<size_t>(h) & mask;
    while (table_[i] != 0) i = (i + 1) & mask;
    table_[i] = slot;
  }
}

uint32_t LinkIndex::intern(std::string_view id) { return intern(id, hash_id(id)); }

// h must be hash_id(id). The node stores the view and not a copy, so the text has to outlive the
// index: from_file passes views into text_, and add_link and set_location go through keep. The
// growth check runs before the probe because growing would make the found slot useless. With 64
// slots 32 nodes fit, and the next call doubles the table.
uint32_t LinkIndex::intern(std::string_view id, uint64_t h) {
  if ((nodes_.size() + 1) * 2 > table_size_) grow_table();
  const uint64_t tag = h >> 32;
  const size_t mask = table_size_ - 1;
  size_t i = static_cast<size_t>(h) & mask;
  for (;; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (slot == 0) break;
    if ((slot >> 32) == tag && nodes_[static_cast<uint32_t>(slot) - 1].id == id) return static_cast<uint32_t>(slot) - 1;
  }
  const uint32_t node = static_cast<uint32_t>(nodes_.size());
  nodes_.push_back(Node{id, {}, false, kNone, kNone});
  table_[i] = (tag << 32) | (uint64_t{node} + 1);
  return node;
}

LinkIndex::Links LinkIndex::links(std::string_view id) const {
  const Node* n = find(id);
  return Links(this, n ? n->first : kNone);
}

// The pointer leads into nodes_, so adding identities later may invalidate it.
const LinkLocation* LinkIndex::location(std::string_view id) const {
  const Node* n = find(id);
  return n && n->has_location ? &n->location : nullptr;
}

std::optional<std::string_view> LinkIndex::gallery_asset(std::string_view ref) const {
  auto it = gallery_assets_.find(ref);
  if (it == gallery_assets_.end()) return std::nullopt;
  return it->second;
}

// Stores a copy and returns a view of it, so the caller's text may go away afterwards. Stored
// copies must not move as more are added.
std::string_view LinkIndex::keep(std::string_view text) { return kept_.emplace_back(text); }

void LinkIndex::add_link(std::string_view a, std::string_view b) {
  // Both identities are interned before a reference into nodes_ is taken, because intern may move
  // the nodes. The link goes one way, from a to b. A node's links form a chain through edges_ in
  // the order they were added: with edges 0 and 2, first is 0, edge 0 points to 2, and last is 2.
  const uint32_t from = intern(keep(a)), to = intern(keep(b));
  Node& n = nodes_[from];
  const uint32_t e = static_cast<uint32_t>(edges_.size());
  edges_.push_back(Edge{to, kNone});
  if (n.last == kNone) n.first = e;
  else edges_[n.last].next = e;
  n.last = e;
}

void LinkIndex::set_location(std::string_view id, std::string_view path, std::string_view label) {
  Node& n = nodes_[intern(keep(id))];
  if (!n.has_location) ++location_count_;
  n.location = LinkLocation{keep(path), keep(label)};
  n.has_location = true;
}

void LinkIndex::apply_line(const std::string_view* f, size_t count) {
  if (count < 5) return;
  apply_line(f, hash_id(f[0]), hash_id(f[2]));
}

void LinkIndex::apply_line(const std::string_view* f, uint64_t h0, uint64_t h2) {
  auto link = [&](uint32_t from, uint32_t to) {
    const uint32_t e = static_cast<uint32_t>(edges_.size());
    edges_.push_back(Edge{to, kNone});
    Node& n = nodes_[from];
    if (n.last == kNone) n.first = e;
    else edges_[n.last].next = e;
    n.last = e;
  };
  // A new location is an "Original"; an existing label stays.
  auto place = [&](uint32_t node, std::string_view path) {
    Node& n = nodes_[node];
    n.location.path = path;
    if (!n.has_location) {
      n.location.label = kOriginal;
      n.has_location = true;
      ++location_count_;
    }
  };
  if (f[4] == "Gallery") {
    // A later export under the same asset replaces the identity stored before.
    gallery_assets_.insert_or_assign(f[2], f[0]);
    const uint32_t n = intern(f[0], h0);
    // The exported photo's path is used just when no location is known, so an export does not
    // override what earlier links recorded.
    if (!nodes_[n].has_location) place(n, f[1]);
    return;
  }
  if (f[0] != f[2]) {
    const uint32_t a = intern(f[0], h0);
    const uint32_t b = intern(f[2], h2);
    // Linked both ways, so a search can start from either file.
    link(a, b);
    link(b, a);
    place(a, f[1]);
    Node& nb = nodes_[b];
    if (!nb.has_location) ++location_count_;
    // The new file takes path and label from this line, replacing earlier ones, while the old file
    // went through place and keeps its label.
    nb.location = LinkLocation{f[3], f[4]};
    nb.has_location = true;
  } else {
    // Equal identities mean a rename: the file moves to the new path and its label stays.
    place(intern(f[0], h0), f[3]);
  }
}

// The whole file stays in text_ and the nodes hold views into it, so lines are not copied. A file
// that cannot be opened gives an empty index without a table, which find handles.
LinkIndex LinkIndex::from_file(const fs::path& log) {
  LinkIndex index;
  size_t size = 0;
  if (!read_whole(log, index.text_, size)) return index;
  const char* p = index.text_.get();
  const char* const end = p + size;
  size_t lines = 0;
  for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q)))); ++q) ++lines;
  // Two links and at most two new identities a line; reserved pages stay untouched until used.
  index.edges_.reserve(lines * 2 + 2);
  index.nodes_.reserve(lines * 2 + 2);
  advise_huge(index.edges_.data(), index.edges_.capacity() * sizeof(Edge));
  advise_huge(index.nodes_.data(), index.nodes_.capacity() * sizeof(Node));
  // Room for about one and a half identities a line at half load: 100 lines ask for 302 slots and
  // get 512. If there are more, intern still grows the table.
  size_t slots = 64;
  while (slots < (lines + lines / 2 + 1) * 2) slots *= 2;
  index.make_table(slots);
  // Lines are applied in order a few lines after they are split, with their
  // table slots prefetched meanwhile: most identities are new, so the probe
  // is a cache miss that would otherwise stall every line.
  struct Pending {
    std::string_view f[5];
    uint64_t h0, h2;
  };
  constexpr size_t kAhead = 16;
  Pending ring[kAhead];
  size_t queued = 0;
  const uint64_t* table = index.table_.get();
  const size_t mask = index.table_size_ - 1;
  std::string_view fields[6];
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* line_end = nl ? nl : end;
    std::string_view l(p, static_cast<size_t>(line_end - p));
    p = nl ? nl + 1 : end;
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // Not valid text: skipped, so one torn append cannot hide the history after it.
    if (!text::is_valid_utf8(l)) continue;
    if (split_fields(l, fields) < 5) continue;
    Pending& slot = ring[queued % kAhead];
    if (queued >= kAhead) index.apply_line(slot.f, slot.h0, slot.h2);
    std::copy(fields, fields + 5, slot.f);
    slot.h0 = hash_id(fields[0]);
    slot.h2 = hash_id(fields[2]);
    __builtin_prefetch(table + (slot.h0 & mask));
    __builtin_prefetch(table + (slot.h2 & mask));
    ++queued;
  }
  // Applies what is still waiting, oldest first: after 20 accepted lines, 0 to 3 are done and 4 to
  // 19 remain.
  for (size_t k = queued > kAhead ? queued - kAhead : 0; k < queued; ++k) {
    const Pending& slot = ring[k % kAhead];
    index.apply_line(slot.f, slot.h0, slot.h2);
  }
  return index;
}

LinkIndex load_link_log_from(const fs::path& log) { return LinkIndex::from_file(log); }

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
    // Needs the time as a sixth field, while the index accepts lines with five.
    if (count != 6) return;
    if (!parent_is(f[1], folder_parts, folder_abs) && !parent_is(f[3], folder_parts, folder_abs)) return;
    auto name = file_name_of(f[1]);
    if (!name) return;
    std::string e;
    e.append(f[5]).append("\t").append(f[4]).append(" \xC2\xB7 ").append(*name);
    // A gallery line has just "-" as its new path, so no target is shown.
    if (f[4] != "Gallery") e.append(" \xE2\x86\x92 ").append(f[3]);
    // Adding at the front puts the newest entry first, and the oldest drops off once there are
    // more than 200.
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
