#pragma once
// The file name under which the service stores a photo: its display name made
// safe and unique within the gallery.
#include <set>
#include <string>
#include <string_view>

namespace zs {

// Names already used in a gallery, compared ignoring case (full Unicode lower
// case): the ZIP archives of an upload refuse names that differ only in case.
struct UploadNameSet {
  std::set<std::string> keys;
  void insert(std::string_view name);
  bool contains(std::string_view name) const;
};

inline constexpr size_t kUploadNameMaxBytes = 240;
inline constexpr size_t kUploadExtensionMaxBytes = 24;

// Control characters, "/", "\\" and DEL dropped; white space, then dots,
// trimmed; "photo.jpg" when nothing is left; the extension part cut to 24
// bytes and the name to 240 at character boundaries; "_2", "_3", ... before
// the extension until the name is not in `used`. The name is added to `used`.
std::string unique_upload_filename(std::string_view display_name, UploadNameSet& used);

}  // namespace zs
