#pragma once
// `zs-tool gallery VERB ...`: verbs register themselves from any file with
// ZS_GALLERY_VERB; a handler gets the arguments after "gallery" (the verb
// first) and parses its own options. Shared helpers of the gallery verbs.
#include <cstdio>
#include <expected>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zs/core/json_codec.hpp"
#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/upload_progress.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

struct GalleryVerbRegistrar {
  GalleryVerbRegistrar(const char* verb, Handler handler, const char* usage);
};
#define ZS_GALLERY_VERB(verb, handler, usage) \
  static ::zs::tool::GalleryVerbRegistrar ZS_TOOL_CONCAT(zs_gallery_verb_, __LINE__)(verb, handler, usage)

// The gallery error on stderr as one JSON line (error, kind, variant, status,
// code, waits_ms); returns 1.
int fail_gallery(const GalleryError& e);
// A response as {"status","etag","body","waits_ms"}.
nlohmann::ordered_json response_json(const GalleryResponse& r);
// The client and connection as start-up builds them: the origin from the
// environment, the connection folder under the data root (or the private
// temporary folder), the diagnostics file in it.
std::expected<std::shared_ptr<GalleryHttpClient>, GalleryError> startup_client();
std::expected<std::shared_ptr<GalleryContext>, GalleryError> startup_context();

// Appends each progress record as one JSON line to `path` (nothing without a
// path); `events` must outlive the sink.
GalleryUploadProgressSink event_lines(std::ofstream& events, const std::optional<std::string>& path);

// A JSON argument, or stdin when it is "-"; none when it does not parse.
std::optional<nlohmann::json> json_argument(const std::string& text);

// A value as the command layer answers it, printed as one line.
template <class T>
int print_answer(const T& value) {
  auto text = json::encode_answer(value);
  if (!text) return fail(text.error(), "encode");
  std::printf("%s\n", text->c_str());
  return 0;
}

}  // namespace zs::tool
