// Fuzz target for the clipboard's file lists: the CF_HDROP block reader and
// drop effect over the bytes, then the bytes as the desktop's text forms
// (gnome-copied-files, uri-list, the KDE cut flag), whose files must travel
// through a block and back unchanged.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "zs/host/clipboard_text.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"

using zs::fuzz::check;

namespace {
void through_a_block(const std::vector<std::string>& files, size_t size) {
  size_t bytes = 0;
  for (const auto& f : files) {
    check(!f.empty() && f[0] == '/' && f.find('\0') == std::string::npos, "a local absolute path");
    bytes += f.size();
  }
  check(bytes <= size, "the paths come from the text");
  check(zs::read_dropfiles(zs::build_dropfiles(files)) == files, "the block carries the list unchanged");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto block = std::as_bytes(std::span(data, size));
  size_t bytes = 0;
  for (const auto& name : zs::read_dropfiles(block)) {
    check(!name.empty(), "no empty names");
    bytes += name.size();
  }
  // UTF-16 units become at most 3 bytes each; 8-bit names keep their bytes.
  check(bytes <= size / 2 * 3 + size % 2, "the names come from the block");
  (void)zs::drop_effect_is_move(block);

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto gnome = zs::parse_gnome_copied_files(text)) through_a_block(gnome->files, size);
  through_a_block(zs::parse_uri_list(text), size);
  (void)zs::kde_cut_selected(text);
  return 0;
}
