#pragma once
// Numbered series of file stems (Wedding_041, Wedding_041a, ...) and the
// capture-time stamps used in file names.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs {

struct NumberedStem {
  std::string prefix;         // everything before the digit run
  unsigned width = 0;         // digits in the run, 1..16
  uint64_t number = 0;
  std::optional<char> letter; // 'a'..'z' after the digits
  friend bool operator==(const NumberedStem&, const NumberedStem&) = default;
};

std::optional<NumberedStem> split_numbered_stem(std::string_view stem);
// Digits of `v` in decimal (1 for 0).
unsigned decimal_digits(uint64_t v);

// New stems for `selected` (in numbering order), leaving the numbers and
// letters of `taken` free; or the one message that explains the refusal.
std::expected<std::vector<std::string>, std::string> plan_sequence_names(
    const std::vector<std::string>& selected, const std::vector<std::string>& taken, std::string_view example,
    bool renumber, bool missing_capture_time);

struct CaptureStamp {
  std::string compact;   // YYYYMMDD_HHMMSS
  std::string readable;  // YYYY-MM-DD HH:MM:SS
};
// Milliseconds since 1970 read as UTC, proleptic Gregorian calendar.
CaptureStamp format_capture_stamp(int64_t epoch_ms);

}  // namespace zs
