// Fuzz target for the names of the gallery archives: a list of display names
// (one a line) made into upload names, which must all pass the archive
// writer's name check and stay distinct ignoring case; and every raw name is
// either accepted or refused with one of the writer's own texts.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/core/path_key.hpp"
#include "zs/gallery/upload_names.hpp"
#include "zs/gallery/zip_writer.hpp"

using zs::fuzz::check;

namespace {
bool known_refusal(const std::string& text, std::string_view name) {
  const std::string n(name);
  return text == "ZIP entry filename cannot be empty, '.', or '..'" ||
         text == "ZIP entry filename exceeds 240 bytes: " + n ||
         text == "ZIP entry filename contains forbidden path syntax: " + n ||
         text == "ZIP entry filename contains control bytes: " + n;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  zs::UploadNameSet used;
  std::set<std::string> seen;
  size_t lines = 0;
  while (lines++ < 4096) {
    size_t nl = all.find('\n');
    std::string_view raw = all.substr(0, nl);
    auto raw_check = zs::check_zip_entry_name(raw);
    check(raw_check || (raw_check.error().kind == zs::IoErrorKind::invalid_input &&
                        known_refusal(raw_check.error().to_string(), raw)),
          "a refused name gets one of the writer's texts");
    std::string name = zs::unique_upload_filename(raw, used);
    check(zs::check_zip_entry_name(name).has_value(), "an upload name passes the archive's name check");
    check(seen.insert(zs::unicode_lower(name)).second, "upload names differ ignoring case");
    if (nl == std::string_view::npos) break;
    all.remove_prefix(nl + 1);
  }
  return 0;
}
