// zs-tool subcommands for the decoding primitives, the resizer, the encoders
// and the dimension probe. Pixel files in and out are PNM (P5, P6, P7); input
// may also be any format of the general image library.
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "zs/imaging/decode.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/image_library.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using ojson = nlohmann::ordered_json;

// nullopt means the file did not open; an empty file gives an empty vector, which the decoders
// then have to refuse themselves.
std::optional<std::vector<uint8_t>> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// Replaces the content of an existing file. If the open fails, the stream is already in a failed
// state, the write does nothing and the result is false.
bool write_bytes(const std::string& path, std::span<const uint8_t> b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  return bool(f);
}

// The whole text must be one decimal number that fits 32 bits: "12x", "", "-1", "+5" and
// "4294967296" all give nullopt.
std::optional<uint32_t> parse_u32(std::string_view s) {
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

int imaging_fail(const ImagingError& e) {
  // Indexed by the numeric value of ImagingErrorKind, so the order and number of these names must
  // match that enum; a kind added there needs its name added here.
  static const char* kinds[] = {
      "io", "no_embedded_preview", "file_too_large", "decode", "resize", "encode"};
  // The OS code is taken from the error only for Io; other kinds report 0.
  return fail(e.to_string(), kinds[int(e.kind)], e.kind == ImagingErrorKind::Io ? e.io.os_code : 0);
}

// PNM reader: P5 grey, P6 RGB, P7 with DEPTH 1..4; maxval 255 or 65535.
std::optional<DynamicImage> parse_pnm(std::span<const uint8_t> b) {
  if (b.size() < 3 || b[0] != 'P' || (b[1] != '5' && b[1] != '6' && b[1] != '7'))
    return std::nullopt;
  size_t pos = 2;
  // Skips white space and "#" comments, then returns the run of bytes up to the next white space,
  // leaving pos on that byte. At the end of the data it returns an empty string, which parse_u32
  // refuses, so a cut-off header ends in nullopt.
  auto token = [&]() -> std::string {
    for (;;) {
      while (pos < b.size() && std::isspace(b[pos])) ++pos;
      // A comment is recognised only where a token would start; a "#" inside a token stays part of
      // it. After a comment the loop starts again, as more white space or another comment may
      // follow.
      if (pos < b.size() && b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    size_t s = pos;
    while (pos < b.size() && !std::isspace(b[pos])) ++pos;
    return std::string(reinterpret_cast<const char*>(b.data() + s), pos - s);
  };
  // The starting depth serves P5 and P6, whose headers do not state one. maxval starts at 0 so
  // that a P7 header without MAXVAL fails the check further down.
  uint32_t w = 0, h = 0, depth = b[1] == '5' ? 1 : 3, maxval = 0;
  if (b[1] == '7') {
    // P7 fields may come in any order until ENDHDR. Running out of data first gives an empty
    // token, which ends the loop with nullopt instead of spinning forever.
    for (;;) {
      std::string t = token();
      if (t.empty()) return std::nullopt;
      if (t == "ENDHDR") break;
      // The tuple type is a word, not a number, so it is consumed before the numeric parse below.
      // Its value is ignored: the channel count comes from DEPTH alone.
      if (t == "TUPLTYPE") {
        token();
        continue;
      }
      auto v = parse_u32(token());
      if (!v) return std::nullopt;
      if (t == "WIDTH")
        w = *v;
      else if (t == "HEIGHT")
        h = *v;
      else if (t == "DEPTH")
        depth = *v;
      else if (t == "MAXVAL")
        maxval = *v;
    }
  } else {
    // The declarators are evaluated from left to right, so the tokens are read in header order:
    // width, height, maxval.
    auto pw = parse_u32(token()), ph = parse_u32(token()), pm = parse_u32(token());
    if (!pw || !ph || !pm) return std::nullopt;
    w = *pw, h = *ph, maxval = *pm;
  }
  // Exactly one byte is skipped, because the first pixel bytes may themselves have white-space
  // values such as 10 or 32.
  ++pos;  // the single white-space byte after the header
  if ((maxval != 255 && maxval != 65535) || depth < 1 || depth > 4) return std::nullopt;
  DynamicImage im;
  im.width = w;
  im.height = h;
  im.channels = uint8_t(depth);
  im.sample = maxval == 255 ? SampleType::u8 : SampleType::u16;
  // For example, a 2 x 3 RGB image with maxval 65535 needs 2 * 3 * 3 * 2 = 36 bytes.
  size_t n = size_t(w) * h * depth * im.sample_bytes();
  // If the header ends the data, pos is now one past the size, so it is compared first; otherwise
  // the unsigned subtraction would wrap to a huge number. Bytes after the pixels are ignored.
  if (pos > b.size() || b.size() - pos < n) return std::nullopt;
  im.data.assign(b.begin() + long(pos), b.begin() + long(pos + n));
  // PNM stores 16-bit samples high byte first, so each pair is swapped into little-endian order:
  // bytes 01 02 become 02 01. pnm_bytes does the reverse.
  if (im.sample == SampleType::u16)
    for (size_t i = 0; i + 1 < im.data.size(); i += 2) std::swap(im.data[i], im.data[i + 1]);
  return im;
}

// Writes P6 for three channels, P5 for one and P7 for two or four, since only P7 can describe
// alpha. Samples must be u8 or u16: anything but u8 is labelled with maxval 65535.
std::vector<uint8_t> pnm_bytes(const DynamicImage& im) {
  std::string head;
  unsigned maxval = im.sample == SampleType::u8 ? 255 : 65535;
  if (im.channels == 3)
    head = "P6\n" + std::to_string(im.width) + " " + std::to_string(im.height) + "\n" +
           std::to_string(maxval) + "\n";
  else if (im.channels == 1)
    head = "P5\n" + std::to_string(im.width) + " " + std::to_string(im.height) + "\n" +
           std::to_string(maxval) + "\n";
  else
    head = "P7\nWIDTH " + std::to_string(im.width) + "\nHEIGHT " + std::to_string(im.height) +
           "\nDEPTH " + std::to_string(im.channels) + "\nMAXVAL " + std::to_string(maxval) +
           "\nTUPLTYPE " + (im.channels == 2 ? "GRAYSCALE_ALPHA" : "RGB_ALPHA") + "\nENDHDR\n";
  std::vector<uint8_t> out(head.begin(), head.end());
  // Marks where the pixels start, so that the swap below leaves the header text alone. The swap
  // works on the copy in out, not on the image.
  size_t at = out.size();
  out.insert(out.end(), im.data.begin(), im.data.end());
  if (im.sample == SampleType::u16)
    for (size_t i = at; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

// PNM first, then the general image library.
std::expected<DynamicImage, std::string> load_image(const std::string& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected("cannot read " + path);
  // A PNM that this reader refuses, for instance one with maxval 100, is not an error yet; it goes
  // on to the general library.
  if (auto pnm = parse_pnm(*bytes)) return *pnm;
  auto im = decode_image_bytes(*bytes);
  if (!im) return std::unexpected("image decode error: " + im.error());
  // Float samples are reduced to 8 bits, keeping alpha if there is any, because pnm_bytes can
  // write only 8-bit and 16-bit samples.
  if (im->sample == SampleType::f32) {
    DynamicImage c = im->has_alpha() ? from_rgba8(to_rgba8(*im)) : from_rgb8(to_rgb8(*im));
    return c;
  }
  return im;
}

int cmd_fit(const Args& args) {
  if (args.size() != 3) return usage_error("usage: fit WIDTH HEIGHT LONG_EDGE");
  auto w = parse_u32(args[0]), h = parse_u32(args[1]), l = parse_u32(args[2]);
  if (!w || !h || !l) return usage_error("fit: arguments are unsigned 32-bit numbers");
  auto [fw, fh] = fit_long_edge(*w, *h, *l);
  return print_json(ojson{{"width", fw}, {"height", fh}});
}

int cmd_read_capped(const Args& args) {
  if (args.size() != 1) return usage_error("usage: read-capped PATH");
  auto r = read_file_capped(args[0]);
  // Failures keep the kind given by the capped reader, which plain read_bytes could not supply.
  if (!r) return imaging_fail(r.error());
  return print_json(ojson{{"length", r->size()}});
}

int cmd_jpeg_header(const Args& args) {
  if (args.size() != 1) return usage_error("usage: jpeg-header PATH");
  auto bytes = read_bytes(args[0]);
  if (!bytes) return fail("cannot read " + args[0], "not_found");
  auto info = scan_jpeg_header(*bytes);
  // An unreadable file is a failure, but readable bytes without a usable JPEG header are a normal
  // answer, null.
  if (!info) return print_json(nullptr);
  return print_json(ojson{{"width", info->width},
                          {"height", info->height},
                          {"orientation", info->orientation},
                          {"components", info->components},
                          {"adobe_app14", info->adobe_app14},
                          {"adobe_transform", info->adobe_transform}});
}

int cmd_orient(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 2) return usage_error("usage: orient IMAGE ORIENTATION [-o OUT.pnm]");
  auto o = parse_u32(a.positional[1]);
  if (!o) return usage_error("orient: orientation is a number");
  auto im = load_image(a.positional[0]);
  if (!im) return fail(im.error(), "decode");
  // Any 32-bit number gets this far; what a value outside the EXIF range does is up to
  // apply_exif_orientation. The size is printed from the result, as a quarter turn exchanges width
  // and height.
  DynamicImage out = apply_exif_orientation(std::move(*im), *o);
  // The file is optional and written before the answer is printed, so a failed write gives the
  // failure alone and no size. Without -o no PNM is built.
  if (auto path = a.option("o"); path && !write_bytes(*path, pnm_bytes(out)))
    return fail("cannot write " + *path);
  return print_json(
      ojson{{"width", out.width}, {"height", out.height}, {"layout", out.layout_name()}});
}

int cmd_decode_jpeg(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 1) return usage_error("usage: decode-jpeg FILE [-o OUT.ppm]");
  auto bytes = read_bytes(a.positional[0]);
  if (!bytes) return fail("cannot read " + a.positional[0], "not_found");
  auto img = decode_jpeg_rgb8(*bytes);
  if (!img) return imaging_fail(img.error());
  // Copied out first, because img may be moved from when the output is written.
  uint32_t w = img->width, h = img->height;
  if (auto path = a.option("o"); path && !write_bytes(*path, pnm_bytes(from_rgb8(std::move(*img)))))
    return fail("cannot write " + *path);
  return print_json(ojson{{"width", w}, {"height", h}});
}

int cmd_resize(const Args& args) {
  auto a = parse_args(args, {"o"});
  if (a.positional.size() != 3)
    return usage_error("usage: resize IMAGE WIDTH HEIGHT [--rgba] [-o OUT.pnm]");
  auto w = parse_u32(a.positional[1]), h = parse_u32(a.positional[2]);
  if (!w || !h) return usage_error("resize: width and height are numbers");
  auto im = load_image(a.positional[0]);
  if (!im) return fail(im.error(), "decode");
  DynamicImage out;
  bool same = false;
  if (a.has_flag("rgba")) {
    Rgba8Image src = to_rgba8(*im);
    // The address is noted before the move. If the resizer hands back the storage it was given,
    // the address after the call is equal and same_buffer prints true; a newly allocated result
    // shows as false.
    const uint8_t* before = src.pixels.data();
    auto r = resize_rgba8(std::move(src), *w, *h);
    if (!r) return imaging_fail(r.error());
    same = r->pixels.data() == before;
    out = from_rgba8(std::move(*r));
  } else {
    // Without --rgba the image is converted to RGB before resizing, so the output has three
    // channels even if the input had alpha.
    Rgb8Image src = to_rgb8(*im);
    const uint8_t* before = src.pixels.data();
    auto r = resize_rgb8(std::move(src), *w, *h);
    if (!r) return imaging_fail(r.error());
    same = r->pixels.data() == before;
    out = from_rgb8(std::move(*r));
  }
  if (auto path = a.option("o"); path && !write_bytes(*path, pnm_bytes(out)))
    return fail("cannot write " + *path);
  return print_json(ojson{{"width", out.width}, {"height", out.height}, {"same_buffer", same}});
}

int cmd_encode_jpeg(const Args& args) {
  auto a = parse_args(args, {"o", "quality"});
  // The -o option is required here, which is what allows the later code to dereference it without
  // another test.
  if (a.positional.size() != 1 || !a.option("o"))
    return usage_error("usage: encode-jpeg IMAGE --quality Q -o OUT.jpg");
  auto q = parse_u32(a.option("quality").value_or("92"));
  // The range is checked before the cast to uint8_t, which would turn 256 into 0.
  if (!q || *q > 255) return usage_error("encode-jpeg: quality is 0..255");
  auto im = load_image(a.positional[0]);
  if (!im) return fail(im.error(), "decode");
  auto jpeg = encode_jpeg_rgb8(to_rgb8(*im), uint8_t(*q));
  if (!jpeg) return imaging_fail(jpeg.error());
  if (!write_bytes(*a.option("o"), *jpeg)) return fail("cannot write " + *a.option("o"));
  return print_json(ojson{{"bytes", jpeg->size()}});
}

int cmd_encode_webp(const Args& args) {
  auto a = parse_args(args, {"o", "quality"});
  if (a.positional.size() != 1 || !a.option("o"))
    return usage_error("usage: encode-webp IMAGE --quality Q [--lossless] -o OUT.webp");
  float q = 0;
  std::string qs = a.option("quality").value_or("75");
  // The number must fill the whole text, so "80q" is refused while "80.5" is accepted. Only the
  // syntax is checked here; the value goes to the encoder as it is.
  auto [p, ec] = std::from_chars(qs.data(), qs.data() + qs.size(), q);
  if (ec != std::errc() || p != qs.data() + qs.size())
    return usage_error("encode-webp: quality is a number");
  auto im = load_image(a.positional[0]);
  if (!im) return fail(im.error(), "decode");
  auto webp = encode_webp(to_rgb8(*im), q, a.has_flag("lossless"));
  if (!webp) return imaging_fail(webp.error());
  if (!write_bytes(*a.option("o"), *webp)) return fail("cannot write " + *a.option("o"));
  return print_json(ojson{{"bytes", webp->size()}});
}

int cmd_probe(const Args& args) {
  if (args.size() != 1) return usage_error("usage: probe PATH");
  auto d = probe_image_dimensions(args[0]);
  // No dimensions found prints null as a normal answer, not a failure.
  if (!d) return print_json(nullptr);
  return print_json(ojson{{"width", d->first}, {"height", d->second}});
}

}  // namespace

// These texts repeat the syntax of the usage messages above, so keep the two in step. The cap
// named for read-capped is applied inside read_file_capped, not in this code.
ZS_TOOL_COMMAND("fit", cmd_fit, "fit WIDTH HEIGHT LONG_EDGE: size within a long edge");
ZS_TOOL_COMMAND("read-capped", cmd_read_capped,
                "read-capped PATH: whole-file read under the 256 MiB cap");
ZS_TOOL_COMMAND("jpeg-header", cmd_jpeg_header,
                "jpeg-header PATH: size, orientation and Adobe marker of a JPEG");
ZS_TOOL_COMMAND("orient", cmd_orient, "orient IMAGE N [-o OUT.pnm]: apply an EXIF orientation");
ZS_TOOL_COMMAND("decode-jpeg", cmd_decode_jpeg, "decode-jpeg FILE [-o OUT.ppm]: JPEG to 8-bit RGB");
ZS_TOOL_COMMAND("resize", cmd_resize, "resize IMAGE W H [--rgba] [-o OUT.pnm]: Lanczos-3 resize");
ZS_TOOL_COMMAND("encode-jpeg", cmd_encode_jpeg,
                "encode-jpeg IMAGE --quality Q -o OUT.jpg: baseline 4:4:4 JPEG");
ZS_TOOL_COMMAND("encode-webp", cmd_encode_webp,
                "encode-webp IMAGE --quality Q [--lossless] -o OUT.webp");
ZS_TOOL_COMMAND("probe", cmd_probe, "probe PATH: width and height from the headers");

}  // namespace zs::tool
