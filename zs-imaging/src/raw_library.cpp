// The program side of libzs_raw.so: a once-only binding beside /proc/self/exe,
// one checked call whose buffer is copied and given back at once, and the 8- and
// 16-bit full decodes with their fallbacks to the system decoder layer.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "file_io.hpp"
#include "zs/win32/memory_pages.hpp"
#include "zs/win32/text.hpp"
#include "zs_raw/zs_raw.h"
#include "zs/imaging/color_space.hpp"
#include "zs/imaging/embed.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/imaging/icc.hpp"
#include "zs/imaging/raw_decode.hpp"

namespace zs {
namespace {

// The library's own declarations give the types of the bound functions.
using DecodeFn = decltype(&zs_raw_decode);
using FreeFn = decltype(&zs_raw_free);

// Either both functions are set and error is empty, or both are null and error says why; callers
// test decode alone.
struct RawDllBinding {
  void* module = nullptr;  // kept loaded until the process ends
  DecodeFn decode = nullptr;
  FreeFn free = nullptr;
  std::string error;  // when not bound
};

std::atomic<uint32_t> g_bind_attempts{0};

RawDllBinding bind_raw_dll() {
  g_bind_attempts.fetch_add(1, std::memory_order_relaxed);
  RawDllBinding b;
  std::vector<std::string> tried;
  std::vector<std::filesystem::path> candidates;
  if (auto lib = fio::beside_program(kRawLibraryFile)) candidates.push_back(*lib);
  for (const auto& c : candidates) {
    struct stat st {};
    if (::stat(c.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;  // passed over without a trace
    tried.push_back(c.string());
    // RTLD_NOW resolves the library's symbols at load, so a missing dependency fails here and not
    // in the middle of a decode. RTLD_LOCAL keeps its symbols from serving libraries loaded later.
    void* module = ::dlopen(c.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    auto decode = reinterpret_cast<DecodeFn>(::dlsym(module, "zs_raw_decode"));
    auto release = reinterpret_cast<FreeFn>(::dlsym(module, "zs_raw_free"));
    // Both functions are needed: a buffer that decode hands out can only go back through the
    // library's own free.
    if (!decode || !release) {
      ::dlclose(module);
      continue;
    }
    b.module = module;
    b.decode = decode;
    b.free = release;
    return b;
  }
  // An empty list means no regular file was there at all; otherwise a file was found but could not
  // be loaded or lacked a function, and the message names its path.
  if (tried.empty()) {
    b.error = fmt::format("{} was not found beside zelnor-select", kRawLibraryFile);
  } else {
    b.error = fmt::format("failed to load {} (tried: {})", kRawLibraryFile, fmt::join(tried, ", "));
  }
  return b;
}

const RawDllBinding& raw_dll_binding() {
  static std::once_flag once;
  static RawDllBinding binding;
  // The outcome is kept whether it succeeded or failed: a library put in place later is not
  // noticed until the process restarts. Threads that arrive during the first bind wait for it to
  // end.
  std::call_once(once, [] { binding = bind_raw_dll(); });
  return binding;
}

std::string library_error(int32_t status, const char* buf, size_t cap) {
  // The length is bounded by the buffer, so a message that fills it without a terminating zero is
  // still read within bounds.
  const size_t n = strnlen(buf, cap);
  const std::string lossy = text::utf8_lossy(std::string_view(buf, n));
  const std::string_view trimmed = text::trim_unicode_space(lossy);
  if (trimmed.empty()) return fmt::format("zs_raw_decode error code {}", status);
  return std::string(trimmed);
}

ImagingError both_failed(std::string_view head, const std::string& e1, const ImagingError& e2) {
  return ImagingError::decode(fmt::format("{} ({}: {}; system decoder: {}).", head, kRawLibraryFile, e1, e2.to_string()));
}

// The library's 16-bit bytes as samples, copied a run at a time: each run's pages
// in the library's buffer go back to the system once copied (the buffer is given
// back unread after), so the image is held about once, not twice, as it moves.
std::vector<uint16_t> take_samples_u16(std::span<const uint8_t> bytes) {
  constexpr size_t kRun = size_t{8} << 20;  // bytes, even
  std::vector<uint16_t> out;
  // Reserving the full size first means the resize in each run never moves the samples. The new
  // pages are touched run by run, while the library's pages are given up at the same pace.
  out.reserve(bytes.size() / 2);
  const void* kept = bytes.data();
  for (size_t at = 0; bytes.size() - at >= 2;) {
    // Each run is an even number of bytes, so no sample is split between two runs. An odd last
    // byte ends the loop and is dropped.
    const size_t n = std::min(kRun, (bytes.size() - at) & ~size_t{1});
    const size_t first = out.size();
    out.resize(first + n / 2);
    const uint8_t* src = bytes.data() + at;
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out.data() + first, src, n);
    } else {
      for (size_t i = 0; i < n / 2; ++i) out[first + i] = static_cast<uint16_t>(src[2 * i] | src[2 * i + 1] << 8);
    }
    at += n;
    // Comes after the copy and after at has moved on, so the range ends at bytes that are already
    // in out.
    kept = discard_whole_pages(kept, bytes.data() + at);
  }
  return out;
}

// One library call: `copy` takes the library's bytes into program memory before
// they are given back (they are the caller's until then, its to overwrite).
template <class Copy>
std::expected<RawDecodeOutput, std::string> raw_dll_decode_with(const std::filesystem::path& path,
                                                                uint32_t requested_bits, Copy copy) {
  const RawDllBinding& b = raw_dll_binding();
  if (!b.decode) return std::unexpected(b.error);
  // POSIX paths are bytes already; the library refuses anything that is not UTF-8.
  const std::string& p = path.native();
  // Zeroed so that a failure for which the library writes no text reads as empty, and
  // library_error falls back to the status code.
  char err[512] = {};
  uint32_t width = 0, height = 0, bits = 0, source_bits = 0;
  uint8_t* data = nullptr;
  size_t len = 0;
  const int32_t status = b.decode(reinterpret_cast<const uint8_t*>(p.data()), p.size(), requested_bits, &width,
                                  &height, &bits, &source_bits, &data, &len, err, sizeof err);
  if (status != 0) return std::unexpected(library_error(status, err, sizeof err));
  // A success status with no pixels or a zero side counts as a failure. A buffer that did come
  // back is still freed.
  if (data == nullptr || len == 0 || width == 0 || height == 0) {
    if (data != nullptr) b.free(data, len);
    return std::unexpected(std::string("zs_raw_decode returned empty pixel buffer"));
  }
  RawDecodeOutput out;
  out.width = width;
  out.height = height;
  out.bits = bits;
  // Any other value, zero included, leaves the source depth unset, so callers see it as unknown.
  if (source_bits >= 1 && source_bits <= 32) out.source_bits = source_bits;
  // The copy allocates and so may throw. The library's buffer has no owner that would free it
  // during unwinding, so it is freed here before the exception goes on.
  try {
    copy(std::as_const(out), std::span<const uint8_t>(data, len));
  } catch (...) {
    b.free(data, len);
    throw;
  }
  b.free(data, len);  // given back before any check of the contents
  return out;
}

// Asks for 8 bits but also takes a 16-bit answer, which it narrows. A buffer that is too short or
// any other depth is an error, and full_raw_decode_rgb8 then turns to the system decoder.
std::expected<FullRawDecode, std::string> library_rgb8(const std::filesystem::path& path) {
  auto out = call_raw_dll_decode(path, 8);
  if (!out) return std::unexpected(out.error());
  // Widened before multiplying: 50000 x 30000 x 3 is 4.5 billion, which no longer fits in 32 bits.
  const uint64_t need = uint64_t{out->width} * out->height * 3;
  FullRawDecode r;
  r.source_bit_depth = out->source_bits;
  r.decoder = std::string(kRawLibraryDecoder);
  r.image.width = out->width;
  r.image.height = out->height;
  if (out->bits == 8) {
    if (out->pixels.size() < need)
      return std::unexpected(fmt::format("{} returned mismatched 8-bit buffer size", kRawLibraryFile));
    r.image.pixels = std::move(out->pixels);
    r.image.pixels.resize(need);  // a longer buffer is accepted
    return r;
  }
  if (out->bits == 16) {
    std::vector<uint8_t> px = raw_samples_u16_to_u8(out->pixels);
    if (px.size() < need)
      return std::unexpected(fmt::format("{} returned mismatched 16-bit buffer size", kRawLibraryFile));
    px.resize(need);
    r.image.pixels = std::move(px);
    return r;
  }
  return std::unexpected(fmt::format("{} returned unsupported bit depth {}", kRawLibraryFile, out->bits));
}

std::expected<FullRawDecode16, std::string> library_rgb16(const std::filesystem::path& path) {
  // The library's bytes are copied straight into the samples: one copy of the
  // image in program memory, made while the library's buffer is still held.
  std::vector<uint16_t> s;
  auto out = raw_dll_decode_with(path, 16, [&s](const RawDecodeOutput& o, std::span<const uint8_t> bytes) {
    // The size must match exactly, unlike in the 8-bit road: 6000 x 4000 needs 144,000,000 bytes.
    // On a mismatch s stays empty, so nothing is copied in vain and the sample count check below
    // reports it.
    if (o.bits == 16 && bytes.size() == uint64_t{o.width} * o.height * 3 * 2) s = take_samples_u16(bytes);
  });
  if (!out) return std::unexpected(out.error());
  // Tested before the sample count, because a wrong depth also leaves s empty and would otherwise
  // be reported as a size mismatch.
  if (out->bits != 16)
    return std::unexpected(fmt::format("{} returned unexpected bit depth {}", kRawLibraryFile, out->bits));
  const uint64_t samples = uint64_t{out->width} * out->height * 3;
  if (s.size() != samples)
    return std::unexpected(fmt::format("{} returned mismatched 16-bit buffer", kRawLibraryFile));
  FullRawDecode16 r;
  r.image.width = out->width;
  r.image.height = out->height;
  r.image.samples = std::move(s);
  r.source_bit_depth = out->source_bits;
  r.decoder = std::string(kRawLibraryDecoder);
  return r;
}

}  // namespace

uint32_t raw_dll_bind_attempts() { return g_bind_attempts.load(std::memory_order_relaxed); }

// Keeps the high byte of each sample, which is stored low byte first: 0x12FF becomes 0x12, cut and
// not rounded. An odd last byte is ignored.
std::vector<uint8_t> raw_samples_u16_to_u8(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes[2 * i + 1];
  return out;
}

std::vector<uint16_t> raw_samples_to_u16(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> out(bytes.size() / 2);
  if constexpr (std::endian::native == std::endian::little) {
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 2);
  } else {
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  }
  return out;
}

std::expected<RawDecodeOutput, std::string> call_raw_dll_decode(const std::filesystem::path& path,
                                                                uint32_t requested_bits) {
  std::vector<uint8_t> pixels;
  // The callback sees the output as const, so the bytes gather in a local vector and move into the
  // result only once the call has succeeded.
  auto out = raw_dll_decode_with(path, requested_bits, [&pixels](const RawDecodeOutput&, std::span<const uint8_t> b) {
    pixels.assign(b.begin(), b.end());
  });
  if (out) out->pixels = std::move(pixels);
  return out;
}

ImagingResult<Rgb8Image> wic_decode_rgb8_srgb(const std::filesystem::path& path, std::optional<uint32_t> long_edge) {
  auto r = wic_decode_rgb8(path, long_edge);
  if (!r) return std::unexpected(r.error());
  // Pixels without a profile pass through unchanged and are thus taken to be sRGB already.
  if (r->icc_profile)
    icc_transform_rgb8(r->image.pixels, std::span<const uint8_t>(*r->icc_profile), TargetColorSpace::srgb,
                       TargetColorSpace::srgb);
  return std::move(r->image);
}

// The library goes first. Its error is held back while the system decoder tries, and is shown only
// when that fails too, so the message then gives both reasons.
ImagingResult<FullRawDecode> full_raw_decode_rgb8(const std::filesystem::path& path) {
  auto lib = library_rgb8(path);
  if (lib) return std::move(*lib);
  auto wic = wic_decode_rgb8_srgb(path, std::nullopt);
  if (!wic) return std::unexpected(both_failed("Full RAW decode failed", lib.error(), wic.error()));
  // The system road reports no source bit depth, so it stays unset; the decoder name tells callers
  // which road produced the pixels.
  return FullRawDecode{std::move(*wic), std::nullopt, std::string(kWicDecoder)};
}

ImagingResult<FullRawDecode16> full_raw_decode_rgb16(const std::filesystem::path& path) {
  auto lib = library_rgb16(path);
  if (lib) return std::move(*lib);
  auto wic = wic_decode_rgb16(path, std::nullopt);
  if (!wic) return std::unexpected(both_failed("Full 16-bit RAW decode failed", lib.error(), wic.error()));
  // Converted here because FullRawDecode16 has no place for a profile: the samples leave in sRGB
  // or, without a profile, as decoded.
  if (wic->icc_profile)
    icc_transform_rgb16(wic->image.samples, std::span<const uint8_t>(*wic->icc_profile), TargetColorSpace::srgb,
                        TargetColorSpace::srgb);
  return FullRawDecode16{std::move(wic->image), std::nullopt, std::string(kWicDecoder)};
}

ImagingResult<EncodedPhoto> raw_to_jpeg_bytes(const std::filesystem::path& path) {
  auto full = full_raw_decode_rgb8(path);
  if (!full) return std::unexpected(full.error());
  auto jpeg = encode_jpeg_rgb8(full->image, 94);
  if (!jpeg) return std::unexpected(jpeg.error());
  const std::vector<uint8_t> profile = build_icc_profile(TargetColorSpace::srgb);
  EncodedPhoto out;
  // The decode above ends in sRGB, so that is the profile embedded. Nothing else from the RAW file
  // is passed along, and the answer states orientation 1.
  out.bytes = embed_jpeg_exif_icc(*jpeg, ByteSpan(profile), std::nullopt);
  out.content_type = "image/jpeg";
  out.width = full->image.width;
  out.height = full->image.height;
  out.orientation = 1;
  return out;
}

}  // namespace zs
