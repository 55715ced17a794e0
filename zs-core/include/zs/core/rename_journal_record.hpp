/*
 * Plain data of a journaled rename, from which an interrupted run is finished or rolled back.
 */
#pragma once
// The batch-rename journal ("last-batch-rename-undo.json" and its siblings).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zs {

struct RenameJournalMove {
  std::string from;
  std::string temp;
  std::string to;
  // Absent when the value could not be read; a size of 0 is a real value.
  std::optional<uint64_t> expectedSize;
  std::optional<int64_t> expectedMtimeSec;
  std::optional<uint32_t> expectedMtimeNsec;
  std::optional<uint64_t> expectedVolId;
  std::optional<uint64_t> expectedFileIdx;
  bool operator==(const RenameJournalMove&) const = default;
};

struct BatchRenameJournal {
  std::string id;
  std::string operation = "batch_rename";
  // Picks the recovery direction: "planned" rolls back, "phase1_done" finishes forward.
  std::string state;
  uint64_t createdEpochSecs = 0;
  std::string rootFolder;
  std::vector<RenameJournalMove> moves;
  bool operator==(const BatchRenameJournal&) const = default;
};

}  // namespace zs
