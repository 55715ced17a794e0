#pragma once
// The photo link log: an append-only TSV file under the data root with one line
// per copy, move, rename, export or upload of a photo, read back as a graph of
// file identities. Writing is best effort: every failure drops the line.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kLinkLogFileName = "photo-links-v1.tsv";

struct LinkLocation {
  std::string path;
  std::string label;
};

// The log read back for one query.
struct LinkIndex {
  std::unordered_map<std::string, std::vector<std::string>> links;  // both directions, log order
  std::unordered_map<std::string, LinkLocation> locations;          // last known place of a version
  std::unordered_map<std::string, std::string> gallery_assets;      // asset reference -> identity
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
