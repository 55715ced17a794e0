/*
 * Installs the clipboard backend: in a build with test seams and a non-empty "clipboard_dir"
 * value, files in that folder act as the clipboard, and otherwise no_clipboard_backend is used.
 * Opening locks a file and keeps the handle in a thread-local, and closing drops it, so both must
 * happen on the same thread. Reading, writing and clearing do not take the lock themselves and
 * rely on the caller having opened first.
 */
#include "zs/app/test_clipboard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "zs/core/atomic_write.hpp"
#include "zs/core/uuid.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

#if ZS_TEST_SEAMS
namespace {

constexpr const char* kHdropFile = "CF_HDROP.bin";
constexpr const char* kEffectFile = "Preferred DropEffect.bin";

// The lock of the clipboard this thread holds open.
thread_local FileHandle t_open;

std::optional<std::vector<std::byte>> read_block(const fs::path& path) {
  auto text = read_file_bytes(path);
  if (!text) return std::nullopt;
  auto* p = reinterpret_cast<const std::byte*>(text->data());
  return std::vector<std::byte>(p, p + text->size());
}

bool write_block(const fs::path& dir, const char* name, const std::vector<std::byte>& bytes) {
  // The random UUID gives each write its own temporary name beside the target, so two writers
  // never share one.
  fs::path temp = dir / ("." + std::string(name) + "." + random_uuid_v4() + ".tmp");
  return replace_file_with_bytes(dir / name, temp,
                                 std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))
      .has_value();
}

ClipboardBackend folder_clipboard(fs::path dir) {
  return {
      [dir]() -> std::expected<void, std::string> {
        int fd = ::open((dir / "clipboard.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return std::unexpected(last_os_error().to_string());
        FileHandle lock(fd);
        // Zero initialization matters: open-file-description locks require l_pid to be 0.
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        lk.l_len = 1;
        // Does not wait: if another open of the file holds the byte, this fails at once. The lock
        // belongs to the open file rather than the process, so it also keeps out other threads
        // here.
        if (::fcntl(lock.fd(), F_OFD_SETLK, &lk) != 0) return std::unexpected(last_os_error().to_string());
        t_open = std::move(lock);
        return {};
      },
      [] { t_open = FileHandle(); },
      [dir]() -> std::optional<ClipboardBlocks> {
        auto hdrop = read_block(dir / kHdropFile);
        if (!hdrop) return std::nullopt;
        return ClipboardBlocks{std::move(*hdrop), read_block(dir / kEffectFile)};
      },
      [dir](const ClipboardBlocks& b) {
        if (!write_block(dir, kHdropFile, b.hdrop)) return false;
        std::error_code ec;
        // Without an effect the old file must go, or a later read would pair the new file list
        // with an earlier effect.
        if (b.effect) (void)write_block(dir, kEffectFile, *b.effect);
        else fs::remove(dir / kEffectFile, ec);
        return true;
      },
      [dir] {
        std::error_code ec;
        fs::remove(dir / kHdropFile, ec);
        fs::remove(dir / kEffectFile, ec);
      },
  };
}

}  // namespace

void install_test_clipboard() {
  auto dir = seams::test_value("clipboard_dir");
  set_clipboard_backend(dir && !dir->empty() ? folder_clipboard(fs::path(*dir)) : no_clipboard_backend());
}
#else
void install_test_clipboard() { set_clipboard_backend(no_clipboard_backend()); }
#endif

}  // namespace zs
