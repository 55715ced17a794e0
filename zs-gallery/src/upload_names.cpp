/*
 * Turns a display name into an upload file name that fits a byte limit and does not clash,
 * ignoring case, with names already handed out. unique_upload_filename cleans the name, shortens
 * stem and extension separately, then numbers it until UploadNameSet has no match. Each result
 * joins the set, so one set must serve all names that have to differ.
 */
#include "zs/gallery/upload_names.hpp"

#include "zs/core/path_key.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

// The longest prefix of at most `max` bytes that ends between two UTF-8 characters.
std::string_view cut_at_boundary(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  // s[n] is the first byte cut off; while it continues a character, n steps back, so "aé" cut to 2
  // bytes becomes "a".
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string_view trim_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return s;
}

}  // namespace

void UploadNameSet::insert(std::string_view name) { keys.insert(unicode_lower(name)); }
bool UploadNameSet::contains(std::string_view name) const { return keys.contains(unicode_lower(name)); }

std::string unique_upload_filename(std::string_view display_name, UploadNameSet& used) {
  std::string cleaned;
  cleaned.reserve(display_name.size());
  for (char c : display_name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '/' || c == '\\') continue;
    cleaned.push_back(c);
  }
  std::string_view name = trim_dots(text::trim_unicode_space(cleaned));
  if (name.empty()) name = "photo.jpg";
  size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  std::string ext;
  if (dot != std::string_view::npos) ext = cut_at_boundary(name.substr(dot), kUploadExtensionMaxBytes);
  std::string_view base = cut_at_boundary(stem, kUploadNameMaxBytes - ext.size());
  std::string candidate = std::string(base) + ext;
  // With a.jpg and a_2.jpg taken, the result is a_3.jpg. Each try starts from base, so suffixes do
  // not pile up.
  for (uint64_t n = 2; used.contains(candidate); ++n) {
    std::string suffix = "_" + std::to_string(n) + ext;
    candidate = std::string(cut_at_boundary(base, kUploadNameMaxBytes - suffix.size())) + suffix;
  }
  used.insert(candidate);
  return candidate;
}

}  // namespace zs
