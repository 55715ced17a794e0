// Fuzz target for the preview search over a file (the quick head reads sized by the
// directories, the candidate walk, the held reads and the byte scan): the bytes as
// one file, searched in both modes, the answer a complete stream copied from it.
#include <algorithm>

#include "fuzz_file.hpp"
#include "zs/core/embedded.hpp"
#include "zs/core/preview.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& path = zs::fuzz::write_input(data, size);
  for (auto mode : {zs::PreviewMode::thumbnail, zs::PreviewMode::full}) {
    auto found = zs::extract_embedded_preview(path, mode);
    if (!found || !*found) continue;
    const zs::EmbeddedPreview& e = **found;
    check(e.width != 0 && e.height != 0 && e.orientation <= 8, "answer size and orientation");
    auto probe = zs::probe_jpeg(e.jpeg);
    check(probe && probe->end == e.jpeg.size(), "answer probes to its own end");
    check(std::search(data, data + size, e.jpeg.begin(), e.jpeg.end()) != data + size, "copy of input bytes");
  }
  return 0;
}
