#pragma once
// File lists on the clipboard: the CF_HDROP block and the "Preferred
// DropEffect" value, read and written through a small backend table (the
// desktop's clipboard in the program, a folder of files in test tools).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint32_t kDropEffectCopy = 1;
inline constexpr uint32_t kDropEffectMove = 2;

// The names of a CF_HDROP block in order, as UTF-8, verbatim prefix removed.
// Only bytes inside the block are read: a list offset past the end reads
// nothing, a name without its terminator is dropped, and empty entries are
// skipped. Blocks with fWide 0 hold 8-bit names.
std::vector<std::string> read_dropfiles(std::span<const std::byte> block);
// The "Preferred DropEffect" block asks for a move: at least 4 bytes and the
// move bit (value 2) set in the first byte.
bool drop_effect_is_move(std::span<const std::byte> effect);
// The 4-byte little-endian effect value.
std::vector<std::byte> drop_effect_bytes(bool move);

// What one clipboard holds of a file list: the CF_HDROP bytes and, when
// present, the "Preferred DropEffect" bytes.
struct ClipboardBlocks {
  std::vector<std::byte> hdrop;
  std::optional<std::vector<std::byte>> effect;
};

// One clipboard. `open` makes one attempt (the error text on failure); get,
// set and empty are called only between a successful open and close. `get`
// answers none when no file list is on the clipboard; `set` replaces the
// contents and answers false when the clipboard refused the list.
struct ClipboardBackend {
  std::function<std::expected<void, std::string>()> open;
  std::function<void()> close;
  std::function<std::optional<ClipboardBlocks>()> get;
  std::function<bool(const ClipboardBlocks&)> set;
  std::function<void()> empty;
};

// A clipboard that holds nothing and takes nothing (the default).
ClipboardBackend no_clipboard_backend();
void set_clipboard_backend(ClipboardBackend backend);

struct ClipboardFiles {
  std::vector<fs::path> paths;
  bool move = false;
};

// Ten attempts, 15 ms apart; the last attempt's error.
std::expected<void, std::string> open_clipboard_retry();
// Never fails: no list, or a clipboard that cannot be opened, reads as empty.
ClipboardFiles read_clipboard_files();
// Puts the list and the drop effect (2 for a move, else 1) on the clipboard.
// An empty list leaves the clipboard alone.
std::expected<void, std::string> write_clipboard_files(const std::vector<fs::path>& paths, bool move);
// Open, empty, close; every failure is ignored.
void empty_clipboard();

}  // namespace zs
