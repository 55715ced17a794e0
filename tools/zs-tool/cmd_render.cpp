// Subcommands of the system decoder layer, raster decoding and the renderers.
#include <fstream>

#include <fmt/format.h>

#include "zs/imaging/color_space.hpp"
#include "zs/imaging/decode.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/raster.hpp"
#include "zs/imaging/render.hpp"
#include "zs/imaging/wic.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

namespace {

using Json = nlohmann::ordered_json;

// If the open fails the stream is already in a failed state, the write does nothing and the result
// is false. cmd_set_orientation turns that into an error.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

// Null stands for an image without a profile. Otherwise "own" names the colour space whose built
// profile equals this one byte for byte, and stays null when none of the four matches; a profile
// that differs in a single byte counts as foreign.
Json profile_json(const std::optional<std::vector<uint8_t>>& p) {
  if (!p) return nullptr;
  Json j;
  j["bytes"] = p->size();
  auto desc = icc_profile_description(*p);
  j["description"] = desc ? Json(*desc) : Json(nullptr);
  Json own = nullptr;
  for (auto [space, name] : {std::pair{TargetColorSpace::srgb, "srgb"}, {TargetColorSpace::adobeRgb, "adobeRgb"},
                             {TargetColorSpace::displayP3, "displayP3"}, {TargetColorSpace::proPhotoRgb, "proPhotoRgb"}})
    if (build_icc_profile(space) == *p) own = name;
  j["own"] = own;
  return j;
}

// No value means the option was not given. Text that is not a number makes stoul throw, which main
// reports as an error of kind "other".
std::optional<uint32_t> limit_of(const ParsedArgs& a) {
  if (auto l = a.option("limit")) return uint32_t(std::stoul(*l));
  return std::nullopt;
}

// "--pixel x,y" samples of an interleaved 8-bit or 16-bit image.
template <class T>
Json pixels_json(const ParsedArgs& a, const T* data, uint32_t w, uint32_t h, uint32_t ch) {
  // The list keeps one entry per --pixel option, in the order given. A point outside the image
  // adds null rather than being dropped, so answers still line up with the requests.
  Json list = Json::array();
  for (const auto& pixel : a.options_named("pixel")) {
    auto comma = pixel.find(',');
    uint32_t x = uint32_t(std::stoul(pixel.substr(0, comma))), y = uint32_t(std::stoul(pixel.substr(comma + 1)));
    if (x >= w || y >= h) {
      list.push_back(nullptr);
      continue;
    }
    Json px = Json::array();
    // Rows are taken as tightly packed. With w = 4, ch = 3 and the point 1,2 the first sample is
    // (2 * 4 + 1) * 3 = 27, so 27 to 29 are read. Widening y to size_t first keeps the product
    // from wrapping at 32 bits on large images.
    for (uint32_t c = 0; c < ch; ++c) px.push_back(data[(size_t(y) * w + x) * ch + c]);
    list.push_back(px);
  }
  return list;
}

// Three channels give a binary PPM (P6), anything else a PAM (P7) whose header states depth 4, so
// ch must be 3 or 4. The data must hold w * h * ch bytes without row padding.
void write_pnm(const std::string& path, const uint8_t* data, uint32_t w, uint32_t h, uint32_t ch) {
  std::vector<uint8_t> out;
  std::string hdr = ch == 3 ? fmt::format("P6\n{} {}\n255\n", w, h)
                            : fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", w, h);
  out.assign(hdr.begin(), hdr.end());
  out.insert(out.end(), data, data + size_t(w) * h * ch);
  write_file(path, out);
}

int cmd_wic_decode(const Args& args) {
  auto a = parse_args(args, {"target", "limit", "pixel", "o", "icc-out"});
  if (a.positional.size() != 1) return usage_error("wic-decode FILE --target rgb8|rgba8|rgb16|rgba16 [--limit N]");
  std::string t = a.option("target").value_or("rgb8");
  // An unknown name falls through to rgb24 here; the next check rejects it before anything is
  // decoded.
  WicTarget target = t == "rgba8" ? WicTarget::rgba32 : t == "rgb16" ? WicTarget::rgb48 : t == "rgba16" ? WicTarget::rgba64 : WicTarget::rgb24;
  if (t != "rgb8" && t != "rgba8" && t != "rgb16" && t != "rgba16") return usage_error("unknown target");
  auto out = wic_decode(a.positional[0], limit_of(a), target, wic_target_bytes_per_pixel(target));
  if (!out) return fail_imaging(out.error());
  // The channel count must agree with the target, as it sets the pixel stride for sampling and the
  // header that write_pnm chooses.
  uint32_t ch = (target == WicTarget::rgb24 || target == WicTarget::rgb48) ? 3 : 4;
  Json j;
  j["width"] = out->width;
  j["height"] = out->height;
  j["orientation"] = out->orientation;
  j["had_alpha"] = out->had_alpha;
  j["codec"] = out->codec;
  j["icc_profile"] = profile_json(out->icc_profile);
  if (target == WicTarget::rgb24 || target == WicTarget::rgba32) {
    j["pixels"] = pixels_json(a, out->pixels.data(), out->width, out->height, ch);
    if (auto o = a.option("o")) write_pnm(*o, out->pixels.data(), out->width, out->height, ch);
  } else {
    // The decoder hands back bytes, so 16-bit samples are rebuilt low byte first: 0x34, 0x12
    // becomes 0x34 | 0x12 << 8 = 0x1234. The -o option applies only to the 8-bit branch, since
    // write_pnm writes samples with a maximum of 255.
    std::vector<uint16_t> s(out->pixels.size() / 2);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint16_t(out->pixels[2 * i] | out->pixels[2 * i + 1] << 8);
    j["pixels"] = pixels_json(a, s.data(), out->width, out->height, ch);
  }
  // Without an embedded profile no file is created, and the JSON shows a null icc_profile.
  if (auto o = a.option("icc-out"); o && out->icc_profile) write_file(*o, *out->icc_profile);
  return print_json(j);
}

int cmd_wic_dims(const Args& args) {
  // The arguments are used without parse_args, so a file name that begins with a dash is accepted
  // as it stands.
  if (args.size() != 1) return usage_error("wic-dims FILE");
  auto d = wic_oriented_dimensions(args[0]);
  if (!d) return fail_imaging(d.error());
  return print_json(Json{{"width", d->first}, {"height", d->second}});
}

int cmd_wic_icc(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 1) return usage_error("wic-icc FILE [-o OUT]");
  auto p = wic_embedded_icc_profile(a.positional[0]);
  // A missing profile is an answer, not a failure: nothing is written, null is printed and the
  // exit code is 0.
  if (auto o = a.option("o"); o && p) write_file(*o, *p);
  return print_json(profile_json(p));
}

int cmd_decode_raster(const Args& args) {
  auto a = parse_args(args, {"limit", "pixel", "o"});
  if (a.positional.size() != 1) return usage_error("decode FILE [--rgba] [--display] [--limit N]");
  std::filesystem::path path = a.positional[0];
  Json j;
  // --rgba is tested first and wins when --display is given too. The display answer has no "road"
  // or "icc_profile", while the other two report which decoder ran and the profile found.
  if (a.has_flag("rgba")) {
    auto r = decode_raster_rgba8(path, limit_of(a));
    if (!r) return fail_imaging(r.error());
    j["road"] = r->decoder;
    j["width"] = r->image.width;
    j["height"] = r->image.height;
    j["had_alpha"] = r->had_alpha;
    j["icc_profile"] = profile_json(r->icc_profile);
    j["pixels"] = pixels_json(a, r->image.pixels.data(), r->image.width, r->image.height, 4);
    if (auto o = a.option("o")) write_pnm(*o, r->image.pixels.data(), r->image.width, r->image.height, 4);
    return print_json(j);
  }
  if (a.has_flag("display")) {
    auto r = decode_raster_for_display(path, limit_of(a));
    if (!r) return fail_imaging(r.error());
    j["width"] = r->width;
    j["height"] = r->height;
    j["pixels"] = pixels_json(a, r->pixels.data(), r->width, r->height, 3);
    if (auto o = a.option("o")) write_pnm(*o, r->pixels.data(), r->width, r->height, 3);
    return print_json(j);
  }
  auto r = decode_raster_rgb8(path, limit_of(a));
  if (!r) return fail_imaging(r.error());
  j["road"] = r->decoder;
  j["width"] = r->image.width;
  j["height"] = r->image.height;
  j["icc_profile"] = profile_json(r->icc_profile);
  j["pixels"] = pixels_json(a, r->image.pixels.data(), r->image.width, r->image.height, 3);
  if (auto o = a.option("o")) write_pnm(*o, r->image.pixels.data(), r->image.width, r->image.height, 3);
  return print_json(j);
}

// Shared ending of thumb and original. The bytes are already an encoded image, so -o writes them
// unchanged, in the format that contentType names, with no PNM header added.
int answer_photo(const ImagingResult<EncodedPhoto>& r, const ParsedArgs& a) {
  if (!r) return fail_imaging(r.error());
  if (auto o = a.option("o")) write_file(*o, r->bytes);
  return print_json(Json{{"contentType", r->content_type}, {"width", r->width}, {"height", r->height},
                         {"orientation", r->orientation}});
}

int cmd_thumb(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 1) return usage_error("thumb FILE [-o OUT]");
  return answer_photo(render_thumbnail_or_preview(a.positional[0]), a);
}

int cmd_original(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 1) return usage_error("original FILE [-o OUT]");
  return answer_photo(serve_original_image(a.positional[0]), a);
}

int cmd_print(const Args& args) {
  auto a = parse_args(args, {"o", "pixel"});
  if (a.positional.size() != 1) return usage_error("print FILE [--full-raw] [-o OUT.ppm]");
  // The renderer returns bare three-channel pixels, unlike thumb and original, so the output goes
  // through write_pnm and single pixels can be sampled.
  auto r = render_print_image(a.positional[0], a.has_flag("full-raw"));
  if (!r) return fail_imaging(r.error());
  if (auto o = a.option("o")) write_pnm(*o, r->pixels.data(), r->width, r->height, 3);
  return print_json(Json{{"width", r->width}, {"height", r->height},
                         {"pixels", pixels_json(a, r->pixels.data(), r->width, r->height, 3)}});
}

int cmd_set_orientation(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 2 || !a.option("o")) return usage_error("set-orientation FILE V -o OUT");
  std::ifstream in(a.positional[0], std::ios::binary);
  if (!in) return fail("cannot read " + a.positional[0]);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The size is taken before the buffer is moved into set_jpeg_orientation, because a moved-from
  // vector no longer reliably has it. Printing both sizes shows how much the rewrite changed the
  // file's length.
  size_t before = bytes.size();
  auto out = set_jpeg_orientation(std::move(bytes), uint32_t(std::stoul(a.positional[1])));
  if (!write_file(*a.option("o"), out)) return fail("cannot write output");
  return print_json(Json{{"input", before}, {"length", out.size()}});
}

}  // namespace

// Defined outside the unnamed namespace so that other subcommand files can link to it. Only the Io
// kind passes on an operating system code; every other kind is reported as "imaging" with the
// default code.
int fail_imaging(const ImagingError& e) {
  if (e.kind == ImagingErrorKind::Io) return fail(e.to_string(), "io", e.io.os_code);
  return fail(e.to_string(), "imaging");
}

ZS_TOOL_COMMAND("wic-decode", cmd_wic_decode, "wic-decode FILE --target rgb8|rgba8|rgb16|rgba16 [--limit N] [--pixel X,Y]... [-o OUT.pnm] [--icc-out F]");
ZS_TOOL_COMMAND("wic-dims", cmd_wic_dims, "wic-dims FILE");
ZS_TOOL_COMMAND("wic-icc", cmd_wic_icc, "wic-icc FILE [-o OUT]");
ZS_TOOL_COMMAND("decode", cmd_decode_raster, "decode FILE [--rgba] [--display] [--limit N] [--pixel X,Y]... [-o OUT.pnm]");
ZS_TOOL_COMMAND("thumb", cmd_thumb, "thumb FILE [-o OUT]");
ZS_TOOL_COMMAND("original", cmd_original, "original FILE [-o OUT]");
ZS_TOOL_COMMAND("print", cmd_print, "print FILE [--full-raw] [--pixel X,Y]... [-o OUT.ppm]");
ZS_TOOL_COMMAND("set-orientation", cmd_set_orientation, "set-orientation FILE V -o OUT");

}  // namespace zs::tool
