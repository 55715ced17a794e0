/*
 * Fixed default strings: locale "en", category "other" and access mode "link".
 */
#include "zs/gallery/gallery_records.hpp"

namespace zs {

std::string_view default_draft_locale() { return "en"; }
std::string_view default_draft_category() { return "other"; }
std::string_view default_access_mode() { return "link"; }

}  // namespace zs
