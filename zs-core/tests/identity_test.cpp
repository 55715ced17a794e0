/*
 * Checks the text key that tells one version of one file from another, and the cases that have
 * none. The fixture makes files with a chosen time in a temporary folder that is removed after
 * each test. The tests then vary the path, the file or its time and compare keys. The far-time
 * test uses its own folder under /dev/shm.
 */
#include "zs/core/identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace zs {
namespace {

namespace fs = std::filesystem;

class IdentityKey : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zs-core-identity-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path make_file(const std::string& name, const std::string& content, int64_t sec, long nsec) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    set_time(p, sec, nsec);
    return p;
  }
  // ASSERT needs a function returning void, so the time is set here and not in make_file; a
  // failure ends this function, not its caller.
  static void set_time(const fs::path& p, int64_t sec, long nsec) {
    struct timespec t[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }

  fs::path dir_;
};

TEST_F(IdentityKey, FourNumbersOfOneVersion) {
  fs::path f = make_file("f", "0123456789", 1, 500000000);
  auto key = file_identity_key(f);
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(std::regex_match(*key, std::regex("^[1-9][0-9]*-[1-9][0-9]*-10-1500000000$"))) << *key;

  // A hard link is the same file; a copy is another; touching changes the version.
  fs::create_hard_link(f, dir_ / "hard");
  EXPECT_EQ(file_identity_key(dir_ / "hard"), key);
  fs::copy_file(f, dir_ / "copy");
  // With size and time equal again, the keys can differ only in their first two numbers.
  set_time(dir_ / "copy", 1, 500000000);
  EXPECT_NE(file_identity_key(dir_ / "copy"), key);
  set_time(f, 1, 500000100);
  EXPECT_NE(file_identity_key(f), key);

  // A link to a file is followed; a dangling one has no identity.
  fs::create_symlink("f", dir_ / "soft");
  EXPECT_EQ(file_identity_key(dir_ / "soft"), file_identity_key(f));
  fs::create_symlink("nothing", dir_ / "dangling");
  EXPECT_EQ(file_identity_key(dir_ / "dangling"), std::nullopt);
}

// A time before 1970 gives no key, but exactly 0 does, even for an empty file.
TEST_F(IdentityKey, NoneForFoldersOldFilesAndSpecialFiles) {
  EXPECT_EQ(file_identity_key(dir_), std::nullopt);
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink("sub", dir_ / "sublink");
  EXPECT_EQ(file_identity_key(dir_ / "sublink"), std::nullopt);
  EXPECT_EQ(file_identity_key(dir_ / "missing"), std::nullopt);
  EXPECT_EQ(file_identity_key(make_file("old", std::string(1234, 'x'), -100, 0)), std::nullopt);
  EXPECT_TRUE(file_identity_key(make_file("epoch", "", 0, 0)).has_value());
  // Opening a FIFO for its identity would wait for a writer.
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(file_identity_key(dir_ / "fifo"), std::nullopt);
}

TEST_F(IdentityKey, NanosecondsBeyondSixtyFourBits) {
  // tmpfs keeps 64-bit seconds; 2e10 s is 2e19 ns, above 2^64 - 1.
  char tmpl[] = "/dev/shm/zs-core-identity-XXXXXX";
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "no /dev/shm";
  fs::path d(tmpl);
  fs::path f = d / "far";
  std::ofstream(f) << "x";
  // 20000000000 s times 1000000000 plus 123 is 20000000000000000123, which needs more than 64
  // bits.
  struct timespec t[2] = {{20000000000, 123}, {20000000000, 123}};
  struct stat st;
  bool kept = utimensat(AT_FDCWD, f.c_str(), t, 0) == 0 && stat(f.c_str(), &st) == 0 &&
              st.st_mtim.tv_sec == 20000000000;
  // The key is taken before the folder goes, and the skip comes after the removal, so a file
  // system that clamps the time leaves no files behind.
  auto key = file_identity_key(f);
  fs::remove_all(d);
  if (!kept) GTEST_SKIP() << "file system clamps far times";
  ASSERT_TRUE(key.has_value());
  EXPECT_TRUE(key->ends_with("-1-20000000000000000123")) << *key;
}

}  // namespace
}  // namespace zs
