#pragma once
// Shared pieces of the journaled folder operation tests: a resolved temporary
// tree with a data root, a tree listing with content hashes, fault control.
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "storage_test_util.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/seams.hpp"

namespace zs::test {

inline std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

// Relative names (folders with "/", links with their target) and content hashes.
inline std::vector<std::string> tree_of(const fs::path& root) {
  std::vector<std::string> lines;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    if (it->is_symlink()) lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory()) lines.push_back(rel + "/");
    else lines.push_back(rel + " " + sha256_hex(read_file(it->path())));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// `prefix` followed by exactly 32 lower-case hexadecimal digits.
inline bool is_name_with_hex32(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + 32) return false;
  for (char c : name.substr(prefix.size()))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

inline void set_faults(const char* faults) {
  if (faults) setenv("ZS_FAULTS", faults, 1);
  else unsetenv("ZS_FAULTS");
  seams::reload();
}

// Runs `op` in a child under `faults` (one of them an exit@N); true when it
// was cut short there (exit status 86), false when it finished.
template <class Op>
bool run_child_cut(const std::string& faults, Op op) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("ZS_FAULTS", faults.c_str(), 1);
    seams::reload();
    bool ok = op();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 86) return true;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  return false;
}

// Runs `f` in this process under `faults` (none when empty).
template <class F>
auto with_faults(const char* faults, F f) {
  if (*faults) setenv("ZS_FAULTS", faults, 1);
  seams::reload();
  auto r = f();
  unsetenv("ZS_FAULTS");
  seams::reload();
  return r;
}

// A temporary folder (resolved, so paths compare with resolved ones) holding
// the data root "data" and the photo tree "shoots".
class JournalOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::canonical(tmp_.path());
    root_ = base_ / "data";
    shoots_ = base_ / "shoots";
    fs::create_directories(shoots_);
  }
  void TearDown() override {
    set_faults(nullptr);
    unsetenv("ZS_TEST_SET");
    seams::reload();
  }
  fs::path file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    write_file(p, bytes);
    return p;
  }
  TempDir tmp_;
  fs::path base_, root_, shoots_;
};

}  // namespace zs::test
