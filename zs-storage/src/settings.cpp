/*
 * Loads and saves the application settings as one JSON document in the data root. Both directions
 * pass through normalize_settings, so out-of-range values reach neither the program nor the file.
 * Loading always yields usable settings, falling back to the defaults, and leaves a file it cannot
 * read in place. The next save sets that file aside before writing the new one, judging it by the
 * same parser that loading uses.
 */
#include "zs/storage/settings.hpp"

#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zs/core/json_strict.hpp"
#include "zs/core/path_key.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/storage/settings_json.hpp"
#include "zs/win32/log.hpp"

namespace zs {
namespace {

using Json = nlohmann::ordered_json;

// A missing value is written as null, so its key still appears in the file.
Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

IoResult<std::string> settings_to_file_text(const AppSettings& s) {
  // ordered_json keeps insertion order, so the order of these lines is the order of keys in the
  // file.
  Json j = Json::object();
  j["lastBrowseFolder"] = opt_text(s.lastBrowseFolder);
  j["sidebarWidth"] = s.sidebarWidth;
  j["thumbnailSize"] = s.thumbnailSize;
  j["thumbnailFillSquare"] = s.thumbnailFillSquare;
  j["photoSortOrder"] = std::string(to_text(s.photoSortOrder));
  j["photoSortDescending"] = s.photoSortDescending;
  j["photoZoomMode"] = std::string(to_text(s.photoZoomMode));
  j["favoriteFolders"] = s.favoriteFolders;
  j["welcomeCompleted"] = s.welcomeCompleted;
  j["copyDestination"] = opt_text(s.copyDestination);
  Json map = Json::object();
  for (const auto& [k, v] : s.copyDestinationsByFolder) map[k] = v;
  j["copyDestinationsByFolder"] = std::move(map);
  j["suggestFolderStructure"] = s.suggestFolderStructure;
  j["originalsAutoMode"] = s.originalsAutoMode;
  j["originalsDeclinedFolders"] = s.originalsDeclinedFolders;
  Json w = Json::object();
  w["originals"] = s.workflowSuffixes.originals;
  w["selected"] = s.workflowSuffixes.selected;
  w["export"] = s.workflowSuffixes.export_;
  w["social"] = s.workflowSuffixes.social;
  j["workflowSuffixes"] = std::move(w);
  j["confirmTrashDelete"] = s.confirmTrashDelete;
  j["confirmPermanentDelete"] = s.confirmPermanentDelete;
  j["theme"] = s.theme;
  // dump throws when a string is not valid UTF-8. Catching it here turns a bad folder name into an
  // ordinary error result.
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(io_error(IoErrorKind::invalid_data, "stream did not contain valid UTF-8"));
  }
}

std::optional<AppSettings> settings_from_file_text(std::string_view text) {
  auto s = json::decode_strict<AppSettings>(text);
  if (!s) return std::nullopt;
  return std::move(*s);
}

// `problem` may be null. It is filled only when a file exists but could not be used, so the caller
// can tell that case from a plain start with defaults.
AppSettings load_settings(const fs::path& data_root, std::string* problem) {
  const fs::path path = settings_file_path(data_root);
  auto text = read_file_bytes(path);
  // No file yet is the normal first start and gives no warning.
  if (!text && is_not_found(text.error())) return default_settings();
  std::optional<AppSettings> s;
  if (text) s = settings_from_file_text(*text);
  if (!s) {
    std::string said = fmt::format(
        "The settings file {} could not be read ({}); the default settings are in use (favorite folders, copy "
        "folders and the other choices are not shown). The file was left as it is and is kept as {}.invalid-<time> "
        "at the next save.",
        path_to_string_lossy(path), text ? std::string("not a settings document") : text.error().to_string(),
        path_to_string_lossy(path.filename()));
    // Logging comes first because the next line moves the text away.
    log_warning(said);
    if (problem) *problem = std::move(said);
    return default_settings();
  }
  normalize_settings(*s);
  return *s;
}

IoResult<void> save_settings_file(const AppSettings& settings, const fs::path& data_root) {
  // The copy is normalized, so the caller's own settings keep their values.
  AppSettings copy = settings;
  normalize_settings(copy);
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  // The text is made before the old file is touched, so settings that cannot be written leave it
  // as it was.
  auto text = ZS_TRY(settings_to_file_text(copy));
  fs::path target = settings_file_path(data_root);
  // Must run before the save, which would otherwise overwrite a file whose contents the user may
  // still want back.
  keep_invalid_file_aside(target, [](std::string_view t) { return settings_from_file_text(t).has_value(); });
  return save_document(target, "settings", text);
}

}  // namespace zs
