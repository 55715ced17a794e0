#pragma once
// Recovery of interrupted journaled operations: folder renames and moves into
// Originals are rolled back, batch-rename journals are finished or rolled back
// by the rename engine, unreadable journals are kept and reported.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zs {

struct RecoveryReport {
  uint64_t recoveredJournals = 0;
  uint64_t movedItems = 0;
  uint64_t remainingJournals = 0;
  std::vector<std::string> messages;
  // (old path, new path) of the files recovered batch renames moved or found moved.
  std::vector<std::pair<std::string, std::string>> movedPaths;
  bool operator==(const RecoveryReport&) const = default;
};

// Never fails; holds the journal lock for the whole run.
RecoveryReport recover_interrupted_journals(const std::filesystem::path& data_root);

}  // namespace zs
