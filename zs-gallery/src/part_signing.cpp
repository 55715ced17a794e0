/*
 * Gets upload URLs for the parts of a file and computes the digests those requests carry.
 * hash_file_range hashes a part, signing_request_body sends the hashes out, and read_signed_parts
 * turns the answer into a map from part number to URL and expiry. parse_part_expiry and its date
 * helpers bring an expiry to one 64-bit number. Two process-wide counters keep the number of
 * hashed ranges and the time spent.
 */
#include "zs/gallery/part_signing.hpp"


#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/core/base64.hpp"
#include "zs/core/digest.hpp"
#include "zs/core/sha256_stream.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/crypto_library.hpp"

namespace zs {

namespace {

using nlohmann::json;

constexpr size_t kHashBufferLimit = 262144;
std::atomic<uint64_t> g_hashed_ranges{0};
std::atomic<uint64_t> g_hashing_nanos{0};

// Adds the time from its making to its end to the hashing time.
struct HashingClock {
  std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
  // Runs on every way out of the scope, so a read that fails partway still adds its time.
  ~HashingClock() {
    auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begun);
    g_hashing_nanos.fetch_add(static_cast<uint64_t>(spent.count()), std::memory_order_relaxed);
  }
};

// Decimal digits only (no sign), at most 18 of them.
std::optional<int64_t> decimal(std::string_view s) {
  // Eighteen digits stay below 2^63 (about 9.22e18), so the loop can't overflow; nineteen could.
  if (s.empty() || s.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1..12).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the shifted year. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306, doe 135080, and 4 *
  // 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<int64_t> parse_utc_date_time(std::string_view s) {
  // Only a zero offset is taken; a time with another offset or none is refused, not converted.
  if (s.ends_with("Z")) s.remove_suffix(1);
  else if (s.ends_with("+00:00") || s.ends_with("-00:00")) s.remove_suffix(6);
  else return std::nullopt;
  size_t t = s.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = s.substr(0, t), time = s.substr(t + 1);
  time = time.substr(0, time.find('.'));
  auto d = split(date, '-'), h = split(time, ':');
  if (d.size() < 3 || h.size() < 3) return std::nullopt;
  // A year of more than 11 digits lies beyond what signed 64-bit seconds hold.
  auto year = d[0].size() <= 11 ? decimal(d[0]) : std::nullopt;
  auto month = decimal(d[1]), day = decimal(d[2]);
  auto hour = decimal(h[0]), minute = decimal(h[1]), second = decimal(h[2]);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and comes out as the first second of the next
  // minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
    return std::nullopt;
  // The day count fits 64 bits for these years; the seconds are checked, not assumed to fit.
  __int128 secs = static_cast<__int128>(days_from_civil(*year, *month, *day)) * 86400 + *hour * 3600 + *minute * 60 + *second;
  if (secs > INT64_MAX || secs < INT64_MIN) return std::nullopt;
  return static_cast<int64_t>(secs);
}

// MD5 fed in pieces, for Content-MD5 (SHA-256 goes through Sha256Stream).
struct Md5Ctx {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{ossl::EVP_MD_CTX_new(), ossl::api().EVP_MD_CTX_free};
  Md5Ctx() {
    if (!ctx || ossl::EVP_DigestInit_ex(ctx.get(), ossl::EVP_md5(), nullptr) != 1) std::abort();
  }
  void update(const void* p, size_t n) { ossl::EVP_DigestUpdate(ctx.get(), p, n); }
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ossl::EVP_DigestFinal_ex(ctx.get(), out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
  }
};

}  // namespace

json signing_request_body(const std::vector<PartToSign>& parts) {
  json list = json::array();
  for (const auto& p : parts)
    list.push_back({{"byte_size", p.byte_size}, {"content_md5", p.content_md5}, {"part_number", p.part_number},
                    {"sha256", p.sha256}});
  return {{"parts", std::move(list)}};
}

// An all-digit string, with or without a sign, is returned as the integer it spells; other text
// must be a UTC date and time and gives seconds since 1970. Nullopt means that no expiry could be
// read.
std::optional<int64_t> parse_part_expiry(const json& value) {
  if (value.is_number()) return answer::as_i64(value);
  if (!value.is_string()) return std::nullopt;
  std::string_view s = text::trim_unicode_space(value.get_ref<const std::string&>());
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int64_t v = 0;
    // from_chars takes a leading minus but no plus, so the plus is cut off first.
    std::string_view num = s.front() == '+' ? s.substr(1) : s;
    auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (ec == std::errc() && end == num.data() + num.size()) return v;
    return std::nullopt;
  }
  return parse_utc_date_time(s);
}

// An entry without a usable part number or URL is skipped, while a wrong set of signed headers
// fails the whole answer. Without a parts array the map comes back empty, so a successful result
// doesn't mean that a given part is in it.
std::expected<SignedParts, GalleryError> read_signed_parts(const json& body) {
  SignedParts out;
  const json* parts = answer::member(body, "parts");
  if (!parts || !parts->is_array()) return out;
  for (const auto& e : *parts) {
    if (!e.is_object()) continue;
    const json* number = answer::member(e, "part_number");
    auto url = answer::text(e, "url");
    std::optional<uint64_t> part = number ? answer::as_u64(*number) : std::nullopt;
    if (!part || !url) continue;
    // Stays unset when the entry lists no headers, and the check below is then passed over. An
    // empty list sets it to 0 and fails.
    std::optional<size_t> entries;
    std::set<std::string> names;
    auto add = [&](std::string_view name) { names.insert(text::ascii_lower(text::trim_unicode_space(name))); };
    if (answer::is_object_member(e, "headers")) {
      const json& h = e["headers"];
      entries = h.size();
      for (auto it = h.begin(); it != h.end(); ++it) add(it.key());
    } else {
      for (const char* key : {"signed_headers", "signedHeaders"}) {
        const json* a = answer::member(e, key);
        if (!a || !a->is_array()) continue;
        entries = a->size();
        for (const auto& n : *a)
          if (n.is_string()) add(n.get_ref<const std::string&>());
        break;
      }
    }
    // Count and names are both compared: ["Content-MD5", "content-md5"] has two entries but one
    // name after lowercasing, so it fails. A presigned request must send the headers its signature
    // covers, so an unforeseen one can't be ignored.
    if (entries && !(*entries == 2 && names.contains("content-md5") && names.contains("content-length")))
      return std::unexpected(GalleryError::message(fmt::format("Unexpected signed headers for R2 part {}", *part)));
    const json* expiry = answer::member(e, "expires_at");
    out.insert_or_assign(*part, SignedPartUrl{*url, expiry ? parse_part_expiry(*expiry) : std::nullopt});
  }
  return out;
}

uint64_t hashed_range_count() { return g_hashed_ranges.load(std::memory_order_relaxed); }
uint64_t hashing_nanos() { return g_hashing_nanos.load(std::memory_order_relaxed); }

// Reads the range once and feeds both digests from the same buffer: 600000 bytes go in steps of
// 262144, 262144 and 75712. Length 0 reads nothing and gives the digests of empty input. A range
// is counted before it is read, so failed ones count too.
IoResult<PartHashes> hash_file_range(const FileHandle& file, uint64_t offset, uint64_t length) {
  g_hashed_ranges.fetch_add(1, std::memory_order_relaxed);
  HashingClock clock;
  std::vector<std::byte> buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(length, 1), kHashBufferLimit)));
  Md5Ctx md5;
  Sha256Stream sha;
  uint64_t remaining = length;
  while (remaining > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), remaining));
    auto slice = std::span(buffer.data(), n);
    if (auto r = read_exact_at(file, slice, offset); !r) return std::unexpected(std::move(r).error());
    md5.update(slice.data(), n);
    sha.update(std::span(reinterpret_cast<const uint8_t*>(slice.data()), n));
    offset += n;
    remaining -= n;
  }
  std::string md5_digest = md5.finish();
  // Content-MD5 is the base64 of the raw digest bytes, not of their hex text; the hex form is
  // returned beside it.
  return PartHashes{digest_to_hex(sha.finish()), base64_encode(md5_digest), hex_lower(md5_digest)};
}

std::string compute_selection_hash(std::vector<std::string> texts) {
  // Sorting makes the hash independent of the order given: {"b", "a"} and {"a", "b"} both hash
  // "a\nb". Duplicates stay and change the hash.
  std::sort(texts.begin(), texts.end());
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) joined.push_back('\n');
    joined += texts[i];
  }
  return sha256_hex_bytes(joined);
}

}  // namespace zs
