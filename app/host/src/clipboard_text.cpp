#include "zs/host/clipboard_text.hpp"

#include <glib.h>

#include <span>

#include "zs/win32/text.hpp"

namespace zs {
namespace {

// Lines split at "\n", each without a trailing "\r".
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The local file a URI names; none for other schemes, other hosts, names that
// are not UTF-8, and a line holding a NUL (the URI would end early there).
std::optional<std::string> file_of_uri(std::string_view line) {
  if (line.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string uri(line);
  gchar* host = nullptr;
  gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
  std::optional<std::string> out;
  bool local = host == nullptr || *host == '\0' || text::ascii_lower(host) == "localhost";
  if (file != nullptr && local && text::is_valid_utf8(file)) out = std::string(file);
  g_free(file);
  g_free(host);
  return out;
}

std::vector<std::string> files_of_lines(std::span<const std::string_view> lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    if (line.empty() || line[0] == '#') continue;
    if (auto file = file_of_uri(line)) out.push_back(std::move(*file));
  }
  return out;
}

}  // namespace

std::optional<ClipboardFileList> parse_gnome_copied_files(std::string_view text) {
  auto lines = split_lines(text);
  if (lines[0] != "copy" && lines[0] != "cut") return std::nullopt;
  return ClipboardFileList{files_of_lines(std::span(lines).subspan(1)), lines[0] == "cut"};
}

std::vector<std::string> parse_uri_list(std::string_view text) { return files_of_lines(split_lines(text)); }

bool kde_cut_selected(std::string_view text) { return !text.empty() && text[0] == '1'; }

}  // namespace zs
