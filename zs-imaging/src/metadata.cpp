// The EXIF summary of one photo (PhotoMetadata) and its value-to-text rules.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "file_io.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/container/tiff_directory.hpp"
#include "metadata_internal.hpp"
#include "zs/win32/text.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

namespace zs {

// ---- values to text ----------------------------------------------------------

std::optional<std::string> exif_ascii_value(const ExifField* f) {
  // Only ASCII fields pass. A field can hold several strings, and the usable ones are joined with
  // single spaces. A result without text becomes none instead of an empty string, so callers need
  // only test for presence.
  if (!f || f->type != ExifType::ascii) return std::nullopt;
  std::string out;
  for (const auto& s : f->ascii) {
    // A part that is not valid UTF-8 is dropped by itself, and the other parts of the field still
    // count.
    if (!text::is_valid_utf8(s)) continue;
    std::string_view t = text::trim_unicode_space(text::trim_nul(s));
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(t);
  }
  std::string_view t = text::trim_unicode_space(out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

namespace {

double round_away(double v) { return std::round(v); }

// A zero numerator counts as "not recorded", like a zero denominator. Values within 0.05 of a
// whole number lose the decimal: 80/10 gives "8", 28/10 gives "2.8" and 497/100 gives "5".
std::optional<std::string> number_text(int64_t num, int64_t den) {
  if (num == 0 || den == 0) return std::nullopt;
  double v = double(num) / double(den);
  double r = round_away(v);
  if (std::fabs(v - r) < 0.05) return fmt::format("{}", uint64_t(std::clamp(r, 0.0, 4294967295.0)));
  return fmt::format("{:.1f}", v);
}

// The type must match exactly, so a signed rational in a field expected to be unsigned reads as
// absent. The returned pointer points into the field and lives no longer than it does.
const ExifRationalValue* first_rational(const ExifField* f, ExifType type) {
  if (!f || f->type != type || f->rationals.empty()) return nullptr;
  return &f->rationals.front();
}

std::optional<std::string> bias_text(int64_t num, int64_t den) {
  if (den == 0) return std::nullopt;
  double b = double(num) / double(den);
  if (std::fabs(b) < 0.05) return "0.0 EV";
  return fmt::format("{:+.1f} EV", b);
}

// Days since 1970-01-01 in the Gregorian calendar. The year is counted from March, so a leap day
// falls at its end and needs no special case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy
// 306 and doe 135080; 4 * 146097 + 135080 - 719468 is 0. Month and day must already be valid.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

// Accepts one optional sign followed by digits only; a lone sign, a space or any other character
// gives none. There is no overflow check, so pieces must stay short: the callers pass at most four
// characters.
std::optional<int64_t> parse_signed_piece(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int64_t sign = 1;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    sign = s[0] == '-' ? -1 : 1;
    i = 1;
  }
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return sign * v;
}

// Rounds toward negative infinity, where C++ division truncates toward zero. Times before 1970
// need this: -1500 ms is second -2, not -1. The divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace

std::optional<std::string> format_exposure_time(uint32_t num, uint32_t den) {
  // A zero numerator or denominator gives no text, which also keeps both divisions below from
  // dividing by zero.
  if (num == 0 || den == 0) return std::nullopt;
  double t = double(num) / double(den);
  // From one second up, whole seconds lose their decimal: 30/1 gives "30 s" and 5/2 gives "2.5 s".
  if (t >= 1) {
    double r = round_away(t);
    if (std::fabs(t - r) < 0.05) return fmt::format("{} s", uint64_t(r));
    return fmt::format("{:.1f} s", t);
  }
  // Between 0.3 and 1 second a decimal is shown, so 1/3 reads "0.3 s". Shorter times become a
  // fraction with a rounded denominator: 10/600 gives "1/60 s" and 1/4 gives "1/4 s".
  if (t >= 0.3) return fmt::format("{:.1f} s", t);
  double inv = round_away(double(den) / double(num));
  return fmt::format("1/{} s", uint64_t(std::max(inv, 1.0)));
}

// Reads the digits as a decimal fraction of a second, so their count matters: "5" is 500 ms, "05"
// is 50 ms and "123456" is cut to 123 ms. Characters that are not digits are skipped, and text
// without digits gives 0.
int64_t subsec_millis(std::string_view text) {
  int64_t v = 0;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    v = v * 10 + (c - '0');
    if (++n == 3) break;
  }
  if (n == 0) return 0;
  if (n == 1) return v * 100;
  if (n == 2) return v * 10;
  return v;
}

std::optional<ParsedExifTime> parse_exif_datetime(std::string_view date, std::optional<std::string_view> subsec) {
  std::string_view s = text::trim_unicode_space(date);
  // Nineteen characters cover "YYYY:MM:DD HH:MM:SS", and anything after them is ignored.
  if (s.size() < 19) return std::nullopt;
  auto piece = [&](size_t pos, size_t len) { return parse_signed_piece(s.substr(pos, len)); };
  // Pieces are taken by position and the separators between them are not examined, so "2024:05:06
  // 07:08:09" and "2024-05-06T07:08:09" give the same result.
  auto y = piece(0, 4), mo = piece(5, 2), d = piece(8, 2), h = piece(11, 2), mi = piece(14, 2), se = piece(17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // The month is checked here because it indexes kDays below. An all-zero placeholder date fails
  // on the year.
  if (*y < 1900 || *y > 2200 || *mo < 1 || *mo > 12) return std::nullopt;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (*y % 4 == 0 && *y % 100 != 0) || *y % 400 == 0;
  int dim = kDays[*mo - 1] + (*mo == 2 && leap ? 1 : 0);
  // Second 60 is let through for leap seconds. It yields the same capture_ms as second 0 of the
  // next minute, while the text still shows 60.
  if (*d < 1 || *d > dim || *h < 0 || *h > 23 || *mi < 0 || *mi > 59 || *se < 0 || *se > 60) return std::nullopt;
  int64_t ms = subsec ? subsec_millis(*subsec) : 0;
  int64_t days = days_from_civil(*y, unsigned(*mo), unsigned(*d));
  ParsedExifTime r;
  // The wall-clock time is counted as if it were UTC; no offset is applied here. 1970-01-02
  // 00:00:01 with sub-second text "5" gives (86400 + 1) * 1000 + 500 = 86401500.
  r.capture_ms = (days * 86400 + *h * 3600 + *mi * 60 + *se) * 1000 + ms;
  r.text = fmt::format("{:04}-{:02}-{:02} \u00B7 {:02}:{:02}:{:02}", *y, *mo, *d, *h, *mi, *se);
  return r;
}

// Returns seconds east of UTC. "+05:30" gives 19800, "-0800" gives -28800, "+09" gives 32400 and
// "Z" gives 0. Any text without a sign, other than "Z" or "z", is refused.
std::optional<int64_t> parse_utc_offset(std::string_view text) {
  std::string_view s = text::trim_unicode_space(text);
  if (s.empty()) return std::nullopt;
  if (s == "Z" || s == "z") return 0;
  int64_t sign;
  if (s[0] == '+') sign = 1;
  else if (s[0] == '-') sign = -1;
  else return std::nullopt;
  std::string_view hh, mm;
  if (s.size() == 6 && s[3] == ':') {
    hh = s.substr(1, 2);
    mm = s.substr(4, 2);
  } else if (s.size() == 5) {
    hh = s.substr(1, 2);
    mm = s.substr(3, 2);
  } else if (s.size() == 3) {
    hh = s.substr(1, 2);
    mm = "00";
  } else {
    return std::nullopt;
  }
  if (hh.find(':') != std::string_view::npos || mm.find(':') != std::string_view::npos) return std::nullopt;
  auto h = parse_signed_piece(hh), m = parse_signed_piece(mm);
  if (!h || !m || *h > 14 || *m > 59) return std::nullopt;
  int64_t total = *h * 3600 + *m * 60;
  // The hour test alone would let "+14:30" through. The total is therefore capped at 14 hours,
  // 50400 seconds, which "+14:00" just meets.
  if (total > 50400) return std::nullopt;
  return sign * total;
}

std::optional<std::string> camera_display_name(std::optional<std::string_view> make,
                                               std::optional<std::string_view> model) {
  // Blank text counts as missing. Both views point into the caller's strings, trimmed but not
  // copied.
  std::optional<std::string_view> mk, md;
  if (make && !text::trim_unicode_space(*make).empty()) mk = text::trim_unicode_space(*make);
  if (model && !text::trim_unicode_space(*model).empty()) md = text::trim_unicode_space(*model);
  if (!mk && !md) return std::nullopt;
  if (!mk) return std::string(*md);
  if (!md) return std::string(*mk);
  std::string lm = unicode_lower(*md);
  std::string lk = unicode_lower(*mk);
  // The maker is not repeated when the model already begins with it, ignoring case: "Foo" and "FOO
  // 100" give "FOO 100".
  if (lm.starts_with(lk)) return std::string(*md);
  std::string_view word = text::first_word(*mk);
  size_t chars = text::char_count(word);
  // The maker's first word is enough for the same rule: "Foo Corporation" and "Foo 100" give "Foo
  // 100". It must have at least two characters, because a single letter could match an unrelated
  // model by chance.
  if (chars >= 2 && lm.starts_with(unicode_lower(word))) return std::string(*md);
  return fmt::format("{} {}", *mk, *md);
}

// ---- field mapping -----------------------------------------------------------

namespace {

using Lookup = std::function<const ExifField*(uint16_t tag, ExifContext ctx)>;

// One date field with the sub-second and offset fields that belong to it. Any of the three may be
// null, which exif_ascii_value reads as absent.
struct DateCandidate {
  const ExifField* date;
  const ExifField* subsec;
  const ExifField* offset;
};

// Takes the candidates in order of preference and uses the first whose date has text. Sub-seconds
// and offset come from that same candidate, so parts of different timestamps are not mixed.
void fill_capture(PhotoMetadata& m, std::initializer_list<DateCandidate> chain) {
  for (const auto& c : chain) {
    auto date = exif_ascii_value(c.date);
    if (!date) continue;
    auto sub = exif_ascii_value(c.subsec);
    auto off = exif_ascii_value(c.offset);
    // The offset is kept as written even if parse_utc_offset cannot read it or the date itself
    // does not parse.
    if (off) m.utc_offset = off;
    if (auto t = parse_exif_datetime(*date, sub ? std::optional<std::string_view>(*sub) : std::nullopt)) {
      m.capture_ms = t->capture_ms;
      m.capture_time_text = t->text;
      // capture_ms stays local wall-clock time, and only capture_utc_secs is shifted: 12:00 with
      // "+02:00" becomes 10:00 UTC. Without a readable offset it holds the wall-clock seconds
      // unshifted.
      int64_t secs = floor_div(t->capture_ms, 1000);
      if (off)
        if (auto o = parse_utc_offset(*off)) secs -= *o;
      m.capture_utc_secs = secs;
    }
    return;  // the chosen date decides, parsed or not
  }
}

std::optional<uint32_t> first_unsigned(const ExifField* f) { return f ? f->first_unsigned() : std::nullopt; }

// Exif-directory members shared by the file reader and the CR3 record.
void fill_exif_members(PhotoMetadata& m, const Lookup& ex, bool cr3_iso) {
  // The lookup hides how a field is found. Ordinary EXIF data honours the context argument, while
  // the CR3 lookup ignores it.
  m.body_serial = exif_ascii_value(ex(tiff::tag::kBodySerialNumber, ExifContext::exif));
  m.lens_model = exif_ascii_value(ex(tiff::tag::kLensModel, ExifContext::exif));
  // Both parts of an unsigned EXIF rational are 32-bit, so the casts lose nothing. A missing field
  // or one of another type leaves the member unset.
  if (auto r = first_rational(ex(tiff::tag::kExposureTime, ExifContext::exif), ExifType::rational))
    m.exposure_time = format_exposure_time(uint32_t(r->num), uint32_t(r->den));
  if (auto r = first_rational(ex(tiff::tag::kFNumber, ExifContext::exif), ExifType::rational))
    if (auto t = number_text(r->num, r->den)) m.f_number = "f/" + *t;
  if (auto r = first_rational(ex(tiff::tag::kFocalLength, ExifContext::exif), ExifType::rational))
    if (auto t = number_text(r->num, r->den)) m.focal_length = *t + " mm";
  if (auto r = first_rational(ex(tiff::tag::kExposureBias, ExifContext::exif), ExifType::srational))
    m.exposure_bias = bias_text(r->num, r->den);
  auto ps = first_unsigned(ex(tiff::tag::kIsoSpeed, ExifContext::exif));
  auto rei = first_unsigned(ex(tiff::tag::kRecommendedExposureIndex, ExifContext::exif));
  std::optional<uint32_t> iso;
  // For CR3 the recommended exposure index decides whenever it is present: a value of 0 leaves the
  // ISO unset and does not fall back to the plain ISO field. That field counts only when the index
  // is absent.
  if (cr3_iso) {
    if (rei) {
      if (*rei != 0) iso = rei;
    } else if (ps && *ps != 0) {
      iso = ps;
    }
  } else {
    // Otherwise the plain ISO field leads and zero counts as absent. 65535 is the most a 16-bit
    // value can hold, so a larger index replaces it: 65535 with 102400 gives "102400", but 400
    // with 102400 stays "400".
    std::optional<uint32_t> I = ps && *ps != 0 ? ps : std::nullopt;
    if (I) iso = (*I == 65535 && rei && *rei > 65535) ? rei : I;
    else if (rei && *rei != 0) iso = rei;
  }
  if (iso) m.iso = fmt::format("{}", *iso);
  // Values other than 1 and 2 leave the colour space unset, with no placeholder text.
  if (auto cs = first_unsigned(ex(tiff::tag::kColorSpace, ExifContext::exif))) {
    if (*cs == 1) m.color_space = "sRGB";
    else if (*cs == 2) m.color_space = "Adobe RGB (1998)";
  }
}

// Decides whether a CR3 record has enough in it to replace the one read before it.
bool has_identity(const PhotoMetadata& m) { return m.make || m.model || m.capture_ms || m.lens_model; }

}  // namespace

PhotoMetadata extract_exif_fields(const ExifData& x) {
  PhotoMetadata m;
  Lookup ex = [&](uint16_t tag, ExifContext ctx) { return x.get(tag, ctx); };
  m.make = exif_ascii_value(x.get(tiff::tag::kMake, ExifContext::tiff));
  m.model = exif_ascii_value(x.get(tiff::tag::kModel, ExifContext::tiff));
  fill_exif_members(m, ex, false);
  auto E = [&](uint16_t t) { return x.get(t, ExifContext::exif); };
  // Order of preference: original, digitized, then the general DateTime. The last sits in the main
  // TIFF directory, but its sub-second and offset fields are in the Exif directory, hence the two
  // contexts.
  fill_capture(m, {{E(tiff::tag::kDateTimeOriginal), E(tiff::tag::kSubSecTimeOriginal), E(tiff::tag::kOffsetTimeOriginal)},
                   {E(tiff::tag::kDateTimeDigitized), E(tiff::tag::kSubSecTimeDigitized), E(tiff::tag::kOffsetTimeDigitized)},
                   {x.get(tiff::tag::kDateTime, ExifContext::tiff), E(tiff::tag::kSubSecTime), E(tiff::tag::kOffsetTime)}});
  // Only the first component's depth is read, and a value outside 1..32 leaves the member unset.
  if (auto b = first_unsigned(x.get(tiff::tag::kBitsPerSample, ExifContext::tiff)); b && *b >= 1 && *b <= 32) m.bits_per_sample = b;
  return m;
}

PhotoMetadata detail::metadata_from_cr3(const ExifData* cmt1, const ExifData* cmt2) {
  PhotoMetadata m;
  // Either block may be missing. The null returned then passes through exif_ascii_value as an
  // absent field.
  auto c1 = [&](uint16_t t) { return cmt1 ? cmt1->first_primary(t) : nullptr; };
  auto c2 = [&](uint16_t t) { return cmt2 ? cmt2->first_primary(t) : nullptr; };
  if (cmt1) {
    m.make = exif_ascii_value(c1(tiff::tag::kMake));
    m.model = exif_ascii_value(c1(tiff::tag::kModel));
  }
  if (cmt2) {
    // Each CMT block is parsed as a TIFF of its own, so its Exif fields are looked up in the
    // block's primary directory and the requested context has no meaning here.
    Lookup ex = [&](uint16_t tag, ExifContext) { return c2(tag); };
    fill_exif_members(m, ex, true);
    fill_capture(m, {{c2(tiff::tag::kDateTimeOriginal), c2(tiff::tag::kSubSecTimeOriginal), c2(tiff::tag::kOffsetTimeOriginal)},
                     {c2(tiff::tag::kDateTimeDigitized), c2(tiff::tag::kSubSecTimeDigitized), c2(tiff::tag::kOffsetTimeDigitized)},
                     {c1(tiff::tag::kDateTime), c2(tiff::tag::kSubSecTime), c2(tiff::tag::kOffsetTime)}});
  } else if (cmt1) {
    // Without CMT2 there are no sub-second or offset fields to pair with, so the time has whole
    // seconds and no UTC shift.
    fill_capture(m, {{c1(tiff::tag::kDateTime), nullptr, nullptr}});
  }
  return m;
}

// ---- files -------------------------------------------------------------------

std::optional<std::vector<uint8_t>> read_bytes_at(PhotoSource& photo, uint64_t offset, size_t length) {
  // The range is checked before the buffer is allocated, so a length that runs past the end of the
  // file costs no memory. A failed read gives none, not a partly filled buffer.
  if (!container::in_bounds(offset, length, photo.size)) return std::nullopt;
  std::vector<uint8_t> out(length);
  if (!photo_reader(photo)(offset, out)) return std::nullopt;
  return out;
}

std::optional<Cr3ExifBlocks> open_cr3_exif_boxes(const fs::path& path) {
  // The extension is tested before opening so that other files cost no I/O. cr3_exif_boxes repeats
  // the test for callers that already hold an open source.
  auto ext = photo_extension(path);
  if (!ext || (*ext != "cr3" && *ext != "crm")) return std::nullopt;
  auto photo = open_photo_source(path);
  if (!photo) return std::nullopt;
  return cr3_exif_boxes(*photo);
}

std::optional<Cr3ExifBlocks> cr3_exif_boxes(PhotoSource& photo) {
  auto ext = photo_extension(photo.path);
  if (!ext || (*ext != "cr3" && *ext != "crm")) return std::nullopt;
  if (photo.size < 32) return std::nullopt;
  const bmff::BoxIndex& idx = photo_boxes(photo);
  // The "crx " brand in the first 64 bytes of ftyp, and moov among the first 64 boxes.
  bool brand = false;
  const bmff::Box* moov = nullptr;
  uint32_t top = 0;
  for (const bmff::Box& b : idx.boxes) {
    // The index is one flat list in which parent is a position in that list, or -1 at the top
    // level. Children are found by scanning the list for their parent's position.
    if (b.parent != -1) continue;
    if (++top > 64) break;
    if (b.is("ftyp") && b.payload_size() >= 4) {
      auto head = read_bytes_at(photo, b.payload, size_t(std::min<uint64_t>(b.payload_size(), 64)));
      // The brand is looked for at every byte offset, not only on four-byte boundaries.
      if (head)
        for (size_t i = 0; i + 4 <= head->size(); ++i)
          if (!std::memcmp(head->data() + i, "crx ", 4)) brand = true;
    } else if (b.is("moov")) {
      moov = &b;
      // The scan may stop only once both are known; if moov comes before ftyp, it goes on looking
      // for the brand.
      if (brand) break;
    }
  }
  if (!brand || !moov) return std::nullopt;
  const int32_t moov_at = idx.index_of(*moov);
  uint32_t inside = 0;
  for (const bmff::Box& u : idx.boxes) {
    if (u.parent != moov_at) continue;
    // The limit counts direct children of moov, not all the boxes nested below it.
    if (++inside > 128) break;
    // The metadata uuid is the one uuid the index looks into.
    if (!u.is("uuid") || u.payload_size() < 24 || !u.opened) continue;
    Cr3ExifBlocks blocks;
    const int32_t uuid_at = idx.index_of(u);
    uint32_t k = 0;
    for (const bmff::Box& c : idx.boxes) {
      if (c.parent != uuid_at) continue;
      if (++k > 64) break;
      // Stays null for boxes of other types, which are then passed over.
      std::optional<std::vector<uint8_t>>* slot = nullptr;
      if (c.is("CMT1")) slot = &blocks.cmt1;
      else if (c.is("CMT2")) slot = &blocks.cmt2;
      else if (c.is("CMT4")) slot = &blocks.cmt4;
      const uint64_t plen = c.payload_size();
      // The first readable box of each type wins. One of unsuitable size or with a failed read
      // leaves its slot empty, so a later box of that type can still fill it.
      if (slot && !*slot && plen >= 16 && plen <= 2'097'152)
        if (auto data = read_bytes_at(photo, c.payload, size_t(plen))) *slot = std::move(data);
    }
    // The first uuid box that passes the tests settles the result: if it yields no block, later
    // ones are not tried.
    if (!blocks.cmt1 && !blocks.cmt2 && !blocks.cmt4) return std::nullopt;
    return blocks;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string> json_text_field(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  const std::string& raw = it->get_ref<const std::string&>();
  std::string_view t = text::trim_unicode_space(raw);
  // The limit is 128 bytes of UTF-8 after trimming, not 128 characters.
  if (t.empty() || t.size() > 128) return std::nullopt;
  for (size_t i = 0; i < t.size();) {
    uint8_t c = uint8_t(t[i]);
    // Control characters reject the whole value instead of being stripped. The next test does the
    // same for U+0080 to U+009F, which UTF-8 encodes as C2 80 to C2 9F.
    if (c < 32 || c == 127) return std::nullopt;
    if (c == 0xC2 && i + 1 < t.size() && uint8_t(t[i + 1]) >= 0x80 && uint8_t(t[i + 1]) <= 0x9F) return std::nullopt;
    ++i;
  }
  return std::string(t);
}

std::optional<XiaomiCameraNames> xiaomi_payload(std::span<const uint8_t> p) {
  if (p.size() <= 16 || std::memcmp(p.data(), "XIAOMI_CUSTOMIZE", 16) != 0) return std::nullopt;
  size_t brace = std::string::npos;
  // The JSON need not follow the 16-byte signature directly, but its opening brace must lie within
  // bytes 16 to 31.
  for (size_t i = 16; i < std::min<size_t>(32, p.size()); ++i)
    if (p[i] == '{') {
      brace = i;
      break;
    }
  if (brace == std::string::npos) return std::nullopt;
  std::string_view js(reinterpret_cast<const char*>(p.data() + brace), p.size() - brace);
  if (!text::is_valid_utf8(js)) return std::nullopt;
  // Padding NULs must go before parsing, because the parser accepts nothing but whitespace after
  // the object.
  js = text::trim_unicode_space(text::trim_trailing_nul(js));
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line tests.
  nlohmann::json j = nlohmann::json::parse(js, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  XiaomiCameraNames n{json_text_field(j, "10f"), json_text_field(j, "110")};
  // The signature alone is not enough: the make or the model must also name the maker, otherwise
  // both names are refused.
  bool ok = (n.make && text::ascii_lower(*n.make) == "xiaomi") ||
            (n.model && text::ascii_lower(*n.model).find("xiaomi") != std::string::npos);
  if (!ok) return std::nullopt;
  return n;
}

}  // namespace

namespace {

template <class ReadAt>
std::optional<XiaomiCameraNames> xiaomi_block_in(ReadAt read, uint64_t size) {
  if (size < 4) return std::nullopt;
  // Headers are searched through the first 16 MiB.
  container::FileWindowSource<ReadAt> src(std::move(read), 0, std::min<uint64_t>(size, 16'777'216), 8192);
  const uint8_t* h = src.view(0, 2);
  if (!h || h[0] != 0xFF || h[1] != jpeg::kSOI) return std::nullopt;
  std::optional<XiaomiCameraNames> names;
  jpeg::for_each_header_segment(src, [&](const jpeg::Segment& seg) {
    // Returning true moves on to the next segment. 18 bytes is the 16-byte signature plus the
    // shortest JSON object, "{}".
    if (seg.marker != jpeg::kAPP4 || seg.payload_len < 18) return true;
    const uint8_t* p = src.view(seg.payload, seg.payload_len);
    if (!p) return false;
    names = xiaomi_payload(std::span<const uint8_t>(p, seg.payload_len));
    // Stops at the first payload that yields names; an APP4 segment with other content does not
    // end the search.
    return !names;
  });
  return names;
}

}  // namespace

std::optional<XiaomiCameraNames> read_xiaomi_camera_block(const fs::path& path) {
  auto file = fio::open(path);
  if (!file) return std::nullopt;
  auto size = fio::size(file->fd());
  if (!size) return std::nullopt;
  return xiaomi_block_in(fio::FdReadAt{file->fd()}, *size);
}

PhotoMetadata read_photo_metadata(const fs::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return PhotoMetadata{};
  return read_photo_metadata(*photo);
}

PhotoMetadata read_photo_metadata(PhotoSource& photo) {
  const fs::path& path = photo.path;
  PhotoMetadata m;
  if (auto x = find_exif_in_photo(photo)) m = extract_exif_fields(*x);
  // The fallbacks run in turn, each only while both capture time and model are still missing.
  // Having either one is enough to keep the record found so far.
  if (!m.capture_ms && !m.model) {
    if (auto blocks = cr3_exif_boxes(photo)) {
      std::optional<ExifData> c1, c2;
      if (blocks->cmt1) c1 = parse_tiff_exif(*blocks->cmt1);
      if (blocks->cmt2) c2 = parse_tiff_exif(*blocks->cmt2);
      PhotoMetadata r = detail::metadata_from_cr3(c1 ? &*c1 : nullptr, c2 ? &*c2 : nullptr);
      // The CR3 record replaces the earlier one as a whole, without merging, and only if it
      // identifies something.
      if (has_identity(r)) m = std::move(r);
    }
  }
  if (!m.capture_ms && !m.model && is_raw_file(path)) {
    // A raw file may hold its EXIF inside the embedded full-size JPEG, so that preview is searched
    // as a photo in its own right.
    if (auto jpeg = full_size_preview_jpeg(photo))
      if (auto x = find_exif_in_bytes(*jpeg)) m = extract_exif_fields(*x);
  }
  if ((!m.make || !m.model) && is_jpeg_file(path)) {
    if (auto n = xiaomi_block_in(photo_reader(photo), photo.size)) {
      // Only gaps are filled here, so a make or model from EXIF is not overwritten.
      if (!m.make) m.make = n->make;
      if (!m.model) m.model = n->model;
    }
  }
  return m;
}

namespace {

// The quick capture-time read over a TIFF-headed source: IFD0 and the Exif
// directory, the three date/sub-second pairs only. None when the source is no TIFF.
template <class Source>
std::optional<std::optional<int64_t>> quick_capture_time_in(Source& src) {
  const uint8_t* h = src.view(0, 8);
  // A header that cannot be read gives an inner none, "no time found", which the caller takes as
  // final. Only the outer none below, for a source that is no TIFF, leads to the full metadata
  // read.
  if (!h) return std::optional<int64_t>();
  auto bo = tiff::byte_order(std::span<const uint8_t>(h, 8));
  if (!bo) return std::nullopt;
  struct Kept {
    uint16_t tag;
    std::string text;
  };
  std::vector<Kept> kept;
  tiff::Reader<Source> r(src, *bo, 2);
  uint64_t ifd = bo->u32(h + 4);
  // The first round walks IFD0 and notes the pointer to the Exif directory; the second walks that
  // directory. A break keeps what was gathered, so the dates of IFD0 still count if the Exif
  // directory is unreadable.
  for (int dir = 0; dir < 2; ++dir) {
    auto d = r.directory(ifd);
    if (!d || d->count > 4096) break;
    const uint8_t* view = r.entries(*d, d->count, false);
    if (!view) break;
    // Copied so that the walk does not depend on the view staying valid while r.value() reads
    // through the same source.
    const std::vector<uint8_t> entries(view, view + size_t{d->count} * 12);
    std::optional<uint64_t> exif_ifd;
    for (size_t i = 0; i < d->count; ++i) {
      const tiff::Entry e = r.decode(entries.data() + 12 * i);
      if (dir == 0 && e.tag == tiff::tag::kExifIfd && e.count == 1) exif_ifd = e.value_u32;
      const bool wanted = e.tag == tiff::tag::kDateTimeOriginal || e.tag == tiff::tag::kDateTimeDigitized ||
                          e.tag == tiff::tag::kDateTime || e.tag == tiff::tag::kSubSecTime ||
                          e.tag == tiff::tag::kSubSecTimeOriginal || e.tag == tiff::tag::kSubSecTimeDigitized;
      // A full EXIF date takes 20 bytes with its NUL, so 64 leaves ample room and keeps each value
      // read small.
      if (!wanted || e.type != tiff::kAscii || e.count < 1 || e.count > 64) continue;
      auto v = r.value(e, 64);
      if (!v) continue;
      std::string t = text::utf8_lossy({reinterpret_cast<const char*>(v->data()), v->size()});
      t = std::string(text::trim_trailing_nul(t));
      // A tag met again replaces the earlier text, so the Exif directory's value wins over the one
      // in IFD0.
      auto it = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.tag == e.tag; });
      if (it != kept.end()) it->text = std::move(t);
      else kept.push_back({e.tag, std::move(t)});
    }
    if (dir == 0 && !exif_ifd) break;
    if (dir == 0) ifd = *exif_ifd;
  }
  auto find = [&](uint16_t tag) -> const std::string* {
    for (const auto& k : kept)
      if (k.tag == tag) return &k.text;
    return nullptr;
  };
  static constexpr uint16_t kPairs[3][2] = {{tiff::tag::kDateTimeOriginal, tiff::tag::kSubSecTimeOriginal},
                                            {tiff::tag::kDateTimeDigitized, tiff::tag::kSubSecTimeDigitized},
                                            {tiff::tag::kDateTime, tiff::tag::kSubSecTime}};
  // A date that does not parse is passed over and the next pair is tried, whereas fill_capture
  // stops at the first date that has text.
  for (const auto& p : kPairs) {
    const std::string* d = find(p[0]);
    if (!d) continue;
    const std::string* sub = find(p[1]);
    if (auto t = parse_exif_datetime(*d, sub ? std::optional<std::string_view>(*sub) : std::nullopt))
      return std::optional<int64_t>(t->capture_ms);
  }
  return std::optional<int64_t>();
}

// A detail::ReadAt as the read of a file window without a size of its own.
struct CallbackReadAt {
  // Borrowed, not owned: the callback must outlive every read made through this object.
  const detail::ReadAt* read;
  bool operator()(uint64_t offset, std::span<uint8_t> into) const {
    auto b = (*read)(offset, into.size());
    // A result of any other length counts as a failed read, so the window is not filled in part.
    if (!b || b->size() != into.size()) return false;
    std::copy(b->begin(), b->end(), into.begin());
    return true;
  }
};

}  // namespace

std::optional<std::optional<int64_t>> detail::quick_capture_time(const ReadAt& read) {
  // The callback gives no size, so the window is declared unbounded and a read past the end shows
  // up as a failed callback.
  container::FileWindowSource<CallbackReadAt> src(CallbackReadAt{&read}, 0, UINT64_MAX, 0);
  return quick_capture_time_in(src);
}

std::optional<int64_t> read_capture_time_quick(const fs::path& path) {
  auto photo = open_photo_source(path);
  if (!photo) return std::nullopt;
  // The header, the first directories and their date texts lie in the first
  // few KiB of TIFF-based files: one read of the head serves them all, and the
  // full metadata read below when the quick one finds no TIFF.
  (void)read_photo_head(*photo, kPhotoDirectoryBytes);
  container::FileWindowSource<FileReadAt> src(photo_reader(*photo), 0, photo->size, 0);
  auto r = quick_capture_time_in(src);
  // Any answer from a TIFF is final, even "no time". Only a source that is no TIFF goes on to the
  // full read.
  if (r) return *r;
  return read_photo_metadata(*photo).capture_ms;
}

PhotoSearchText photo_search_text(uint64_t file_id, const fs::path& path) {
  PhotoMetadata m = read_photo_metadata(path);
  std::string t;
  // Absent fields leave no extra space between the others. The result is lower-cased, so a query
  // must be folded the same way to match.
  for (const auto* v : {&m.make, &m.model, &m.body_serial, &m.lens_model, &m.focal_length, &m.capture_time_text}) {
    if (!*v) continue;
    if (!t.empty()) t.push_back(' ');
    t += **v;
  }
  return {file_id, unicode_lower(t)};
}

RenameContextItem build_rename_context_item(uint64_t file_id, const fs::path& path) {
  RenameContextItem item;
  item.fileId = file_id;
  item.fileName = path.has_filename() ? path.filename().native() : std::string();
  FileVersionStamp v = file_version_key(file_meta_of(path));
  item.versionKey = v.version_key;
  item.input.mtimeSecs = v.seconds;
  item.input.path = path.native();  // exact: the rename acts on this file
  PhotoMetadata m = read_photo_metadata(path);
  // The views point into the strings of m, which therefore has to outlive the call below.
  auto opt = [](const std::optional<std::string>& s) {
    return s ? std::optional<std::string_view>(*s) : std::nullopt;
  };
  item.input.cameraLabel = camera_display_name(opt(m.make), opt(m.model)).value_or("Unknown Camera");
  // The id is the label plus "#" and the serial number when there is one, as in "Foo 100#1234".
  // This keeps two bodies of the same model apart.
  item.input.cameraId = item.input.cameraLabel;
  if (m.body_serial) {
    std::string_view serial = text::trim_unicode_space(*m.body_serial);
    if (!serial.empty()) item.input.cameraId += "#" + std::string(serial);
  }
  // This is wall-clock time, not UTC; the offset travels beside it as text.
  item.input.captureEpochMs = m.capture_ms;
  item.input.offsetTime = m.utc_offset;
  return item;
}

}  // namespace zs
