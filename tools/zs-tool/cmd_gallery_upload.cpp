// `zs-tool gallery upload-object ID FILE SIZE [--part-size N] [--max-sign N]
// [--events FILE] [--device]`: one storage object sent on the start-up
// connection, with the upload hosts and part size of the service's
// capabilities; each progress event is one JSON line of the events file. It
// prints the bytes reported, the ranges hashed and the time spent hashing.
// `zs-tool gallery verify GALLERY [--events FILE] [--device]`: the wait for
// the service's checks, its progress events written the same way.
#include <fstream>

#include "gallery_verbs.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/object_upload.hpp"
#include "zs/gallery/verification.hpp"

namespace zs::tool {

GalleryUploadProgressSink event_lines(std::ofstream& events, const std::optional<std::string>& path) {
  if (path) events.open(*path, std::ios::app);
  return [&events](const GalleryUploadProgress& r) {
    if (!events.is_open()) return;
    json::Writer w(512, 0);
    json::encode(w, r);
    events << w.take() << "\n" << std::flush;
  };
}

namespace {

std::optional<uint64_t> number(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    size_t used = 0;
    uint64_t v = std::stoull(*text, &used);
    if (used != text->size()) return std::nullopt;
    return v;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int verb_upload_object(const Args& a) {
  const char* usage = "usage: gallery upload-object ID FILE SIZE [--part-size N] [--max-sign N] [--events FILE] [--device]";
  auto p = parse_args(a, {"part-size", "max-sign", "events"});
  if (p.positional.size() != 4) return usage_error(usage);
  auto size = number(p.positional[3]);
  if (!size) return usage_error(usage);
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  bool device = p.has_flag("device");
  auto answer = call_gallery_api(**ctx, "GET", "/capabilities", std::nullopt, std::nullopt, std::nullopt, device);
  if (!answer) return fail_gallery(answer.error());
  auto caps = fetch_server_capabilities(answer->body);
  if (!caps) return fail_gallery(caps.error());
  uint64_t part_size = p.option("part-size") ? number(p.option("part-size")).value_or(0) : caps->part_size_bytes;
  uint64_t max_sign = p.option("max-sign") ? number(p.option("max-sign")).value_or(0) : caps->max_signed_parts_per_request;
  if (part_size == 0 || max_sign == 0) return usage_error(usage);

  std::ofstream events;
  auto emit = event_lines(events, p.option("events"));
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress record;
  record.stage = "uploading_originals";
  uint64_t total = 0;
  UploadProgressSink sink;
  sink.record = &record;
  sink.run_total = &total;
  sink.pause = &pause;
  sink.refresh_paused = true;
  sink.emit = emit;
  auto r = upload_storage_object(**ctx, p.positional[1], p.positional[2], *size, part_size, max_sign, caps->upload_hosts,
                                 device, control, sink);
  if (!r) return fail_gallery(r.error());
  return print_json({{"uploaded", true},
                     {"originalsUploadedBytes", record.originalsUploadedBytes},
                     {"hashedRanges", hashed_range_count()},
                     {"hashMs", static_cast<double>(hashing_nanos() / 1000) / 1000.0}});
}

int verb_verify(const Args& a) {
  auto p = parse_args(a, {"events"});
  if (p.positional.size() != 2) return usage_error("usage: gallery verify GALLERY [--events FILE] [--device]");
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  std::ofstream events;
  auto emit = event_lines(events, p.option("events"));
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress record;
  auto r = await_gallery_verification(**ctx, p.positional[1], p.has_flag("device"), control, record, emit);
  if (!r) return fail_gallery(r.error());
  return print_json({{"ready", true}, {"message", record.message}});
}

}  // namespace

ZS_GALLERY_VERB("verify", verb_verify, "verify GALLERY [--events FILE] [--device]");
ZS_GALLERY_VERB("upload-object", verb_upload_object,
                "upload-object ID FILE SIZE [--part-size N] [--max-sign N] [--events FILE] [--device]");

}  // namespace zs::tool
