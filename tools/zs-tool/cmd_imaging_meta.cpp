// zs-tool subcommands for colour management, EXIF reading/writing and embedding.

#include <fstream>
#include <iterator>
#include <sstream>

#include "zs/imaging/embed.hpp"
#include "zs/imaging/exif_export.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/core/digest.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using ojson = nlohmann::ordered_json;

// Nullopt means the file could not be opened; an empty file gives an empty vector. Binary mode
// matters on Windows, where text mode would alter line ends and stop at a Ctrl-Z byte inside a
// profile or image.
std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces what the file held. If the open fails, the stream is already in a failed state, the
// write does nothing and the result is false, so one test at the end covers both steps.
bool write_file(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

std::string sha256_hex(std::span<const uint8_t> b) {
  return sha256_hex_bytes(std::span<const uint8_t>(b));
}

// Two upper-case digits per byte, high half first: 0xA7 gives 10 for c >> 4 and 7 for c & 15,
// hence "A7". There are no separators, so the text is twice as long as the data.
std::string hex_of(std::span<const uint8_t> b) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (uint8_t c : b) {
    s.push_back(hex[c >> 4]);
    s.push_back(hex[c & 15]);
  }
  return s;
}

// Names must match exactly, including case: "sRGB" is unknown, "srgb" is not. The callers turn
// nullopt into a usage error.
std::optional<TargetColorSpace> parse_space(std::string_view s) {
  if (s == "srgb") return TargetColorSpace::srgb;
  if (s == "adobeRgb") return TargetColorSpace::adobeRgb;
  if (s == "displayP3") return TargetColorSpace::displayP3;
  if (s == "proPhotoRgb") return TargetColorSpace::proPhotoRgb;
  return std::nullopt;
}

// Keeps a key in the output with null when there is no value, so absent differs visibly from 0 or
// an empty text.
template <class T>
ojson opt(const std::optional<T>& v) {
  return v ? ojson(*v) : ojson(nullptr);
}

// Every key is written for every photo, whatever the photo holds, so the output of two photos can
// be compared key by key.
ojson metadata_json(const PhotoMetadata& m) {
  ojson j;
  j["capture_ms"] = opt(m.capture_ms);
  j["capture_utc_secs"] = opt(m.capture_utc_secs);
  j["make"] = opt(m.make);
  j["model"] = opt(m.model);
  j["body_serial"] = opt(m.body_serial);
  j["lens_model"] = opt(m.lens_model);
  j["exposure_time"] = opt(m.exposure_time);
  j["f_number"] = opt(m.f_number);
  j["iso"] = opt(m.iso);
  j["focal_length"] = opt(m.focal_length);
  j["exposure_bias"] = opt(m.exposure_bias);
  j["capture_time_text"] = opt(m.capture_time_text);
  j["utc_offset"] = opt(m.utc_offset);
  j["color_space"] = opt(m.color_space);
  j["bits_per_sample"] = opt(m.bits_per_sample);
  return j;
}

// ---- ExportExifFields <-> JSON (rationals as [num, den]) ----

ojson rat(const std::optional<ExifRational>& r) { return r ? ojson::array({r->num, r->den}) : ojson(nullptr); }
// Signed counterpart of rat, for values that can be negative. The pair is written as stored,
// without dividing or reducing, so -2/6 prints as [-2,6].
ojson srat(const std::optional<ExifSRational>& r) { return r ? ojson::array({r->num, r->den}) : ojson(nullptr); }
// Three rationals in a row, as EXIF stores GPS positions and times: 52 degrees 30 minutes prints
// as [[52,1],[30,1],[0,1]].
ojson rat3(const std::optional<ExifRational3>& r) {
  if (!r) return nullptr;
  ojson a = ojson::array();
  for (const auto& x : *r) a.push_back(ojson::array({x.num, x.den}));
  return a;
}

// The one list of plain text fields, expanded by both export_json and export_from_json. A text
// field added here is written and read without further change; the other fields are spelled out in
// both functions and have to be added to each.
#define ZS_EXPORT_TEXT_FIELDS(X)                                                                             \
  X(make) X(model) X(software) X(artist) X(copyright) X(image_description) X(date_time) X(date_time_original) \
  X(date_time_digitized) X(offset_time_original) X(sub_sec_time_original) X(body_serial_number) X(lens_model) \
  X(lens_serial_number)

// Writes the record under the keys that export_from_json reads, so what export-exif prints can be
// given to exif-block or to embed --record. Absent fields print as null, which the reader takes as
// absent again.
ojson export_json(const ExportExifFields& f) {
  ojson j;
// #m makes the member's name the JSON key: X(make) becomes j["make"] = opt(f.make). Renaming a
// member therefore renames its key in both directions.
#define X(m) j[#m] = opt(f.m);
  ZS_EXPORT_TEXT_FIELDS(X)
#undef X
  j["exposure_time"] = rat(f.exposure_time);
  j["f_number"] = rat(f.f_number);
  j["photographic_sensitivity"] = opt(f.photographic_sensitivity);
  j["recommended_exposure_index"] = opt(f.recommended_exposure_index);
  j["exposure_bias_value"] = srat(f.exposure_bias_value);
  j["focal_length"] = rat(f.focal_length);
  j["focal_length_in_35mm_film"] = opt(f.focal_length_in_35mm_film);
  j["flash"] = opt(f.flash);
  j["metering_mode"] = opt(f.metering_mode);
  j["white_balance"] = opt(f.white_balance);
  j["color_space"] = opt(f.color_space);
  j["pixel_x_dimension"] = opt(f.pixel_x_dimension);
  j["pixel_y_dimension"] = opt(f.pixel_y_dimension);
  j["gps_latitude_ref"] = opt(f.gps_latitude_ref);
  j["gps_latitude"] = rat3(f.gps_latitude);
  j["gps_longitude_ref"] = opt(f.gps_longitude_ref);
  j["gps_longitude"] = rat3(f.gps_longitude);
  j["gps_altitude_ref"] = opt(f.gps_altitude_ref);
  j["gps_altitude"] = rat(f.gps_altitude);
  j["gps_time_stamp"] = rat3(f.gps_time_stamp);
  j["gps_date_stamp"] = opt(f.gps_date_stamp);
  return j;
}

// Leaves out untouched when the key is missing or holds something other than a number, null
// included, so a field stays absent unless it is really given.
template <class T>
void get_num(const nlohmann::json& j, const char* k, std::optional<T>& out) {
  if (j.contains(k) && j[k].is_number()) out = j[k].get<T>();
}
void get_rat(const nlohmann::json& j, const char* k, std::optional<ExifRational>& out) {
  if (j.contains(k) && j[k].is_array() && j[k].size() == 2) out = ExifRational{j[k][0].get<uint32_t>(), j[k][1].get<uint32_t>()};
}
// Same shape as get_rat, but read as signed values, so [-1,3] keeps its sign.
void get_srat(const nlohmann::json& j, const char* k, std::optional<ExifSRational>& out) {
  if (j.contains(k) && j[k].is_array() && j[k].size() == 2) out = ExifSRational{j[k][0].get<int32_t>(), j[k][1].get<int32_t>()};
}
// Requires exactly three pairs. The value is built in a local and assigned once complete, so out
// is not left half filled.
void get_rat3(const nlohmann::json& j, const char* k, std::optional<ExifRational3>& out) {
  if (!j.contains(k) || !j[k].is_array() || j[k].size() != 3) return;
  ExifRational3 r;
  for (int i = 0; i < 3; ++i) r[i] = {j[k][i][0].get<uint32_t>(), j[k][i][1].get<uint32_t>()};
  out = r;
}

// Reverse of export_json. A key that is unknown, or whose value is not of the expected kind, is
// passed over, so a record may name just the fields it wants: {"make":"X"} gives a record with
// that one field set.
ExportExifFields export_from_json(const nlohmann::json& j) {
  ExportExifFields f;
// Redefines X for reading. The type test matters because get<std::string>() throws on a null, and
// null is what export_json writes for an absent field.
#define X(m) \
  if (j.contains(#m) && j[#m].is_string()) f.m = j[#m].get<std::string>();
  ZS_EXPORT_TEXT_FIELDS(X)
#undef X
  get_rat(j, "exposure_time", f.exposure_time);
  get_rat(j, "f_number", f.f_number);
  get_num(j, "photographic_sensitivity", f.photographic_sensitivity);
  get_num(j, "recommended_exposure_index", f.recommended_exposure_index);
  get_srat(j, "exposure_bias_value", f.exposure_bias_value);
  get_rat(j, "focal_length", f.focal_length);
  get_num(j, "focal_length_in_35mm_film", f.focal_length_in_35mm_film);
  get_num(j, "flash", f.flash);
  get_num(j, "metering_mode", f.metering_mode);
  get_num(j, "white_balance", f.white_balance);
  get_num(j, "color_space", f.color_space);
  get_num(j, "pixel_x_dimension", f.pixel_x_dimension);
  get_num(j, "pixel_y_dimension", f.pixel_y_dimension);
  // The GPS texts are not part of the shared text list, so they are read by hand here and written
  // by hand in export_json.
  if (j.contains("gps_latitude_ref") && j["gps_latitude_ref"].is_string())
    f.gps_latitude_ref = j["gps_latitude_ref"].get<std::string>();
  get_rat3(j, "gps_latitude", f.gps_latitude);
  if (j.contains("gps_longitude_ref") && j["gps_longitude_ref"].is_string())
    f.gps_longitude_ref = j["gps_longitude_ref"].get<std::string>();
  get_rat3(j, "gps_longitude", f.gps_longitude);
  get_num(j, "gps_altitude_ref", f.gps_altitude_ref);
  get_rat(j, "gps_altitude", f.gps_altitude);
  get_rat3(j, "gps_time_stamp", f.gps_time_stamp);
  if (j.contains("gps_date_stamp") && j["gps_date_stamp"].is_string())
    f.gps_date_stamp = j["gps_date_stamp"].get<std::string>();
  return f;
}

// JSON text given inline or as @file.
std::optional<nlohmann::json> json_arg(const std::string& arg) {
  std::string text = arg;
  // "@rec.json" reads the file rec.json; anything else is parsed as it stands. No JSON object
  // begins with "@", so the two forms cannot be confused.
  if (!arg.empty() && arg[0] == '@') {
    auto b = read_file(arg.substr(1));
    if (!b) return std::nullopt;
    text.assign(b->begin(), b->end());
  }
  auto j = nlohmann::json::parse(text, nullptr, false);
  // Only an object counts as a record. Lists, numbers, malformed text and an unreadable @file all
  // come back as nullopt, so the callers have one message for all of them.
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

int cmd_icc(const Args& args) {
  auto p = parse_args(args, {"o"});
  // Here the arguments start after the command name, so positional[0] is already the space, unlike
  // in the gallery verbs, where it is the verb.
  if (p.positional.size() != 1) return usage_error("icc SPACE [-o FILE]");
  auto space = parse_space(p.positional[0]);
  if (!space) return usage_error("unknown space: " + p.positional[0]);
  auto prof = build_icc_profile(*space);
  // The file is written before the answer is printed, so a printed length and digest mean that the
  // write reported no error. Without -o only the summary is given.
  if (auto o = p.option("o"))
    if (!write_file(*o, prof)) return fail("cannot write " + *o);
  return print_json({{"space", p.positional[0]}, {"length", prof.size()}, {"sha256", sha256_hex(prof)}});
}

int cmd_icc_desc(const Args& args) {
  if (args.size() != 1) return usage_error("icc-desc PROFILE");
  auto b = read_file(args[0]);
  if (!b) return fail("cannot read " + args[0], "not_found");
  // A profile without a readable description prints null; only a file that cannot be opened is a
  // failure.
  return print_json({{"description", opt(icc_profile_description(*b))}});
}

int cmd_icc_extract(const Args& args) {
  auto p = parse_args(args, {"o"});
  if (p.positional.size() != 1) return usage_error("icc-extract FILE [-o OUT]");
  auto prof = read_embedded_icc_profile(p.positional[0]);
  // No embedded profile is a normal answer, printed as null. It returns ahead of -o, so an
  // existing output file is left as it was.
  if (!prof) return print_json(nullptr);
  if (auto o = p.option("o"))
    if (!write_file(*o, *prof)) return fail("cannot write " + *o);
  return print_json({{"length", prof->size()}, {"sha256", sha256_hex(*prof)}});
}

// Splits at commas: "255,128,0" gives 255, 128 and 0. An item that stoi rejects, such as "x" or an
// empty one between two commas, makes the whole list nullopt. An empty text has no items and gives
// an empty list, so callers that need a certain count must test it.
std::optional<std::vector<int>> parse_ints(const std::string& s) {
  std::vector<int> v;
  std::stringstream ss(s);
  std::string item;
  while (std::getline(ss, item, ',')) {
    try {
      v.push_back(std::stoi(item));
    } catch (...) {
      return std::nullopt;
    }
  }
  return v;
}

int cmd_icc_transform(const Args& args) {
  auto p = parse_args(args, {"from", "to", "profile"});
  // Either space may be left out and is then srgb. A name that is given but unknown is still
  // refused.
  auto from = parse_space(p.option("from").value_or("srgb"));
  auto to = parse_space(p.option("to").value_or("srgb"));
  if (!from || !to || p.positional.size() != 1) return usage_error("icc-transform --from S --to S [--profile F] R,G,B[,A]");
  auto v = parse_ints(p.positional[0]);
  // The number of values picks the transform below: three go to the RGB one, four to the RGBA one.
  if (!v || (v->size() != 3 && v->size() != 4)) return usage_error("pixel must be R,G,B or R,G,B,A");
  // Declared outside the branch because emb below is only a view of these bytes and they have to
  // live until the transform has run.
  std::optional<std::vector<uint8_t>> prof;
  if (auto f = p.option("profile")) {
    prof = read_file(*f);
    if (!prof) return fail("cannot read " + *f, "not_found");
  }
  std::vector<uint8_t> px(v->begin(), v->end());
  std::optional<std::span<const uint8_t>> emb;
  // Without --profile emb stays empty and the transform has only the named source space to go by.
  if (prof) emb = std::span<const uint8_t>(*prof);
  // The transform changes px in place, and the same buffer is printed afterwards.
  if (px.size() == 4) icc_transform_rgba8(px, emb, *from, *to);
  else icc_transform_rgb8(px, emb, *from, *to);
  return print_json({{"pixel", px}});
}

int cmd_composite(const Args& args) {
  if (args.size() != 1) return usage_error("composite R,G,B,A[,R,G,B,A...]");
  auto v = parse_ints(args[0]);
  if (!v) return usage_error("bad pixel list");
  // All the pixels go on as one run of RGBA bytes, so a single call can composite several.
  std::vector<uint8_t> in(v->begin(), v->end());
  return print_json({{"rgb", composite_rgba_on_white(in)}});
}

int cmd_meta(const Args& args) {
  if (args.size() != 1) return usage_error("meta FILE");
  // There is no failure branch: whatever the reader leaves unset shows as null in the output.
  return print_json(metadata_json(read_photo_metadata(args[0])));
}

int cmd_quick_date(const Args& args) {
  if (args.size() != 1) return usage_error("quick-date FILE");
  // Prints the same key as meta does, so the quick reader's result can be set against the full
  // one.
  return print_json({{"capture_ms", opt(read_capture_time_quick(args[0]))}});
}

int cmd_export_exif(const Args& args) {
  auto p = parse_args(args, {"o"});
  if (p.positional.size() != 1) return usage_error("export-exif FILE [-o BLOCK]");
  auto f = build_export_exif(p.positional[0]);
  // No export record is a normal answer, printed as null, and no block file is written then.
  if (!f) return print_json(nullptr);
  if (auto o = p.option("o"))
    if (!write_file(*o, write_exif_block(*f))) return fail("cannot write " + *o);
  return print_json(export_json(*f));
}

int cmd_exif_block(const Args& args) {
  auto p = parse_args(args, {"o"});
  if (p.positional.size() != 1) return usage_error("exif-block JSON|@FILE [-o BLOCK]");
  auto j = json_arg(p.positional[0]);
  if (!j) return usage_error("the record must be a JSON object");
  // Goes from JSON to fields to block without any photo involved, so a block can be made from
  // chosen values alone.
  auto block = write_exif_block(export_from_json(*j));
  if (auto o = p.option("o"))
    if (!write_file(*o, block)) return fail("cannot write " + *o);
  return print_json({{"length", block.size()}, {"hex", hex_of(block)}});
}

// Gathers the profile, its name and the EXIF data from the options, then passes them to the
// embedder for the kind. Later options override earlier ones in the order of the code, not in the
// order typed.
int cmd_embed(const Args& args) {
  auto p = parse_args(args, {"o", "profile", "space", "exif", "record", "width", "height", "name"});
  if (p.positional.size() != 2 || !p.option("o"))
    return usage_error(
        "embed jpeg|png|webp|tiff IN -o OUT [--space S | --profile F] [--exif BLOCK] [--record JSON] "
        "[--width W --height H] [--name N]");
  const std::string& kind = p.positional[0];
  auto in = read_file(p.positional[1]);
  if (!in) return fail("cannot read " + p.positional[1], "not_found");
  std::optional<std::vector<uint8_t>> prof, exif;
  std::string name;
  // --space supplies both the profile bytes and a default name for them. The name is used by the
  // PNG embedder alone.
  if (auto s = p.option("space")) {
    auto sp = parse_space(*s);
    if (!sp) return usage_error("unknown space: " + *s);
    prof = build_icc_profile(*sp);
    name = std::string(target_color_space_description(*sp));
  }
  // Read after --space, so with both given the bytes come from the file while the name is still
  // that of the space, unless --name replaces it.
  if (auto f = p.option("profile")) {
    prof = read_file(*f);
    if (!prof) return fail("cannot read " + *f, "not_found");
  }
  if (auto n = p.option("name")) name = *n;
  if (auto f = p.option("exif")) {
    exif = read_file(*f);
    if (!exif) return fail("cannot read " + *f, "not_found");
  }
  std::optional<ExportExifFields> record;
  if (auto r = p.option("record")) {
    auto j = json_arg(*r);
    if (!j) return usage_error("the record must be a JSON object");
    record = export_from_json(*j);
    // A block given by --exif wins over one made from --record. TIFF gets no block made, because
    // its embedder takes the record's fields directly.
    if (!exif && kind != "tiff") exif = write_exif_block(*record);
  }
  // These are views of prof and exif, so they are made only after the last assignment to either;
  // changing the vectors later would leave them pointing at freed memory.
  std::optional<ByteSpan> ps, es;
  if (prof) ps = ByteSpan(*prof);
  if (exif) es = ByteSpan(*exif);
  std::vector<uint8_t> out;
  // The kind is first checked here, by falling through to the last else. That returns before the
  // write, so an unknown kind leaves the output file untouched.
  if (kind == "jpeg") out = embed_jpeg_exif_icc(*in, ps, es);
  else if (kind == "png") out = embed_png_icc_exif(*in, name, ps, es);
  else if (kind == "webp")
    out = embed_webp_icc_exif(*in, uint32_t(std::stoul(p.option("width").value_or("0"))),
                              uint32_t(std::stoul(p.option("height").value_or("0"))), ps, es);
  else if (kind == "tiff") out = embed_tiff_icc_exif(*in, ps, record);
  else return usage_error("unknown kind: " + kind);
  // The option is known to be present, as the first check refuses a call without -o. Input was
  // read in full before this point, so OUT may name the same file as IN.
  if (!write_file(*p.option("o"), out)) return fail("cannot write " + *p.option("o"));
  return print_json({{"length", out.size()}, {"sha256", sha256_hex(out)}});
}

}  // namespace

// The text after each function is the command's help. The first word is the command name, which
// the functions above do not see among their arguments.
ZS_TOOL_COMMAND("icc", cmd_icc, "SPACE [-o FILE]  own ICC profile of srgb|adobeRgb|displayP3|proPhotoRgb");
ZS_TOOL_COMMAND("icc-desc", cmd_icc_desc, "PROFILE  description text of an ICC profile");
ZS_TOOL_COMMAND("icc-extract", cmd_icc_extract, "FILE [-o OUT]  embedded ICC profile: {length,sha256} or null");
ZS_TOOL_COMMAND("icc-transform", cmd_icc_transform, "--from S --to S [--profile F] R,G,B[,A]");
ZS_TOOL_COMMAND("composite", cmd_composite, "R,G,B,A[,...]  RGBA over white");
ZS_TOOL_COMMAND("meta", cmd_meta, "FILE  PhotoMetadata of a photo");
ZS_TOOL_COMMAND("quick-date", cmd_quick_date, "FILE  fast capture time");
ZS_TOOL_COMMAND("export-exif", cmd_export_exif, "FILE [-o BLOCK]  export EXIF record (null when none)");
ZS_TOOL_COMMAND("exif-block", cmd_exif_block, "JSON|@FILE [-o BLOCK]  EXIF block of an export record");
ZS_TOOL_COMMAND("embed", cmd_embed, "jpeg|png|webp|tiff IN -o OUT [--space S|--profile F] [--exif BLOCK] [--record JSON]");

}  // namespace zs::tool
