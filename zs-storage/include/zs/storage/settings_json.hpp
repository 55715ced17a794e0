/*
 * Tables that map the settings types to JSON: two pair enum values with their texts, and two pair
 * each key with a record member and the rule for its absence. They hold constants only and run no
 * code of their own. Adding a setting means adding its member to the record and its entry here at
 * the same position.
 */
#pragma once
// JSON form of the settings record, shared by the `save_settings` argument,
// the settings answers and "settings.json". Every field has a default; the
// array form lists the values in field order and a missing tail keeps them.
#include "zs/core/json_codec.hpp"
#include "zs/storage/settings_record.hpp"

namespace zs::json {

// Texts pair with enumerators by position: SortOrder::dateTaken has the value 1 and names[1] is
// "dateTaken".
template <> struct Enum<SortOrder> {
  static constexpr std::array<std::string_view, 3> names{"name", "dateTaken", "dateModified"};
};
template <> struct Enum<ZoomMode> {
  static constexpr std::array<std::string_view, 4> names{"auto", "pct50", "pct100", "pct200"};
};

template <> struct Record<WorkflowSuffixes> {
  static constexpr std::string_view name = "WorkflowSuffixes";
  static constexpr bool array_form = true;
  // The key stays "export"; the member has an underscore because `export` is a C++ keyword.
  static constexpr auto fields = std::tuple{
      dflt("originals", &WorkflowSuffixes::originals),
      dflt("selected", &WorkflowSuffixes::selected),
      dflt("export", &WorkflowSuffixes::export_),
      dflt("social", &WorkflowSuffixes::social)};
};

template <> struct Record<AppSettings> {
  using S = AppSettings;
  static constexpr std::string_view name = "AppSettings";
  static constexpr bool array_form = true;
  // The 18 entries follow the declared order of AppSettings, which the array form depends on: an
  // entry inserted in the middle would shift each later value of a stored array.
  static constexpr auto fields = std::tuple{
      opt("lastBrowseFolder", &S::lastBrowseFolder),
      dflt("sidebarWidth", &S::sidebarWidth),
      dflt("thumbnailSize", &S::thumbnailSize),
      dflt("thumbnailFillSquare", &S::thumbnailFillSquare),
      dflt("photoSortOrder", &S::photoSortOrder),
      dflt("photoSortDescending", &S::photoSortDescending),
      dflt("photoZoomMode", &S::photoZoomMode),
      dflt("favoriteFolders", &S::favoriteFolders),
      dflt("welcomeCompleted", &S::welcomeCompleted),
      opt("copyDestination", &S::copyDestination),
      dflt("copyDestinationsByFolder", &S::copyDestinationsByFolder),
      dflt("suggestFolderStructure", &S::suggestFolderStructure),
      dflt("originalsAutoMode", &S::originalsAutoMode),
      dflt("originalsDeclinedFolders", &S::originalsDeclinedFolders),
      dflt("workflowSuffixes", &S::workflowSuffixes),
      dflt("confirmTrashDelete", &S::confirmTrashDelete),
      dflt("confirmPermanentDelete", &S::confirmPermanentDelete),
      dflt("theme", &S::theme)};
};

}  // namespace zs::json
