/*
 * Defines the texts under which sort orders and zoom modes are stored, the default settings, and
 * the limits that loaded or saved settings are brought into. Texts are read back by searching the
 * writers' own output, so the two directions cannot drift apart.
 */
#include "zs/storage/settings_record.hpp"

#include <algorithm>

namespace zs {

std::string_view to_text(SortOrder value) {
  switch (value) {
    case SortOrder::name: return "name";
    case SortOrder::dateTaken: return "dateTaken";
    case SortOrder::dateModified: return "dateModified";
  }
  // Reached only by a number cast to the enum that matches no member.
  return "name";
}

std::string_view to_text(ZoomMode value) {
  switch (value) {
    case ZoomMode::auto_: return "auto";
    case ZoomMode::pct50: return "pct50";
    case ZoomMode::pct100: return "pct100";
    case ZoomMode::pct200: return "pct200";
  }
  return "auto";
}

// The match is exact, including case: "datetaken" gives nullopt. A new enum member must be added
// to this list too, or its text could be written but not read.
std::optional<SortOrder> sort_order_from_text(std::string_view text) {
  for (auto v : {SortOrder::name, SortOrder::dateTaken, SortOrder::dateModified})
    if (to_text(v) == text) return v;
  return std::nullopt;
}

std::optional<ZoomMode> zoom_mode_from_text(std::string_view text) {
  for (auto v : {ZoomMode::auto_, ZoomMode::pct50, ZoomMode::pct100, ZoomMode::pct200})
    if (to_text(v) == text) return v;
  return std::nullopt;
}

AppSettings default_settings() { return AppSettings{}; }
WorkflowSuffixes default_workflow_suffixes() { return WorkflowSuffixes{}; }

// Repairs values instead of rejecting them: a sidebar width of 100 becomes 170 and 900 becomes
// 560. A NaN also becomes 170, because the inner max keeps its first argument when the comparison
// is false. Unknown texts fall back to "dark" and "ask".
void normalize_settings(AppSettings& s) {
  s.sidebarWidth = std::min(560.0, std::max(170.0, s.sidebarWidth));
  s.thumbnailSize = std::min(360.0, std::max(48.0, s.thumbnailSize));
  if (s.theme != "system" && s.theme != "light" && s.theme != "dark") s.theme = "dark";
  if (s.originalsAutoMode != "keep" && s.originalsAutoMode != "move" && s.originalsAutoMode != "ask")
    s.originalsAutoMode = "ask";
}

}  // namespace zs
