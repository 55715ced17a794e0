// The clipboard's file list: the byte formats, and the read and write
// sequences over the installed backend.
#include "zs/win32/clipboard.hpp"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/global_memory.hpp"
#include "zs/win32/io_error.hpp"

namespace zs {
namespace {

// Ten attempts with a pause between each two give at most nine pauses, so a clipboard that stays
// busy costs about 135 ms of sleep plus the attempts.
constexpr int kOpenAttempts = 10;
constexpr auto kOpenPause = std::chrono::milliseconds(15);
// Size of the fixed header before the names; the reader uses its 32-bit fields at 0 (offset of the
// list) and 16 (nonzero for UTF-16 names).
constexpr size_t kDropFilesHeader = 20;

// Little-endian whatever the host order: bytes 14 00 00 00 give 20. The caller must have checked
// that at + 4 bytes lie inside `b`.
uint32_t u32_at(std::span<const std::byte> b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
         static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

// Guards the pointer below, not the calls made through it.
std::mutex g_backend_mutex;
std::shared_ptr<const ClipboardBackend> g_backend;

// Hands out a shared reference, so a backend replaced in the middle of a sequence lives until that
// sequence lets go of it. The first use without an installed backend puts the empty one in place.
std::shared_ptr<const ClipboardBackend> backend() {
  std::lock_guard lock(g_backend_mutex);
  if (!g_backend) g_backend = std::make_shared<const ClipboardBackend>(no_clipboard_backend());
  return g_backend;
}

std::expected<void, std::string> open_with_retry(const ClipboardBackend& b) {
  std::expected<void, std::string> r = std::unexpected(std::string("the clipboard cannot be opened"));
  for (int i = 0; i < kOpenAttempts; ++i) {
    r = b.open();
    if (r) return r;
    // No pause after the last attempt, since nothing follows it but the error.
    if (i + 1 < kOpenAttempts) std::this_thread::sleep_for(kOpenPause);
  }
  return r;
}

// A block's bytes copied out under its lock; none when it cannot be locked.
std::optional<std::vector<std::byte>> bytes_of(HGLOBAL h) {
  auto* p = static_cast<const std::byte*>(global_lock(h));
  if (p == nullptr) return std::nullopt;
  std::vector<std::byte> out(p, p + global_size(h));
  global_unlock(h);
  return out;
}

}  // namespace

std::vector<std::string> read_dropfiles(std::span<const std::byte> block) {
  std::vector<std::string> out;
  if (block.size() < kDropFilesHeader) return out;
  const uint32_t list_at = u32_at(block, 0);
  const bool wide = u32_at(block, 16) != 0;
  // The offset comes from the block itself, so it is checked before subspan, which has undefined
  // behaviour past the end.
  if (list_at >= block.size()) return out;
  auto list = block.subspan(list_at);
  if (wide) {
    std::u16string name;
    // Units are read in pairs of bytes; an odd last byte is ignored.
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
      char16_t unit = static_cast<char16_t>(static_cast<uint16_t>(list[i]) | static_cast<uint16_t>(list[i + 1]) << 8);
      if (unit != u'\0') {
        name.push_back(unit);
        continue;
      }
      // An empty name adds nothing, so the extra NUL that closes the list yields no path.
      if (!name.empty()) out.push_back(strip_verbatim_prefix_text(utf16_to_string(name)));
      name.clear();
    }
  } else {
    std::string name;
    for (std::byte b : list) {
      if (b != std::byte{0}) {
        name.push_back(static_cast<char>(b));
        continue;
      }
      if (!name.empty()) out.push_back(strip_verbatim_prefix_text(name));
      name.clear();
    }
  }
  // A name still open at the end of the block lacks its terminator: dropped,
  // since a cut-short path may name another file.
  return out;
}

bool drop_effect_is_move(std::span<const std::byte> effect) {
  // Tests the bit rather than equality, so a value offering copy and move together counts as a
  // move. The flag is in the low byte, which comes first.
  return effect.size() >= 4 && (static_cast<uint8_t>(effect[0]) & kDropEffectMove) != 0;
}

std::vector<std::byte> drop_effect_bytes(bool move) {
  uint32_t v = move ? kDropEffectMove : kDropEffectCopy;
  return {std::byte(v & 0xFF), std::byte(v >> 8 & 0xFF), std::byte(v >> 16 & 0xFF), std::byte(v >> 24)};
}

// Opening succeeds but there is never content and nothing is taken: reads give an empty list, and
// writing a non-empty list ends in the SetClipboardData error.
ClipboardBackend no_clipboard_backend() {
  return {
      [] { return std::expected<void, std::string>(); },
      [] {},
      [] { return std::optional<ClipboardBlocks>(); },
      [](const ClipboardBlocks&) { return false; },
      [] {},
  };
}

void set_clipboard_backend(ClipboardBackend b) {
  std::lock_guard lock(g_backend_mutex);
  g_backend = std::make_shared<const ClipboardBackend>(std::move(b));
}

std::expected<void, std::string> open_clipboard_retry() { return open_with_retry(*backend()); }

ClipboardFiles read_clipboard_files() {
  ClipboardFiles out;
  // One reference serves the whole sequence, so open, get and close reach the same backend even if
  // another is installed meanwhile.
  auto b = backend();
  if (!open_with_retry(*b)) return out;
  if (auto blocks = b->get()) {
    for (auto& name : read_dropfiles(blocks->hdrop)) out.paths.emplace_back(std::move(name));
    if (blocks->effect) out.move = drop_effect_is_move(*blocks->effect);
  }
  b->close();
  return out;
}

std::expected<void, std::string> write_clipboard_files(const std::vector<fs::path>& paths, bool move) {
  // Nothing to offer: the clipboard keeps its present contents.
  if (paths.empty()) return {};
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& p : paths) texts.push_back(p.string());
  const std::vector<std::byte> list = build_dropfiles(texts);

  // Both blocks are prepared before the clipboard is opened, so a failed allocation leaves its
  // contents alone and holds nobody else up.
  HGLOBAL hdrop = global_alloc(list.size());
  if (hdrop == nullptr) return std::unexpected(os_error(ENOMEM).to_string());
  auto* dst = static_cast<std::byte*>(global_lock(hdrop));
  if (dst == nullptr) {
    free_global_handle(hdrop);
    return std::unexpected(std::string("GlobalLock failed for CF_HDROP"));
  }
  std::memcpy(dst, list.data(), list.size());
  global_unlock(hdrop);

  HGLOBAL effect = global_alloc(4);
  if (effect == nullptr) {
    free_global_handle(hdrop);
    return std::unexpected(os_error(ENOMEM).to_string());
  }
  if (auto* e = static_cast<std::byte*>(global_lock(effect))) {
    auto value = drop_effect_bytes(move);
    std::memcpy(e, value.data(), value.size());
    global_unlock(effect);
  }

  auto b = backend();
  if (auto opened = open_with_retry(*b); !opened) {
    free_global_handle(hdrop);
    free_global_handle(effect);
    return std::unexpected(opened.error());
  }
  // The backend keeps its own copy of what it takes; both blocks are ours to free.
  bool taken = false;
  // The old contents are emptied only once the list has been copied out; if that fails, they stay
  // and `taken` remains false.
  if (auto hdrop_bytes = bytes_of(hdrop)) {
    b->empty();
    taken = b->set(ClipboardBlocks{std::move(*hdrop_bytes), bytes_of(effect)});
  }
  b->close();
  free_global_handle(effect);
  free_global_handle(hdrop);
  // Reported only after the close and both frees, so this failure leaves neither an open clipboard
  // nor a leaked block.
  if (!taken) return std::unexpected(std::string("SetClipboardData(CF_HDROP) failed"));
  return {};
}

void empty_clipboard() {
  auto b = backend();
  if (!open_with_retry(*b)) return;
  b->empty();
  b->close();
}

}  // namespace zs
