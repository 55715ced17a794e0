#pragma once
// Recovery of interrupted journaled operations: folder renames and moves into
// Originals are rolled back, batch-rename journals are finished or rolled back
// by the rename engine, unreadable journals are kept and reported.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zs/core/rename_journal.hpp"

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

// Never fails; holds the journal lock for the whole run. The marks follow the
// files of each journal before it is marked done or removed: batch renames from
// their temporary names, rolled-back folder renames and moves into Originals
// back to the old paths wherever the old paths hold no marks of their own.
RecoveryReport recover_interrupted_journals(const std::filesystem::path& data_root, const CarryMarks& carry = {});

}  // namespace zs
