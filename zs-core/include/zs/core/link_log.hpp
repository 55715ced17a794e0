#pragma once
// The photo link log: an append-only TSV file under the data root with one line
// per copy, move, rename, export or upload of a photo, read back as a graph of
// file identities. Writing is best effort: every failure drops the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kLinkLogFileName = "photo-links-v1.tsv";

// Views into the index that holds them; valid while the index lives.
struct LinkLocation {
  std::string_view path;
  std::string_view label;
};

// The log read back for one query. It owns the file's text in one buffer and
// indexes identities by views into it, so loading allocates per table, not
// per line. Movable, not copyable (the views point into its own storage).
class LinkIndex {
  struct Edge {
    uint32_t to;
    uint32_t next;
  };
  struct Node {
    std::string_view id;
    LinkLocation location;
    bool has_location = false;
    uint32_t first = kNone, last = kNone;  // links, in log order
  };
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

 public:
  // The identities linked to one identity, both directions, in log order, duplicates kept.
  class Links {
   public:
    class iterator {
     public:
      using value_type = std::string_view;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      std::string_view operator*() const { return index_->nodes_[index_->edges_[edge_].to].id; }
      iterator& operator++() {
        edge_ = index_->edges_[edge_].next;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      bool operator==(const iterator& o) const { return edge_ == o.edge_; }

     private:
      friend class Links;
      iterator(const LinkIndex* index, uint32_t edge) : index_(index), edge_(edge) {}
      const LinkIndex* index_ = nullptr;
      uint32_t edge_ = kNone;
    };
    iterator begin() const { return {index_, first_}; }
    iterator end() const { return {index_, kNone}; }
    bool empty() const { return first_ == kNone; }

   private:
    friend class LinkIndex;
    Links(const LinkIndex* index, uint32_t first) : index_(index), first_(first) {}
    const LinkIndex* index_;
    uint32_t first_;
  };

  LinkIndex() = default;
  // The log file read back as load_link_log does; empty when it cannot be read.
  static LinkIndex from_file(const fs::path& log);
  LinkIndex(LinkIndex&&) noexcept = default;
  LinkIndex& operator=(LinkIndex&&) noexcept = default;
  LinkIndex(const LinkIndex&) = delete;
  LinkIndex& operator=(const LinkIndex&) = delete;

  Links links(std::string_view id) const;
  // Last known place of a version and how it came about; null when unknown.
  const LinkLocation* location(std::string_view id) const;
  // Identity of the photo sent as a gallery asset.
  std::optional<std::string_view> gallery_asset(std::string_view ref) const;
  const std::unordered_map<std::string_view, std::string_view>& gallery_assets() const { return gallery_assets_; }
  size_t location_count() const { return location_count_; }
  bool empty() const { return nodes_.empty() && gallery_assets_.empty(); }
  // Calls fn(id, location or null, links) for every identity, in first-seen order.
  template <class Fn>
  void for_each_identity(Fn&& fn) const {
    for (const Node& n : nodes_) fn(n.id, n.has_location ? &n.location : nullptr, Links(this, n.first));
  }

  // Building by hand; the texts are copied into the index.
  void add_link(std::string_view a, std::string_view b);
  void set_location(std::string_view id, std::string_view path, std::string_view label);

 private:
  void apply_line(const std::string_view* f, size_t count);
  void apply_line(const std::string_view* f, uint64_t h0, uint64_t h2);
  uint32_t intern(std::string_view id);
  uint32_t intern(std::string_view id, uint64_t hash);
  const Node* find(std::string_view id) const;
  void make_table(size_t slots);
  void grow_table();
  std::string_view keep(std::string_view text);

  std::unique_ptr<char[]> text_;
  std::deque<std::string> kept_;
  std::vector<Node> nodes_;
  std::vector<Edge> edges_;
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  // Open addressing, linear probing: (hash high bits << 32) | (node + 1); 0 = empty.
  std::unique_ptr<uint64_t[], Free> table_;
  size_t table_size_ = 0;
  std::unordered_map<std::string_view, std::string_view> gallery_assets_;
  size_t location_count_ = 0;
};

// Sets the log path to <folder>/photo-links-v1.tsv once per run; only an
// absolute folder that exists or can be created counts.
void init_link_log(const fs::path& folder);
std::optional<fs::path> link_log_path();
std::optional<fs::path> link_log_folder();

// Appends "<record>\t<secs>\n" in one write under the process-wide log lock.
void append_link_log_line(const fs::path& log, std::string_view record);
// Labels: "rename", "Copy", "Move", "Export", "Lightroom", "Confirmed".
void record_file_link(const fs::path& old_path, const fs::path& new_path, std::string_view label);
// `asset` is "asset_" followed by 32 hexadecimal digits.
void record_gallery_export(const fs::path& photo, std::string_view asset);

LinkIndex load_link_log();
LinkIndex load_link_log_from(const fs::path& log);
// The folder's recent lines, newest first, at most 200, joined by line feeds.
std::string session_history_lines(const fs::path& folder);
std::string session_history_lines_from(const fs::path& log, const fs::path& folder);

}  // namespace zs
