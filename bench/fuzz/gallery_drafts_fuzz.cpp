// Fuzz target for the readers of "draft.json" and "publication.json": any
// bytes; an accepted record written in its file form reads back equal, and so
// does its array form.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/saved_drafts.hpp"

using zs::fuzz::check;

namespace {

// The values of the file form's object, in field order, as one array.
std::string array_form(const std::string& file_text) {
  auto doc = nlohmann::ordered_json::parse(file_text);
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (auto& [key, value] : doc.items()) values.push_back(value);
  return values.dump();
}

template <class R, class Parse, class Write>
void round_trip(std::string_view bytes, Parse parse, Write write) {
  auto r = parse(bytes);
  if (!r) return;
  std::string file = write(*r);
  auto again = parse(file);
  check(again && *again == *r, "the file form reads back equal");
  auto positional = parse(array_form(file));
  check(positional && *positional == *r, "the array form reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  round_trip<zs::SavedGalleryDraft>(bytes, zs::parse_saved_gallery_draft, zs::saved_gallery_draft_file_text);
  round_trip<zs::SavedPublicationState>(bytes, zs::parse_publication_state, zs::publication_state_file_text);
  return 0;
}
