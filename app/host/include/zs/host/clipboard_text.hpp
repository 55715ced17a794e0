#pragma once
// The file lists that file managers put on the clipboard as text:
// x-special/gnome-copied-files ("copy" or "cut", then one URI a line),
// text/uri-list (RFC 2483, CRLF after each URI) and
// application/x-kde-cutselection ("1" for a cut).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

struct ClipboardFileList {
  std::vector<std::string> files;  // local paths, UTF-8
  bool cut = false;
};

// The gnome form; none when its first line is neither "copy" nor "cut".
std::optional<ClipboardFileList> parse_gnome_copied_files(std::string_view text);
// The local files of a URI list in order. Blank and "#" comment lines are
// skipped, and so are URIs of other schemes or hosts and names that are not
// UTF-8 (shown lossily they would name another file).
std::vector<std::string> parse_uri_list(std::string_view text);
// The KDE cut flag: the text starts with "1".
bool kde_cut_selected(std::string_view text);

}  // namespace zs
