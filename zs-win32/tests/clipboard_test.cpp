/*
 * Checks how lists of paths are turned into clipboard blocks and back, and how the clipboard calls
 * behave when opening, allocating or storing fails. The parsing tests feed hand-made byte blocks
 * straight to the readers. The others install MemoryClipboard as the process-wide backend through
 * BackendScope, call the public functions, and then look at the stored blocks and the call counts.
 * The count of live global blocks must be back at zero after these calls, on failure as well as on
 * success.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "test_dir.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/global_memory.hpp"

using namespace zs;
using zs::test::ScopedFaults;

namespace {

std::vector<std::byte> bytes(std::initializer_list<int> v) {
  std::vector<std::byte> out;
  for (int b : v) out.push_back(std::byte(b));
  return out;
}

// A DROPFILES header with the given list offset and width, then raw list bytes.
std::vector<std::byte> block(uint32_t list_at, uint32_t wide, const std::u16string& units) {
  // The header is 20 zero bytes with two fields filled in: the list offset at byte 0 and the wide
  // flag at byte 16. A list_at of 20 therefore points just behind the header.
  std::vector<std::byte> out(20, std::byte{0});
  std::memcpy(out.data(), &list_at, 4);
  std::memcpy(out.data() + 16, &wide, 4);
  for (char16_t u : units) {
    // Low byte first, the UTF-16LE order that the wide list uses.
    out.push_back(std::byte(u & 0xFF));
    out.push_back(std::byte(u >> 8));
  }
  return out;
}

// An in-memory clipboard that counts its calls.
struct MemoryClipboard {
  // Empty until a write is accepted, and again after the clipboard is emptied.
  std::optional<ClipboardBlocks> held;
  int opens = 0, failing_opens = 0, closes = 0;
  bool refuse = false;
  ClipboardBackend backend() {
    return {
        [this]() -> std::expected<void, std::string> {
          ++opens;
          // The counter drops on successful opens too and goes below zero, which still counts as
          // no failures left. With 9, opens one to nine fail and the tenth succeeds.
          if (failing_opens-- > 0) return std::unexpected(std::string("busy"));
          return {};
        },
        [this] { ++closes; },
        [this] { return held; },
        [this](const ClipboardBlocks& b) {
          if (refuse) return false;
          held = b;
          return true;
        },
        [this] { held.reset(); },
    };
  }
};

// The backend's lambdas hold a pointer to the MemoryClipboard, so declare the scope after it: the
// scope is then destroyed first and no installed backend outlives the object.
struct BackendScope {
  explicit BackendScope(MemoryClipboard& m) { set_clipboard_backend(m.backend()); }
  ~BackendScope() { set_clipboard_backend(no_clipboard_backend()); }
};

}  // namespace

TEST(Clipboard, ReadsDropFilesWithinTheBlock) {
  auto two = build_dropfiles({"/T/a.jpg", "/T/b.jpg"});
  auto cut_last = two;
  cut_last.resize(two.size() - 4);  // "/T/b.jpg" loses its terminator and the final NUL
  struct Case {
    const char* name;
    std::vector<std::byte> block;
    std::vector<std::string> want;
  };
  // The lists with embedded NULs pass their length, as a plain literal would end at the first NUL.
  // In the case with the offset at the end, 20 header bytes and two 2-byte units make 24 bytes, so
  // offset 24 leaves nothing to read. A name without its terminator is dropped, but complete names
  // before it are kept.
  const Case cases[] = {
      {"two paths", two, {"/T/a.jpg", "/T/b.jpg"}},
      {"empty entry skipped", block(20, 1, std::u16string(u"/a\0\0/b\0\0", 8)), {"/a", "/b"}},
      {"verbatim prefix removed", build_dropfiles({"\\\\?\\C:\\x.jpg"}), {"C:\\x.jpg"}},
      {"list offset past the end", block(4000, 1, std::u16string(u"/a\0\0", 4)), {}},
      {"list offset at the end", block(24, 1, std::u16string(u"/a", 2)), {}},
      {"no terminators", block(20, 1, u"/T/a.jpg"), {}},
      {"last name cut short", cut_last, {"/T/a.jpg"}},
      {"odd byte count", [] { auto b = block(20, 1, std::u16string(u"/a\0", 3)); b.push_back(std::byte{'x'}); return b; }(),
       {"/a"}},
      {"8-bit names", [] {
         auto b = block(20, 0, u"");
         for (char c : std::string("/n\0/m\0\0", 7)) b.push_back(std::byte(c));
         return b;
       }(), {"/n", "/m"}},
      {"short header", bytes({20, 0, 0}), {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_dropfiles(c.block), c.want) << c.name;
}

TEST(Clipboard, DropEffectValues) {
  struct Case {
    std::vector<std::byte> effect;
    bool move;
  };
  // Only the move bit, value 2, decides: 3 and 6 contain it and 1 does not. Fewer than four bytes
  // read as no move, and bytes after the fourth are ignored.
  const Case cases[] = {
      {bytes({3, 0, 0, 0}), true},  {bytes({2, 0, 0, 0}), true},     {bytes({1, 0, 0, 0}), false},
      {bytes({0, 0, 0, 0}), false}, {bytes({2, 0, 0}), false},        {{}, false},
      {bytes({6, 0, 0, 0, 9}), true},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_effect_is_move(c.effect), c.move) << c.effect.size();
  EXPECT_EQ(drop_effect_bytes(true), bytes({2, 0, 0, 0}));
  EXPECT_EQ(drop_effect_bytes(false), bytes({1, 0, 0, 0}));
}

TEST(Clipboard, WriteThenReadThroughTheBackend) {
  MemoryClipboard mem;
  BackendScope scope(mem);
  ASSERT_TRUE(write_clipboard_files({"/T/a b.jpg", "/T/c.jpg"}, true));
  ASSERT_TRUE(mem.held);
  EXPECT_EQ(mem.held->hdrop, build_dropfiles({"/T/a b.jpg", "/T/c.jpg"}));
  EXPECT_EQ(mem.held->effect, drop_effect_bytes(true));
  auto files = read_clipboard_files();
  EXPECT_EQ(files.paths, (std::vector<fs::path>{"/T/a b.jpg", "/T/c.jpg"}));
  EXPECT_TRUE(files.move);
  EXPECT_EQ(mem.opens, mem.closes);

  // A copy replaces the list; an empty list touches nothing.
  ASSERT_TRUE(write_clipboard_files({"/T/d.jpg"}, false));
  // Remembered to show that an empty list succeeds without even opening the clipboard.
  int opens = mem.opens;
  ASSERT_TRUE(write_clipboard_files({}, true));
  EXPECT_EQ(mem.opens, opens);
  files = read_clipboard_files();
  EXPECT_EQ(files.paths, std::vector<fs::path>{"/T/d.jpg"});
  EXPECT_FALSE(files.move);

  // No effect block reads as a copy; emptying leaves no list.
  mem.held->effect.reset();
  EXPECT_FALSE(read_clipboard_files().move);
  empty_clipboard();
  files = read_clipboard_files();
  EXPECT_TRUE(files.paths.empty());
  EXPECT_FALSE(files.move);
  EXPECT_EQ(global_blocks_alive(), 0u);
}

TEST(Clipboard, OpenRetriesTenTimes) {
  MemoryClipboard mem;
  BackendScope scope(mem);
  mem.failing_opens = 9;
  EXPECT_TRUE(open_clipboard_retry());
  EXPECT_EQ(mem.opens, 10);
  // Only the open count needs a reset to zero; failing_opens is set afresh on the next line
  // because the first round left it at -1.
  mem.opens = 0;
  mem.failing_opens = 10;
  auto r = write_clipboard_files({"/T/a.jpg"}, false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "busy");
  EXPECT_EQ(mem.opens, 10);
  // Reading has no error to return, so a clipboard that stays busy looks like an empty one.
  mem.failing_opens = 10;
  EXPECT_TRUE(read_clipboard_files().paths.empty());
  EXPECT_EQ(global_blocks_alive(), 0u);
}

TEST(Clipboard, WriteFailuresFreeEveryBlock) {
  MemoryClipboard mem;
  BackendScope scope(mem);
  struct Case {
    const char* faults;
    bool refuse;
    std::string want;
  };
  const Case cases[] = {
      {"global_lock=EIO", false, "GlobalLock failed for CF_HDROP"},
      {"global_alloc=ENOMEM", false, os_error(ENOMEM).to_string()},
      {"global_alloc=ENOMEM@2", false, os_error(ENOMEM).to_string()},
      {"", true, "SetClipboardData(CF_HDROP) failed"},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so the faults of one case do not reach the next.
    ScopedFaults faults(c.faults);
    mem.refuse = c.refuse;
    auto r = write_clipboard_files({"/T/a.jpg"}, true);
    ASSERT_FALSE(r) << c.faults;
    EXPECT_EQ(r.error(), c.want) << c.faults;
    EXPECT_EQ(global_blocks_alive(), 0u) << c.faults;
  }
  // A refusing backend returns before it stores anything, and in the other cases the write failed
  // earlier, so nothing was ever held.
  EXPECT_FALSE(mem.held);
  // Without a backend the list is refused.
  set_clipboard_backend(no_clipboard_backend());
  auto r = write_clipboard_files({"/T/a.jpg"}, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "SetClipboardData(CF_HDROP) failed");
}
