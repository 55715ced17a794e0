#include "zs/storage/settings.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "strict_json.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/data_root.hpp"

namespace zs {
namespace {

using storage_json::Node;
using Json = nlohmann::ordered_json;

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Field readers: false when the value has the wrong type.
bool read_f64(const Node& n, double& out) {
  auto v = storage_json::as_f64(n);
  if (!v) return false;
  out = *v;
  return true;
}
bool read_bool(const Node& n, bool& out) {
  if (!n.is_bool()) return false;
  out = n.boolean;
  return true;
}
bool read_text(const Node& n, std::string& out) {
  if (!n.is_string()) return false;
  out = n.string;
  return true;
}
bool read_opt_text(const Node& n, std::optional<std::string>& out) {
  if (n.is_null()) {
    out.reset();
    return true;
  }
  if (!n.is_string()) return false;
  out = n.string;
  return true;
}
bool read_text_list(const Node& n, std::vector<std::string>& out) {
  if (!n.is_array()) return false;
  std::vector<std::string> v;
  for (const auto& item : n.items) {
    if (!item.is_string()) return false;
    v.push_back(item.string);
  }
  out = std::move(v);
  return true;
}
bool read_text_map(const Node& n, std::map<std::string, std::string>& out) {
  if (!n.is_object()) return false;
  std::map<std::string, std::string> m;
  for (const auto& [k, v] : n.members) {
    if (!v.is_string()) return false;
    m[k] = v.string;  // a repeated key keeps the later value
  }
  out = std::move(m);
  return true;
}
// A unit variant: its text, or an object of exactly one known key with null.
template <class E, class FromText>
bool read_variant(const Node& n, E& out, FromText from_text) {
  const std::string* name = nullptr;
  if (n.is_string()) {
    name = &n.string;
  } else if (n.is_object() && n.members.size() == 1 && n.members[0].second.is_null()) {
    name = &n.members[0].first;
  }
  if (!name) return false;
  auto v = from_text(*name);
  if (!v) return false;
  out = *v;
  return true;
}

constexpr std::string_view kSuffixKeys[] = {"originals", "selected", "export", "social"};
constexpr std::string_view kSettingsKeys[] = {
    "lastBrowseFolder", "sidebarWidth", "thumbnailSize", "thumbnailFillSquare", "photoSortOrder",
    "photoSortDescending", "photoZoomMode", "favoriteFolders", "welcomeCompleted", "copyDestination",
    "copyDestinationsByFolder", "suggestFolderStructure", "originalsAutoMode", "originalsDeclinedFolders",
    "workflowSuffixes", "confirmTrashDelete", "confirmPermanentDelete", "theme"};
static_assert(std::size(kSettingsKeys) == kAppSettingsFieldCount);

bool read_suffix_field(size_t index, const Node& n, WorkflowSuffixes& w) {
  switch (index) {
    case 0: return read_text(n, w.originals);
    case 1: return read_text(n, w.selected);
    case 2: return read_text(n, w.export_);
    case 3: return read_text(n, w.social);
  }
  return false;
}

template <size_t N, class ReadField>
bool read_record(const Node& n, const std::string_view (&keys)[N], ReadField read_field) {
  if (n.is_array()) {
    if (n.items.size() > N) return false;
    for (size_t i = 0; i < n.items.size(); ++i)
      if (!read_field(i, n.items[i])) return false;
    return true;
  }
  if (!n.is_object()) return false;
  bool seen[N] = {};
  for (const auto& [k, v] : n.members) {
    for (size_t i = 0; i < N; ++i) {
      if (keys[i] != k) continue;
      if (seen[i]) return false;  // a known key given twice
      seen[i] = true;
      if (!read_field(i, v)) return false;
    }
  }
  return true;
}

bool read_suffixes(const Node& n, WorkflowSuffixes& out) {
  WorkflowSuffixes w = default_workflow_suffixes();
  if (!read_record(n, kSuffixKeys, [&](size_t i, const Node& v) { return read_suffix_field(i, v, w); }))
    return false;
  out = std::move(w);
  return true;
}

bool read_settings_field(size_t index, const Node& n, AppSettings& s) {
  switch (index) {
    case 0: return read_opt_text(n, s.lastBrowseFolder);
    case 1: return read_f64(n, s.sidebarWidth);
    case 2: return read_f64(n, s.thumbnailSize);
    case 3: return read_bool(n, s.thumbnailFillSquare);
    case 4: return read_variant(n, s.photoSortOrder, sort_order_from_text);
    case 5: return read_bool(n, s.photoSortDescending);
    case 6: return read_variant(n, s.photoZoomMode, zoom_mode_from_text);
    case 7: return read_text_list(n, s.favoriteFolders);
    case 8: return read_bool(n, s.welcomeCompleted);
    case 9: return read_opt_text(n, s.copyDestination);
    case 10: return read_text_map(n, s.copyDestinationsByFolder);
    case 11: return read_bool(n, s.suggestFolderStructure);
    case 12: return read_text(n, s.originalsAutoMode);
    case 13: return read_text_list(n, s.originalsDeclinedFolders);
    case 14: return read_suffixes(n, s.workflowSuffixes);
    case 15: return read_bool(n, s.confirmTrashDelete);
    case 16: return read_bool(n, s.confirmPermanentDelete);
    case 17: return read_text(n, s.theme);
  }
  return false;
}

}  // namespace

IoResult<std::string> settings_to_file_text(const AppSettings& s) {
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
  try {
    return j.dump(2);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(io_error(IoErrorKind::invalid_data, "stream did not contain valid UTF-8"));
  }
}

std::optional<AppSettings> settings_from_file_text(std::string_view text) {
  auto root = storage_json::parse_strict(text);
  if (!root) return std::nullopt;
  AppSettings s = default_settings();
  if (!read_record(*root, kSettingsKeys, [&](size_t i, const Node& v) { return read_settings_field(i, v, s); }))
    return std::nullopt;
  return s;
}

AppSettings load_settings(const fs::path& data_root) {
  auto text = read_whole_file(settings_file_path(data_root));
  if (!text) return default_settings();
  auto s = settings_from_file_text(*text);
  if (!s) return default_settings();
  normalize_settings(*s);
  return *s;
}

IoResult<void> save_settings_file(const AppSettings& settings, const fs::path& data_root) {
  AppSettings copy = settings;
  normalize_settings(copy);
  std::error_code ec;
  fs::create_directories(data_root, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  auto text = ZS_TRY(settings_to_file_text(copy));
  fs::path target = settings_file_path(data_root);
  keep_invalid_file_aside(target, [](std::string_view t) { return settings_from_file_text(t).has_value(); });
  return write_file_atomic(target, random_temp_sibling(data_root, "settings"), text);
}

}  // namespace zs
