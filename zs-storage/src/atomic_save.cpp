/*
 * Replaces a document through a hidden, randomly named sibling file, and moves a file that fails
 * its validity test out of the way of a later save.
 */
#include "zs/storage/atomic_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "zs/core/atomic_write.hpp"
#include "zs/core/uuid.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

fs::path random_temp_sibling(const fs::path& dir, std::string_view stem) {
  std::string name = ".";
  name += stem;
  name += "-";
  name += random_uuid_v4_simple();
  name += ".tmp";
  return dir / name;
}

IoResult<void> save_document(const fs::path& target, std::string_view stem, std::string_view bytes) {
  fs::path temp = random_temp_sibling(target.parent_path(), stem);
  auto saved = replace_file_with_bytes(target, temp, bytes);
  // An error marked `in_place` skips the clean-up; after other errors the temporary file is
  // removed.
  if (!saved && !saved.error().in_place) ::unlink(temp.c_str());
  return saved;
}

std::optional<fs::path> keep_invalid_file_aside(const fs::path& target,
                                                const std::function<bool(std::string_view)>& is_valid) {
  struct stat st{};
  // `lstat` does not follow a symbolic link, so a link is left alone.
  if (::lstat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  auto text = read_file_bytes(target);
  if (text && is_valid(*text)) return std::nullopt;
  fs::path aside = target;
  aside += ".invalid-" + std::to_string(static_cast<long long>(std::time(nullptr)));
  // The name has a resolution of one second, so an earlier kept file of the same second is not
  // overwritten; the target then stays put.
  if (!move_file_no_replace(target, aside)) return std::nullopt;
  return aside;
}

}  // namespace zs
