#pragma once
// Test seams, compiled into test builds only (ZS_TEST_SEAMS).
//   ZS_FAULTS=point=errno[@N]|point=exit[@N],...
//     makes a named fault point fail with errno (name like EINVAL, or a number),
//     at every hit or only the Nth, or _exit the process at the Nth hit (default 1st).
//   ZS_TEST_SET=name=value,...   overrides a named value.
// A malformed variable is refused: the process stops with a message on first use.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zs::seams {

struct FaultRule {
  std::string point;
  int err = 0;        // errno to fail with (0 when exit)
  bool exit = false;  // _exit the process
  uint64_t nth = 0;   // 0 = every hit (errno) / first hit (exit)
};

std::expected<std::vector<FaultRule>, std::string> parse_faults(std::string_view text);
std::expected<std::map<std::string, std::string>, std::string> parse_settings(std::string_view text);

#if ZS_TEST_SEAMS
// errno to fail this hit of `point` with, or 0. Counts the hit.
int fault(std::string_view point);
std::optional<std::string> test_value(std::string_view name);
std::optional<long long> test_int(std::string_view name);
// Re-reads the environment and clears hit counters (tests).
void reload();
#else
inline int fault(std::string_view) { return 0; }
inline std::optional<std::string> test_value(std::string_view) { return std::nullopt; }
inline std::optional<long long> test_int(std::string_view) { return std::nullopt; }
inline void reload() {}
#endif

}  // namespace zs::seams
