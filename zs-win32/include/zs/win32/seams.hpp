#pragma once
// Test seams, compiled into test builds only (ZS_TEST_SEAMS).
//   ZS_FAULTS=point=errno[@N]|point=exit[@N]|point=wait:<file>[@N],...
//     makes a named fault point fail with errno (name like EINVAL, or a number),
//     at every hit or only the Nth, or _exit the process at the Nth hit (default 1st),
//     or block each hit (only the Nth with @N) until <file> exists, then go on as
//     a normal hit. A waiting hit holds no lock: other points keep answering.
//   ZS_TEST_SET=name=value,...   overrides a named value. For a point x:
//     x_delay_ms=N      each hit of x sleeps N ms (with x_delay_name=NAME only
//                       the hit on file name NAME);
//     x_fault_name=NAME x throws at the hit on file name NAME.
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
  std::string wait_file;  // block until this file exists (wait action)
  uint64_t nth = 0;   // 0 = every hit (errno, wait) / first hit (exit)
};

std::expected<std::vector<FaultRule>, std::string> parse_faults(std::string_view text);
std::expected<std::map<std::string, std::string>, std::string> parse_settings(std::string_view text);

#if ZS_TEST_SEAMS
// errno to fail this hit of `point` with, or 0. Counts the hit.
int fault(std::string_view point);
std::optional<std::string> test_value(std::string_view name);
std::optional<long long> test_int(std::string_view name);
// The x_delay_ms / x_delay_name / x_fault_name forms for one hit of `point`
// on the file named `file_name`; throws std::runtime_error at the named file.
void named_hit(std::string_view point, std::string_view file_name);
// Re-reads the environment and clears hit counters (tests).
void reload();
// The hits of each named point so far; the counts start again from zero.
std::map<std::string, uint64_t> rebase_hits();
#else
inline int fault(std::string_view) { return 0; }
inline std::optional<std::string> test_value(std::string_view) { return std::nullopt; }
inline std::optional<long long> test_int(std::string_view) { return std::nullopt; }
inline void named_hit(std::string_view, std::string_view) {}
inline void reload() {}
inline std::map<std::string, uint64_t> rebase_hits() { return {}; }
#endif

}  // namespace zs::seams
