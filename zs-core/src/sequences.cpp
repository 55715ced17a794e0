// Numbered series planning and capture-time stamps.
#include "zs/core/sequences.hpp"

#include <map>
#include <set>
#include <tuple>

#include <fmt/format.h>

namespace zs {

namespace {

// A run of at most 16 digits stays below 10^16, so the accumulation in split_numbered_stem cannot
// overflow uint64_t.
constexpr unsigned kMaxDigits = 16;

// (number, letter) with no letter ordering before 'a'.
struct Member {
  uint64_t number = 0;
  int letter = -1;  // -1: none, else 'a'..'z'
  // Compares in declaration order, number before letter, so 42 < 42a < 42b < 43. The order check
  // and the insert step both rely on this.
  auto operator<=>(const Member&) const = default;
};

Member member_of(const NumberedStem& s) { return {s.number, s.letter ? static_cast<int>(*s.letter) : -1}; }

struct Series {
  std::string prefix;
  // Digit count including leading zeros. It must match exactly, so 042 and 42 belong to different
  // series.
  unsigned width = 0;
  // The stem's place in the series, when it belongs to it.
  std::optional<Member> place(std::string_view stem) const {
    auto s = split_numbered_stem(stem);
    if (!s || s->prefix != prefix || s->width != width) return std::nullopt;
    return member_of(*s);
  }
};

std::string numbered(const Series& series, uint64_t number, std::optional<char> letter = std::nullopt) {
  std::string out = series.prefix;
  // Pads with zeros but never truncates: a number with more digits than the width would give a
  // longer name. Renumbering therefore checks decimal_digits first.
  out += fmt::format("{:0{}}", number, series.width);
  if (letter) out.push_back(*letter);
  return out;
}

using Failure = std::unexpected<std::string>;

}  // namespace

unsigned decimal_digits(uint64_t v) {
  unsigned n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Works from the end: at most one lowercase letter, then the longest digit run, then the rest as
// prefix. "Wedding_042b" gives prefix "Wedding_", width 3, number 42 and letter b.
std::optional<NumberedStem> split_numbered_stem(std::string_view stem) {
  if (stem.empty()) return std::nullopt;
  NumberedStem out;
  size_t end = stem.size();
  if (stem.back() >= 'a' && stem.back() <= 'z') {
    out.letter = stem.back();
    --end;
  }
  size_t start = end;
  while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
  size_t run = end - start;
  if (run == 0 || run > kMaxDigits) return std::nullopt;
  out.prefix = std::string(stem.substr(0, start));
  out.width = static_cast<unsigned>(run);
  for (size_t i = start; i < end; ++i) out.number = out.number * 10 + static_cast<uint64_t>(stem[i] - '0');
  return out;
}

// Returns one name per selected stem, at the same index, or a message and no names at all. The
// order of the selection is taken as capture order.
std::expected<std::vector<std::string>, std::string> plan_sequence_names(
    const std::vector<std::string>& selected, const std::vector<std::string>& taken, std::string_view example,
    bool renumber, bool missing_capture_time) {
  // 1. Manual placement: "=042".
  bool manual = false;
  while (!example.empty() && example.front() == '=') {
    example.remove_prefix(1);
    manual = true;
  }
  if (manual && renumber) return Failure("Use a numbered example without = to renumber.");
  // 2.
  if (!manual && missing_capture_time)
    return Failure("Assign missing capture times first, or use =042 for manual insertion.");

  // 3. The series.
  Series series;
  std::optional<NumberedStem> example_split;
  if (!example.empty()) {
    bool selected_example = false;
    for (const auto& s : selected) selected_example |= s == example;
    if (!selected_example) return Failure("Select the example photo too. Enter its name without the extension.");
    example_split = split_numbered_stem(example);
    if (!example_split) return Failure("Enter an existing numbered name.");
    if (example_split->letter) return Failure("Use a number without a letter.");
    series = {example_split->prefix, example_split->width};
  } else {
    // Only letterless stems vote for a series, and one needs at least two of them to be a
    // candidate.
    std::map<std::pair<std::string, unsigned>, size_t> groups;
    for (const auto& s : selected) {
      auto split = split_numbered_stem(s);
      if (split && !split->letter) ++groups[{split->prefix, split->width}];
    }
    const std::pair<std::string, unsigned>* found = nullptr;
    size_t candidates = 0;
    for (const auto& [key, count] : groups) {
      if (count < 2) continue;
      ++candidates;
      found = &key;
    }
    if (candidates == 0) return Failure("Include numbered neighbours or type an existing stem such as 042.");
    if (candidates > 1) return Failure("Several sequences found. Enter one selected numbered stem, e.g. Wedding_042.");
    // Copied here because found points into groups, which ends with this block.
    series = {found->first, found->second};
  }

  // 4. Numbers and letters held by files that keep their names.
  std::set<Member> taken_set;
  for (const auto& t : taken)
    if (auto m = series.place(t)) taken_set.insert(*m);

  // 5. Check pass.
  std::vector<std::optional<Member>> places;
  places.reserve(selected.size());
  std::optional<Member> previous;
  std::optional<uint64_t> base;
  for (const auto& s : selected) {
    places.push_back(series.place(s));
    const auto& m = places.back();
    if (!m) continue;
    if (manual) {
      // In manual mode the anchor is the sole series member allowed; the other stems are treated
      // as new photos.
      if (s != example) return Failure("For manual placement select only the anchor and new photos.");
    } else if (!renumber) {
      // The comparison is strict, so a repeated number fails as well as a falling one: 041, 043,
      // 042 stops at 042. Renumbering skips this because every name is replaced.
      if (previous && !(*previous < *m))
        return Failure(
            "Number order conflicts with capture time. Check clocks or use =042 with only the anchor and new photos.");
    }
    previous = m;
    if (!base || m->number < *base) base = m->number;
  }
  if (!base) return Failure("Include a numbered photo.");

  std::vector<std::string> out;
  out.reserve(selected.size());

  // 6. Renumber: one run from the smallest number.
  if (renumber) {
    for (size_t i = 0; i < selected.size(); ++i) {
      // New photos take numbers too. With base 41 and width 3, three photos become 041, 042 and
      // 043; with base 998 the third would need 1000 and fails.
      uint64_t n = *base + i;
      if (decimal_digits(n) > series.width || taken_set.contains(Member{n, -1}))
        return Failure("Number range occupied or too narrow. Include the complete series.");
      out.push_back(numbered(series, n));
    }
    return out;
  }

  // 7. Insert: new photos get letters after the member before them.
  std::optional<Member> anchor;
  // example_split is set here. A bare "=" leaves the example empty, and the check pass then
  // rejects the first series member it meets.
  if (manual) anchor = Member{example_split->number, -1};
  for (size_t i = 0; i < selected.size(); ++i) {
    if (places[i]) {
      out.push_back(selected[i]);
      // Moves along with the selection, so 042, x, y, 043 becomes 042, 042a, 042b, 043. A manual
      // anchor stays put, so photos listed before it get its letters too.
      if (!manual) anchor = places[i];
      continue;
    }
    if (!anchor) return Failure("Include the preceding photo or choose a manual anchor with =042.");
    int letter = -1;
    // Continues after the anchor's letter and skips taken ones: after 042c the search starts at d,
    // and after z it finds nothing.
    for (int c = anchor->letter < 0 ? 'a' : anchor->letter + 1; c <= 'z'; ++c) {
      if (!taken_set.contains(Member{anchor->number, c})) {
        letter = c;
        break;
      }
    }
    if (letter < 0) return Failure("No suffix available after this number.");
    if (!manual) {
      for (size_t j = i + 1; j < selected.size(); ++j) {
        if (!places[j]) continue;
        // Checking the nearest member is enough because the members strictly increase. With 042,
        // x, 042a the new photo would get 042a, which is not below the next one, so it fails.
        if (!(Member{anchor->number, letter} < *places[j]))
          return Failure("No free letter before the next photo. Use manual placement or renumber.");
        break;
      }
    }
    out.push_back(numbered(series, anchor->number, static_cast<char>(letter)));
    anchor->letter = letter;
  }
  return out;
}

CaptureStamp format_capture_stamp(int64_t epoch_ms) {
  // C++ division rounds toward zero, which would misplace times before 1970. Flooring turns -1 ms
  // into second -1, day -1 and 23:59:59 on 1969-12-31.
  auto floor_div = [](int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); };
  int64_t secs = floor_div(epoch_ms, 1000);
  int64_t days = floor_div(secs, 86400);
  int64_t sod = secs - days * 86400;
  int hour = static_cast<int>(sod / 3600), minute = static_cast<int>(sod / 60 % 60), second = static_cast<int>(sod % 60);

  // Days to civil date (proleptic Gregorian), eras of 400 years from 0000-03-01.
  int64_t z = days + 719468;
  // For day 0, z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives 1 January
  // 1970.
  int64_t era = floor_div(z, 146097);
  int64_t doe = z - era * 146097;                                  // [0, 146096]
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);           // [0, 365]
  int64_t mp = (5 * doy + 2) / 153;                                // [0, 11], March first
  int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // The computed year starts in March, so January and February belong to the next civil year.
  int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  CaptureStamp out;
  out.compact = fmt::format("{:04}{:02}{:02}_{:02}{:02}{:02}", year, month, day, hour, minute, second);
  out.readable = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", year, month, day, hour, minute, second);
  return out;
}

}  // namespace zs
