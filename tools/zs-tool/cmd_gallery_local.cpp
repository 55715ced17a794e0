// The local half of a gallery delivery: the archive writer (`zs-tool zip`) and
// the preparation utilities (`credits-exif`, `sibling-jpeg`).
#include <filesystem>

#include "zs/core/json_codec.hpp"
#include "zs/gallery/gallery_ids.hpp"
#include "zs/gallery/gallery_prepare.hpp"
#include "zs/gallery/zip_writer.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/gallery_prep.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

Json packed_zip_json(const PackedZipArchive& a) {
  // Created as an array so that an archive without entries prints [] and not null.
  Json entries = Json::array();
  for (const auto& e : a.entries)
    entries.push_back(Json{{"key", e.key},
                           {"name", e.name},
                           {"sha256", e.sha256},
                           {"size", e.size},
                           {"data_offset", e.data_offset},
                           {"header_offset", e.header_offset},
                           {"crc32", e.crc32},
                           {"dos_time", e.dos_time},
                           {"dos_date", e.dos_date}});
  return Json{{"path", a.path.string()}, {"sha256", a.sha256}, {"entries", entries}, {"size", a.size}};
}

// zip [--fixed-time] OUT name=path...  (an argument without "=" is a path named by its file name;
// @LIST reads one name=path per line, for archives of many entries)
int cmd_zip(const Args& args) {
  // Unlike the gallery verbs, the command word is not among the positionals here: positional 0 is
  // OUT and the entries start at 1.
  auto p = parse_args(args, {});
  if (p.positional.empty()) return usage_error("zip [--fixed-time] OUT name=path... | @LIST");
  std::vector<ZipSourceEntry> entries;
  auto add = [&](const std::string& spec) {
    // Splits at the first "=", so "a=b=c" is the name "a" with the path "b=c". A path that itself
    // contains "=" therefore has to be given with a name in front.
    auto eq = spec.find('=');
    ZipSourceEntry e;
    if (eq == std::string::npos) {
      e.source = spec;
      e.name = fs::path(spec).filename().string();
    } else {
      e.name = spec.substr(0, eq);
      e.source = spec.substr(eq + 1);
    }
    // The key is the number of entries already added, so the first is "0" and the next "1". It
    // stays unique even when two entries share a name, and it runs on across lists and plain
    // arguments.
    e.key = std::to_string(entries.size());
    entries.push_back(std::move(e));
  };
  for (size_t i = 1; i < p.positional.size(); ++i) {
    const std::string& a = p.positional[i];
    // A leading "@" always means a list. A file whose own name starts that way can be given as
    // name=@file, since only the first character is tested. Lines inside a list go straight to
    // add, so lists do not nest.
    if (a.starts_with("@")) {
      FILE* f = std::fopen(a.c_str() + 1, "r");
      if (!f) return usage_error("cannot read " + a.substr(1));
      char* line = nullptr;
      size_t cap = 0;
      ssize_t n;
      // getline allocates and grows one buffer that serves all lines, and returns -1 at the end.
      // Each line is copied into a string before the next read overwrites it.
      while ((n = ::getline(&line, &cap, f)) > 0) {
        std::string s(line, static_cast<size_t>(n));
        // The last line may lack its newline, so it is removed only when present. Blank lines are
        // then skipped and take no key.
        if (!s.empty() && s.back() == '\n') s.pop_back();
        if (!s.empty()) add(s);
      }
      // The buffer belongs to this function, so it is freed once after the loop. It may still be
      // null if nothing was read, which free accepts.
      std::free(line);
      std::fclose(f);
    } else {
      add(a);
    }
  }
  std::optional<DosDateTime> fixed;
  // Gives the writer a constant time, so that the timestamps do not vary between runs.
  if (p.has_flag("fixed-time")) fixed = kPreviewsZipTime;
  auto packed = write_zip_archive(p.positional[0], entries, nullptr, fixed);
  if (!packed) return fail(packed.error());
  // The JSON is built in full and cut down afterwards: 1000 entries are still listed, 1001 are
  // not. Path, digest and size remain in either case.
  Json j = packed_zip_json(*packed);
  // Many entries: the summary only.
  if (packed->entries.size() > 1000) j.erase("entries");
  return print_json(j);
}

// Gives two lowercase digits for each byte, high half first: 0x0a becomes "0a" through indexes 0
// and 10, and the bytes 0a ff become "0a ff". The space goes before each byte but the first, so
// none trails.
std::string spaced_hex(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Json optional_text(const std::optional<std::string>& t) { return t ? Json(*t) : Json(nullptr); }

// credits-exif [--from PHOTO] [--artist A] [--copyright C] [--embed JPEG OUT]
int cmd_credits_exif(const Args& args) {
  auto p = parse_args(args, {"from", "artist", "copyright", "embed"});
  PhotoCredits c;
  if (auto from = p.option("from")) c = read_photo_credits(*from);
  if (auto a = p.option("artist")) c.artist = *a;
  if (auto a = p.option("copyright")) c.copyright = *a;
  auto block = build_credits_exif(c.artist, c.copyright);
  if (auto jpeg = p.option("embed")) {
    // The JPEG is the value of --embed, which leaves OUT as the one positional.
    if (p.positional.size() != 1) return usage_error("--embed JPEG OUT");
    auto bytes = read_file_bytes(*jpeg);
    if (!bytes) return fail(bytes.error());
    std::span<const uint8_t> in(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    // Stays empty when there are no credits to encode, and the output file is written all the
    // same. The span only views block, and `in` only views bytes, so both must live until the
    // embedding is done.
    std::optional<ByteSpan> exif;
    if (block) exif = ByteSpan(*block);
    auto out = embed_jpeg_exif_icc(in, std::nullopt, exif);
    auto written = write_prepared_file(p.positional[0], out);
    if (!written) return fail_imaging(written.error());
  }
  return print_json(Json{{"artist", optional_text(c.artist)},
                         {"copyright", optional_text(c.copyright)},
                         {"exif", block ? Json(spaced_hex(*block)) : Json(nullptr)},
                         {"length", block ? block->size() : 0}});
}

// sibling-jpeg RAW...: each RAW's sibling through one cache, and how many folders it listed.
int cmd_sibling_jpeg(const Args& args) {
  // The arguments are used as they come, without parse_args, so each one counts as a path. The
  // check also makes args.front() below valid.
  if (args.empty()) return usage_error("sibling-jpeg RAW...");
  SiblingJpegCache cache;
  Json found = Json::array();
  for (const auto& raw : args) {
    auto s = find_sibling_jpeg_cached(cache, raw);
    // Adds one element per argument, null when no sibling is found, so the results line up with
    // the arguments by position.
    found.push_back(s ? Json(s->string()) : Json(nullptr));
  }
  // Looks up the first RAW again without the cache, so the output shows the cached and the direct
  // answer side by side.
  auto uncached = find_sibling_jpeg(args.front());
  return print_json(Json{{"siblings", found},
                         {"uncached_first", uncached ? Json(uncached->string()) : Json(nullptr)},
                         {"listings", cache.listings.load()}});
}

Json optional_int(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// Flattens one prepared photo for printing, in the order written here. Paths are turned into
// strings, and a missing captured_at prints as null.
Json prepared_json(const PreparedPhoto& p) {
  return Json{{"client_asset_id", p.client_asset_id},
              {"captured_at", optional_int(p.captured_at)},
              {"source_path", p.source_path.string()},
              {"display_filename", p.display_filename},
              {"master_path", p.master_path.string()},
              {"master_filename", p.master_filename},
              {"master_sha256", p.master_sha256},
              {"master_byte_size", p.master_byte_size},
              {"mime_type", std::string(p.mime_type)},
              {"width_px", p.width_px},
              {"height_px", p.height_px},
              {"preview_path", p.preview_path.string()},
              {"preview_filename", p.preview_filename},
              {"preview_sha256", p.preview_sha256},
              {"preview_byte_size", p.preview_byte_size},
              {"preview_width_px", p.preview_width_px},
              {"preview_height_px", p.preview_height_px}};
}

// prepare --draft-id D --work DIR [--order] [--events FILE] PATHS...
// The gallery run (threads, events as JSON lines in FILE), or with --order the
// order draft's form of each photo (no preview, quality 94) one after another.
int cmd_prepare(const Args& args) {
  auto p = parse_args(args, {"draft-id", "work", "events"});
  auto draft = p.option("draft-id");
  auto work = p.option("work");
  if (!draft || !work) return usage_error("prepare --draft-id D --work DIR [--order] [--events FILE] PATHS...");
  Json photos = Json::array();
  // Correct as it stands for --order, which works through the photos one by one; the other branch
  // replaces it.
  unsigned threads = 1;
  if (p.has_flag("order")) {
    SiblingJpegCache cache;
    for (size_t i = 0; i < p.positional.size(); ++i) {
      // The index goes into the asset id along with the draft and the path, so the order of PATHS
      // matters. The first failure ends the command, and photos already prepared are not printed.
      auto r = prepare_gallery_photo(p.positional[i], client_asset_id(*draft, p.positional[i], i), *work, &cache, false,
                                     kOrderMasterQuality);
      if (!r) return fail_imaging(r.error());
      photos.push_back(prepared_json(*r));
    }
  } else {
    FILE* events = nullptr;
    if (auto f = p.option("events")) {
      // Opened before any work starts, so an unwritable path is reported first. Mode "w" empties a
      // file left from an earlier run.
      events = std::fopen(f->c_str(), "w");
      if (!events) return usage_error("cannot write " + *f);
    }
    // This command sets neither flag; they are here because UploadControl needs them, and they
    // must outlive the run.
    std::atomic<bool> pause{false}, cancel{false};
    UploadControl control{pause, cancel};
    GalleryUploadProgress progress;
    progress.totalPhotos = p.positional.size();
    // Without --events the sink does nothing. Otherwise each event becomes one line of JSON,
    // flushed at once so that a reader following the file sees progress as it happens. An event
    // that cannot be encoded is written with a null payload, which keeps the line valid JSON.
    GalleryUploadProgressSink sink = [&](const GalleryUploadProgress& pr) {
      if (!events) return;
      auto text = json::encode_answer(pr);
      std::fprintf(events, "{\"event\":\"%s\",\"payload\":%s}\n", kGalleryUploadProgressEvent, text.value_or("null").c_str());
      std::fflush(events);
    };
    // Computed only for the report: the run below is not handed this number. It is what the helper
    // answers for this many photos, not a count of threads observed.
    threads = gallery_prep_worker_count(p.positional.size());
    auto r = prepare_gallery_files(*draft, p.positional, *work, control, progress, sink);
    // Closed before the result is tested, so that a failed run closes the file too. The sink uses
    // this handle, so the close must not move ahead of the run.
    if (events) std::fclose(events);
    if (!r) return fail(r.error().to_string(), "gallery", 0);
    for (const auto& ph : *r) photos.push_back(prepared_json(ph));
  }
  return print_json(Json{{"photos", photos}, {"threads", threads}, {"decodes", prepare_decode_count()}});
}

// gallery-ids asset DRAFT PATH POSITION | archive KIND DRAFT SHA256
int cmd_gallery_ids(const Args& args) {
  // Works on the raw arguments, with the form's name at index 0. A known form with the wrong
  // number of arguments matches no branch and ends in the usage error.
  if (args.size() == 4 && args[0] == "asset") {
    uint64_t pos = std::stoull(args[3]);
    return print_json(Json(client_asset_id(args[1], args[2], pos)));
  }
  if (args.size() == 4 && args[0] == "archive") return print_json(Json(client_archive_id(args[1], args[2], args[3])));
  if (args.size() == 2 && args[0] == "path-key") return print_json(Json(windows_path_key(args[1])));
  return usage_error("gallery-ids asset DRAFT PATH POSITION | archive KIND DRAFT SHA256 | path-key PATH");
}

// sha256-file FILES...: each file's digest and size as the preparation takes them.
int cmd_sha256_file(const Args& args) {
  Json out = Json::array();
  for (const auto& f : args) {
    // The first file that cannot be hashed ends the command, and the digests gathered so far are
    // not printed. With no arguments the output is an empty array.
    auto d = sha256_file(f);
    if (!d) return fail(d.error());
    out.push_back(Json{{"path", f}, {"sha256", d->sha256}, {"size", d->size}});
  }
  return print_json(out);
}

}  // namespace

// These rows make the commands above reachable by name. The help text is a separate copy of the
// usage strings in the functions, so keep the two in step.
ZS_TOOL_COMMAND("sha256-file", cmd_sha256_file, "sha256-file FILES...: SHA-256 and size of each file");
ZS_TOOL_COMMAND("prepare", cmd_prepare,
                "prepare --draft-id D --work DIR [--order] [--events FILE] PATHS...: prepared photos (PreparedPhoto list)");
ZS_TOOL_COMMAND("gallery-ids", cmd_gallery_ids,
                "gallery-ids asset DRAFT PATH POSITION | archive KIND DRAFT SHA256 | path-key PATH: client ids");
ZS_TOOL_COMMAND("credits-exif", cmd_credits_exif,
                "credits-exif [--from PHOTO] [--artist A] [--copyright C] [--embed JPEG OUT]: the credits EXIF block");
ZS_TOOL_COMMAND("sibling-jpeg", cmd_sibling_jpeg, "sibling-jpeg RAW...: sibling JPEGs through one cache");
ZS_TOOL_COMMAND("zip", cmd_zip, "zip [--fixed-time] OUT name=path... | @LIST: a stored archive (PackedZipArchive)");

}  // namespace zs::tool
