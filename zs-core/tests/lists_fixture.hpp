/*
 * Gives each test an empty directory under /tmp and removes it with its content afterwards. The
 * helpers create entries below it and return the full path, ready to be passed to the code under
 * test.
 */
#pragma once
// Temporary folder fixture for the folder-list, copy and transfer tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zs::testing_lists {

namespace fs = std::filesystem;

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zs-core-lists-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    // The real path, so that resolved results compare equal.
    dir_ = fs::canonical(tmpl);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Creates missing parent folders and replaces an existing file. rel must be relative, since
  // joining an absolute path would discard dir_.
  fs::path write(const fs::path& rel, const std::string& content = "x") {
    fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path mkdir(const fs::path& rel) {
    fs::path p = dir_ / rel;
    fs::create_directories(p);
    return p;
  }
  // The target is stored as given, so a relative one resolves from the link's own folder, which
  // must already exist.
  fs::path symlink(const fs::path& target, const fs::path& rel) {
    fs::path p = dir_ / rel;
    fs::create_symlink(target, p);
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Sorted because directory iteration has no defined order.
  static std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Sets access and modification time alike.
  static void set_mtime(const fs::path& p, time_t sec, long nsec) {
    struct timespec t[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
  }

  fs::path dir_;
};

}  // namespace zs::testing_lists
