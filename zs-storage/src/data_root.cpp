/*
 * Picks the folder the stores live under and builds their paths from it. app_data_root tries the
 * work root variable first, then user_data_home, and returns a message when neither yields a
 * folder. The path functions at the end only join names to the root they are given, without
 * touching the disk.
 */
#include "zs/storage/data_root.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

// The text without leading and trailing Unicode White_Space, or none when the
// text is not valid UTF-8.
std::optional<std::string> trim_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t len = static_cast<int32_t>(text.size());
  int32_t first = -1, end = 0;
  // U8_NEXT moves i past a whole code point, so start keeps where it began and end lands just
  // behind the last one that is not white space. For " /a " first becomes 1 and end 3, which gives
  // "/a".
  for (int32_t i = 0; i < len;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return std::nullopt;
    if (!u_isUWhiteSpace(c)) {
      if (first < 0) first = start;
      end = i;
    }
  }
  if (first < 0) return std::string();
  return std::string(text.substr(first, end - first));
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v;
}

}  // namespace

std::expected<fs::path, std::string> app_data_root() {
  if (const char* work = env(kWorkRootVariable)) {
    // A relative work root counts as unset: the stores would otherwise land
    // beside whatever the current folder happens to be.
    if (auto trimmed = trim_unicode_white_space(work); trimmed && !trimmed->empty() && (*trimmed)[0] == '/')
      return strip_verbatim_prefix(fs::path(*trimmed));
  }
  // Also reached when the work root is set but blank or not valid UTF-8: such a value is passed
  // over without an error.
  if (auto data = user_data_home()) return strip_verbatim_prefix(*data / kDataRootFolderName);
  return std::unexpected(std::string(kNoDataRootMessage));
}

std::optional<fs::path> user_data_home() {
  // An empty or relative XDG_DATA_HOME is passed over in favour of HOME.
  if (const char* xdg = env("XDG_DATA_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  if (const char* home = env("HOME"); home && home[0] != '\0') return fs::path(home) / ".local" / "share";
  return std::nullopt;
}

fs::path marks_db_path(const fs::path& root) { return root / "marks.sqlite"; }
fs::path gallery_connections_dir(const fs::path& root) { return root / "Connections" / "zelnor-gallery"; }
fs::path folder_cache_fallback_dir(const fs::path& root) { return root / "Cache" / "folders"; }
fs::path rename_journal_path(const fs::path& root) { return root / "rename-journal.json"; }
fs::path originals_move_journal_path(const fs::path& root) { return root / "originals-move-journal.json"; }
fs::path settings_file_path(const fs::path& root) { return root / "settings.json"; }
fs::path copy_history_path(const fs::path& root) { return root / "copy-history.json"; }

}  // namespace zs
