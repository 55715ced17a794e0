#pragma once
// The reviewed photo transfer's plan: one line per file,
// "<identity>\t<source>\t<destination>\n", deterministic for unchanged files.
// The same text is the transfer journal; the parser reads it back.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

struct MoveJournalEntry {
  std::string identity;
  std::string source;
  std::string destination;
  friend bool operator==(const MoveJournalEntry&, const MoveJournalEntry&) = default;
};

IoResult<std::string> plan_photo_transfer(const std::vector<fs::path>& sources, const fs::path& destination);

IoResult<std::vector<MoveJournalEntry>> parse_move_journal(std::string_view text);
// Parses lines until one fails; that line's error goes to `error`.
std::vector<MoveJournalEntry> read_move_journal_lines(std::span<const std::string_view> lines,
                                                      std::optional<IoError>& error);
IoResult<MoveJournalEntry> parse_move_journal_line(std::string_view line);

// A receipt of the transfer: "<prefix><index>\t<identity>\n" (prefix "out" for
// a move's copy, "back" for an undo's).
std::string transfer_receipt_line(std::string_view prefix, size_t index, std::string_view identity);
// Receipts read back: every line of exactly two tab-separated fields maps its
// first field to its second, a later line replacing an earlier one; any other
// line is skipped.
std::unordered_map<std::string, std::string> parse_transfer_receipts(std::string_view text);

// The path as text when it is valid UTF-8 without tab, line feed or carriage return.
IoResult<std::string> checked_tsv_text(const fs::path& path);
// Identity text of a regular file (links not followed).
IoResult<std::string> source_identity(const fs::path& path);
// Volume serial of a file or folder.
IoResult<uint32_t> volume_serial_of(const fs::path& path);
IoError io_error_text(std::string message);

}  // namespace zs
