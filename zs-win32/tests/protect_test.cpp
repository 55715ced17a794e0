// Data protection under a per-user key file, and the system queries.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <random>

#include "test_dir.hpp"
#include "zs/win32/protect.hpp"

namespace zs {
namespace {

// The seed fixes the bytes, so a failing case repeats with the same input. Each draw is 32 bits
// wide and the cast keeps its low 8.
std::vector<std::byte> random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::byte> v(n);
  for (auto& b : v) b = static_cast<std::byte>(rng());
  return v;
}

// Points the key file at a fresh configuration folder for one test.
class ProtectTest : public ::testing::Test {
 protected:
  // Only the variable is set here. The first dpapi_protect makes the folder and the key file in
  // it, so an unprotect before that has no key to use.
  void SetUp() override { use(dir_.path() / "config"); }
  void use(const fs::path& p) { setenv("XDG_CONFIG_HOME", p.c_str(), 1); }
  fs::path key_file() const { return dir_.path() / "config" / "zelnor-select" / "protect.key"; }
  test::TempDir dir_;
};

TEST_F(ProtectTest, RoundTripsAndNeverRepeatsOutput) {
  // 15, 16 and 17 lie around a 16-byte boundary, 0 is the empty plaintext and the last size is 1
  // MiB.
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{4096}, size_t{1} << 20}) {
    auto plain = random_bytes(n, static_cast<unsigned>(n));
    auto a = dpapi_protect(plain);
    auto b = dpapi_protect(plain);
    ASSERT_TRUE(a && b) << n;
    // The overhead is a fixed 32 bytes, so even an empty plaintext seals to 32 bytes and stays
    // distinct from the empty input that dpapi_unprotect refuses.
    EXPECT_EQ(a->size(), n + 32);
    EXPECT_NE(*a, *b) << "nonce reused for size " << n;
    auto back = dpapi_unprotect(*a);
    ASSERT_TRUE(back) << n;
    EXPECT_EQ(*back, plain);
  }
}

TEST_F(ProtectTest, EmptyAndDamagedInputFail) {
  auto empty = dpapi_unprotect({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, IoErrorKind::invalid_data);
  EXPECT_EQ(empty.error().message, "empty DPAPI ciphertext");

  auto sealed = dpapi_protect(random_bytes(40, 7));
  ASSERT_TRUE(sealed);
  // 40 bytes of plaintext seal to 72, and the loop damages each of them in turn, the 32 added
  // bytes as well as the payload. Every pass starts from a new copy, so exactly one bit is wrong
  // at a time.
  for (size_t i = 0; i < sealed->size(); ++i) {
    auto bad = *sealed;
    bad[i] ^= std::byte{0x01};
    auto r = dpapi_unprotect(bad);
    ASSERT_FALSE(r) << "flipped byte " << i;
    EXPECT_EQ(r.error().kind, IoErrorKind::invalid_data) << i;
  }
  // 1 and 31 are shorter than the 32 bytes that an empty plaintext seals to; the last case keeps
  // 71 of 72 bytes, so a single lost byte must be noticed too.
  for (size_t keep : {size_t{1}, size_t{31}, sealed->size() - 1}) {
    std::vector<std::byte> cut(sealed->begin(), sealed->begin() + static_cast<long>(keep));
    EXPECT_FALSE(dpapi_unprotect(cut)) << keep;
  }
}

TEST_F(ProtectTest, KeyFileIsPrivateAndBoundToItsFolder) {
  auto sealed = dpapi_protect(random_bytes(10, 1));
  ASSERT_TRUE(sealed);
  struct stat st;
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Another user's configuration has another key (or none).
  use(dir_.path() / "other");
  // This folder has no key file yet, so the first failure is for want of a key. The protect that
  // follows makes one, and the second failure shows that a different key does not open the data
  // either.
  EXPECT_FALSE(dpapi_unprotect(*sealed));
  ASSERT_TRUE(dpapi_protect(random_bytes(3, 2)));
  EXPECT_FALSE(dpapi_unprotect(*sealed));
}

TEST_F(ProtectTest, UnsafeKeyFilesAreRefusedNotReplaced) {
  auto sealed = dpapi_protect(random_bytes(10, 1));
  ASSERT_TRUE(sealed);
  const std::string key = test::read_file(key_file());

  // A key that others can read is refused in both directions. Its bytes must stay as they were,
  // because a replaced key would leave all data sealed under it unreadable; with mode 0600 back,
  // the old data opens again.
  ASSERT_EQ(::chmod(key_file().c_str(), 0644), 0);
  EXPECT_FALSE(dpapi_protect(random_bytes(3, 2)));
  EXPECT_FALSE(dpapi_unprotect(*sealed));
  EXPECT_EQ(test::read_file(key_file()), key);
  ASSERT_EQ(::chmod(key_file().c_str(), 0600), 0);
  EXPECT_TRUE(dpapi_unprotect(*sealed));

  // A link in place of the key, and a key of the wrong size.
  const fs::path real = dir_.path() / "real.key";
  // The rename keeps the key's bytes and its 0600 mode, so the link itself is the reason for the
  // refusal.
  fs::rename(key_file(), real);
  fs::create_symlink(real, key_file());
  EXPECT_FALSE(dpapi_protect(random_bytes(3, 2)));
  // This removes the link and not its target, so the write below makes a plain file of 33 bytes.
  // The mode is set to 0600 again to leave the size as the one thing wrong.
  fs::remove(key_file());
  test::write_file(key_file(), key + "x");
  ::chmod(key_file().c_str(), 0600);
  EXPECT_FALSE(dpapi_protect(random_bytes(3, 2)));
  EXPECT_EQ(test::read_file(key_file()), key + "x");
}

// A sysfs cpu folder: `cores` cores of `threads` threads each on one package.
void make_cpus(const fs::path& root, int cores, int threads, const std::string& online) {
  fs::create_directories(root);
  int n = 0;
  // Threads are the outer loop, so siblings are numbered apart: with 8 cores and 2 threads, cpu0
  // and cpu8 both have core_id 0.
  for (int t = 0; t < threads; ++t)
    for (int c = 0; c < cores; ++c, ++n) {
      fs::path topo = root / ("cpu" + std::to_string(n)) / "topology";
      fs::create_directories(topo);
      test::write_file(topo / "core_id", std::to_string(c) + "\n");
      test::write_file(topo / "physical_package_id", "0\n");
    }
  if (!online.empty()) test::write_file(root / "online", online + "\n");
}

TEST(PhysicalCoreCount, CountsCoresNotThreads) {
  test::TempDir dir;
  make_cpus(dir / "smt", 8, 2, "0-15");
  EXPECT_EQ(physical_core_count_in(dir / "smt"), 8u);
  make_cpus(dir / "two", 4, 1, "0-3");
  test::write_file(dir / "two" / "cpu2" / "topology" / "physical_package_id", "1\n");
  test::write_file(dir / "two" / "cpu2" / "topology" / "core_id", "0\n");
  EXPECT_EQ(physical_core_count_in(dir / "two"), 4u);  // (1,0) differs from (0,0)
  // Eight cores have folders, but the online list names just cpu0, cpu1 and cpu4, hence 3.
  make_cpus(dir / "part", 8, 1, "0-1,4");
  EXPECT_EQ(physical_core_count_in(dir / "part"), 3u);
  // With no cpu entries, or no folder at all, the count falls back to 1 and not 0.
  fs::create_directories(dir / "empty");
  EXPECT_EQ(physical_core_count_in(dir / "empty"), 1u);
  EXPECT_EQ(physical_core_count_in(dir / "missing"), 1u);
}

TEST(RelativeToCi, WindowsComponentsCaseFolded) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> want;
  };
  // An empty string means that path and base are the same folder, while nullopt means that path is
  // not under base or base is empty. Whole components are compared, so C:\Photos2 is not under
  // C:\Photos although the text begins alike.
  const Case cases[] = {
      {R"(C:\Users\U\AppData\Local\x\Y)", R"(c:\users\u\appdata\local)", R"(x\Y)"},
      {R"(C:\Photos)", R"(c:\PHOTOS\)", ""},
      {R"(C:\Photos2\a)", R"(C:\Photos)", std::nullopt},
      {R"(C:\Photos)", R"(C:\Photos\a)", std::nullopt},
      {R"(C:\Photos)", "", std::nullopt},
      {R"(C:/A//b/./c)", R"(c:\a)", R"(b\c)"},
      {R"(\\?\C:\Data\ÄBC\d)", R"(c:\data\äbc)", "d"},
      {R"(\\Server\Share\x)", R"(\\server\share)", "x"},
      {R"(D:\x)", R"(C:\)", std::nullopt},
      {R"(C:\ΣΑΣ\f)", R"(c:\σας)", "f"},  // full mapping: a final capital sigma folds to ς
      {R"(\\server\share\x)", R"(\\server\share\)", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative_to_ci(c.path, c.base), c.want) << c.path << " | " << c.base;
}

TEST(PackageIdentity, NoneAndPathsUnchanged) {
  EXPECT_FALSE(current_package_family_name());
  EXPECT_EQ(resolve_msix_redirected_path(R"(\\?\C:\x)"), fs::path(R"(\\?\C:\x)"));
  EXPECT_EQ(launchable_exe_path("/opt/zs/zelnor-select"), fs::path("/opt/zs/zelnor-select"));
}

}  // namespace
}  // namespace zs
