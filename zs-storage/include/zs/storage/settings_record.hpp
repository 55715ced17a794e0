#pragma once
// The application settings record ("settings.json"), its defaults and its
// normalisation. Field names are the JSON keys.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

enum class SortOrder { name, dateTaken, dateModified };
enum class ZoomMode { auto_, pct50, pct100, pct200 };

// "name", "dateTaken", "dateModified" / "auto", "pct50", "pct100", "pct200".
std::string_view to_text(SortOrder value);
std::string_view to_text(ZoomMode value);
std::optional<SortOrder> sort_order_from_text(std::string_view text);
std::optional<ZoomMode> zoom_mode_from_text(std::string_view text);

struct WorkflowSuffixes {
  std::string originals = "Originals";
  std::string selected = "Selected";
  std::string export_ = "Export";  // JSON key "export"
  std::string social = "Social";
  friend bool operator==(const WorkflowSuffixes&, const WorkflowSuffixes&) = default;
};

struct AppSettings {
  std::optional<std::string> lastBrowseFolder;
  double sidebarWidth = 265.0;
  double thumbnailSize = 180.0;
  bool thumbnailFillSquare = true;
  SortOrder photoSortOrder = SortOrder::name;
  bool photoSortDescending = false;
  ZoomMode photoZoomMode = ZoomMode::auto_;
  std::vector<std::string> favoriteFolders;
  bool welcomeCompleted = false;
  std::optional<std::string> copyDestination;
  // Keyed by folder path key; std::string order is byte order of the UTF-8 text.
  std::map<std::string, std::string> copyDestinationsByFolder;
  bool suggestFolderStructure = true;
  std::string originalsAutoMode = "ask";
  std::vector<std::string> originalsDeclinedFolders;
  WorkflowSuffixes workflowSuffixes;
  bool confirmTrashDelete = true;
  bool confirmPermanentDelete = true;
  std::string theme = "dark";
  friend bool operator==(const AppSettings&, const AppSettings&) = default;
};

// Number of fields, in declared order (also the array form's length).
inline constexpr size_t kAppSettingsFieldCount = 18;
inline constexpr size_t kWorkflowSuffixesFieldCount = 4;

AppSettings default_settings();
WorkflowSuffixes default_workflow_suffixes();
// Clamps the two sizes, and resets an unknown theme to "dark" and an unknown
// originalsAutoMode to "ask". Nothing else is touched.
void normalize_settings(AppSettings& settings);

}  // namespace zs
