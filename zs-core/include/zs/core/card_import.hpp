#pragma once
// Memory-card import: the photos of a folder tree, grouped per shot with their
// sidecars, copied into <destination>/Originals with verified copies that never
// overwrite; groups already present with identical content are skipped, so a
// stopped or failed import resumes when run again.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zs {

namespace fs = std::filesystem;

// Capture time of a photo in milliseconds since 1970 (camera wall clock), or none.
using CaptureTimeReader = std::function<std::optional<int64_t>(const fs::path&)>;

// Group key (full path without extension) to its member paths, in scan order.
// std::filesystem::path orders component by component, each by its bytes.
using CardGroups = std::map<fs::path, std::vector<fs::path>>;

// What an import tells its caller and asks of it: `report` gets the percent
// done, rising, and 100 at the end of an import that was not stopped;
// `stop_requested` is asked before each entry and group (none: never).
struct ImportProgress {
  std::function<void(uint64_t percent)> report;
  std::function<bool()> stop_requested;
};

// The whole import; the summary text or the error text ("Stopped. Completed
// files retained. Repeat import to resume." after a stop). The caller runs
// one import at a time.
std::expected<std::string, std::string> import_card_into_originals(const fs::path& source,
                                                                   const fs::path& destination, bool organized,
                                                                   const ImportProgress& progress,
                                                                   const CaptureTimeReader& read_capture);

// Adds the photos and sidecars below `folder` (links, hidden folders and
// non-regular files skipped); the first error.
std::expected<void, std::string> scan_card_folder(const fs::path& folder, CardGroups& groups,
                                                  const ImportProgress& progress);
// The stop message when a stop was requested.
std::expected<void, std::string> check_import_stop(const ImportProgress& progress);
// "YYYYMMDD_HHMMSS_mmm" of the first photo member (sorted) that has a capture time.
std::optional<std::string> first_capture_stamp(const std::vector<fs::path>& sorted_members,
                                               const CaptureTimeReader& read_capture);
// The stamp when it is non-empty and only ASCII digits and "_".
std::optional<std::string> keep_digit_stamp(const std::optional<std::string>& stamp);
std::string no_date_group_name(uint32_t& groups_without_date);
std::string import_copy_error(const fs::path& source, uint32_t copied, const std::string& error);

}  // namespace zs
