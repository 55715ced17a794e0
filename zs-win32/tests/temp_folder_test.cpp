#include "zs/win32/temp_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "test_dir.hpp"

namespace zs {
namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(PrivateTempFolder, RuntimeDirThenTempBase) {
  test::TempDir runtime, base;
  mode_t old = ::umask(0);  // a permissive umask must not widen the folder
  auto a = private_temp_folder_in(runtime.path(), base.path());
  auto b = private_temp_folder_in(std::nullopt, base.path());
  ::umask(old);
  ASSERT_TRUE(a) << a.error().to_string();
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(*a, runtime.path() / "ZelnorSelect");
  EXPECT_EQ(*b, base.path() / ("ZelnorSelect-" + std::to_string(::getuid())));
  EXPECT_EQ(mode_of(*a), 0700u);
  EXPECT_EQ(mode_of(*b), 0700u);
  // A second call accepts the folder it made.
  EXPECT_TRUE(private_temp_folder_in(runtime.path(), base.path()));
}

TEST(PrivateTempFolder, RefusesForeignOrLinkedFolder) {
  test::TempDir runtime, elsewhere;
  fs::path target = runtime.path() / "ZelnorSelect";
  fs::create_symlink(elsewhere.path(), target);
  auto linked = private_temp_folder_in(runtime.path(), "/tmp");
  EXPECT_FALSE(linked);
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  fs::remove(target);
  fs::create_directory(target);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    auto foreign = private_temp_folder_in(runtime.path(), "/tmp");
    EXPECT_FALSE(foreign);
    EXPECT_TRUE(fs::is_empty(target));
  }
  // A plain file in the way is refused too.
  test::TempDir base;
  std::ofstream(base.path() / ("ZelnorSelect-" + std::to_string(::getuid()))) << "x";
  EXPECT_FALSE(private_temp_folder_in(std::nullopt, base.path()));
}

}  // namespace
}  // namespace zs
