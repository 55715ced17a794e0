#pragma once
// The operation journal of folder renames and moves into Originals, as stored
// under the data root and as listed for recovery.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zs {

struct JournalMove {
  std::string from;
  std::string temp;
  std::string to;
  bool operator==(const JournalMove&) const = default;
};

struct OperationJournal {
  std::string operation;
  std::string state;
  uint64_t createdEpochSecs = 0;
  std::string rootFolder;
  std::vector<JournalMove> moves;
  std::optional<std::string> sourceFile;  // the journal file this entry stands for
  bool operator==(const OperationJournal&) const = default;
};

}  // namespace zs
