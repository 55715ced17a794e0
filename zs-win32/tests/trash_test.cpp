#include <gtest/gtest.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "test_dir.hpp"
#include "zs/win32/lightroom_transfers.hpp"
#include "zs/win32/trash.hpp"

namespace fs = std::filesystem;
using namespace zs;
using zs::test::read_file;
using zs::test::ScopedFaults;
using zs::test::TempDir;
using zs::test::write_file;

namespace {

// One private home (and data folder) per process: GLib reads them once.
class Trash : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir();
    setenv("HOME", home_->path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home_->path() / ".local/share").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    if (fs::path(g_get_user_data_dir()) != home_->path() / ".local/share")
      GTEST_SKIP() << "GLib read the user data folder before this suite set it";
    fs::remove_all(trash_dir());
    fs::create_directories(work());
  }
  static fs::path trash_dir() { return home_->path() / ".local/share/Trash"; }
  static fs::path work() { return home_->path() / "work"; }
  static std::string info_of(const std::string& name) {
    return read_file(trash_dir() / "info" / (name + ".trashinfo"));
  }
  static TempDir* home_;
};
TempDir* Trash::home_ = nullptr;

}  // namespace

TEST_F(Trash, MovesIntoTheHomeTrashWithItsInfo) {
  fs::path a = work() / "IMG 1.CR2";
  std::string raw_name = std::string("caf\xe9") + ".jpg";  // not UTF-8
  fs::path b = work() / raw_name;
  write_file(a, "first");
  write_file(b, "second");
  ASSERT_TRUE(trash_paths({a, b}));
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_EQ(read_file(trash_dir() / "files" / "IMG 1.CR2"), "first");
  EXPECT_EQ(read_file(trash_dir() / "files" / raw_name), "second");

  std::string info = info_of("IMG 1.CR2");
  std::string encoded = work().string() + "/IMG%201.CR2";
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + encoded + "\nDeletionDate=", 0), 0u) << info;
  EXPECT_NE(info_of(raw_name).find("/caf%E9.jpg\n"), std::string::npos) << info_of(raw_name);

  // A second file of the same name gets a new name in the trash.
  write_file(a, "again");
  ASSERT_TRUE(trash_paths({a}));
  EXPECT_EQ(read_file(trash_dir() / "files" / "IMG 1.2.CR2"), "again");
  EXPECT_NE(info_of("IMG 1.2.CR2").find("Path=" + encoded + "\n"), std::string::npos);
}

TEST_F(Trash, StopsAtTheFirstFailureAndCountsWhatWent) {
  std::vector<fs::path> list;
  for (const char* n : {"a.jpg", "b.jpg", "c.jpg"}) {
    list.push_back(work() / n);
    write_file(list.back(), n);
  }
  ScopedFaults faults("trash_move=EIO@2");
  auto r = trash_paths(list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().moved, std::vector<fs::path>{list[0]});
  EXPECT_EQ(r.error().path, list[1]);
  EXPECT_EQ(r.error().message, "Input/output error");
  EXPECT_FALSE(fs::exists(list[0]));
  EXPECT_TRUE(fs::exists(list[1]));
  EXPECT_TRUE(fs::exists(list[2]));
  EXPECT_FALSE(fs::exists(trash_dir() / "info" / "b.jpg.trashinfo"));
}

TEST_F(Trash, LongListsGoInLanesAndSayWhatWent) {
  std::vector<fs::path> list;
  for (size_t i = 0; i < 2 * kTrashLanesFrom; ++i) {
    list.push_back(work() / ("f" + std::to_string(i) + ".jpg"));
    write_file(list.back(), "x");
  }
  ASSERT_TRUE(trash_paths(list));
  for (const auto& p : list) EXPECT_TRUE(fs::exists(trash_dir() / "files" / p.filename())) << p;

  for (const auto& p : list) write_file(p, "y");
  ScopedFaults faults("trash_move=EIO@50");
  auto r = trash_paths(list);
  ASSERT_FALSE(r);
  const auto& moved = r.error().moved;
  // The 50th move fails; lanes that had taken a path by then still move it.
  EXPECT_GE(moved.size(), 49u);
  EXPECT_LE(moved.size(), 49u + kTrashLanes - 1);
  EXPECT_TRUE(std::is_sorted(moved.begin(), moved.end(), [&](const fs::path& a, const fs::path& b) {
    return std::find(list.begin(), list.end(), a) < std::find(list.begin(), list.end(), b);
  }));
  for (const auto& p : list) {
    bool went = std::find(moved.begin(), moved.end(), p) != moved.end();
    EXPECT_EQ(fs::exists(p), !went) << p;
  }
  EXPECT_TRUE(fs::exists(r.error().path));
}

TEST_F(Trash, MissingFileIsAnError) {
  auto r = trash_paths({work() / "gone.jpg"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().moved.empty());
  EXPECT_FALSE(r.error().message.empty());
  EXPECT_TRUE(trash_paths({}));
}

// /dev/shm is a memory file system on its own device: no trash there is
// usable, and the file must stay rather than be copied to the home trash.
TEST_F(Trash, NoUsableTrashOnTheDeviceKeepsTheFile) {
  struct stat shm {}, home {};
  if (::stat("/dev/shm", &shm) != 0 || ::stat(work().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
      ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "/dev/shm is not a writable folder on another device";
  TempDir dir("/dev/shm");
  fs::path f = dir / "x.jpg";
  write_file(f, "x");
  auto r = trash_paths({f});
  if (r) GTEST_SKIP() << "this system trashes on /dev/shm";  // then it went to a trash there
  EXPECT_EQ(read_file(f), "x");
  EXPECT_FALSE(fs::exists(trash_dir() / "files" / "x.jpg"));
}

TEST(RemoveFile, UnlinksOrSaysWhy) {
  TempDir dir;
  fs::path f = dir / "a.jpg";
  write_file(f, "a");
  ASSERT_TRUE(remove_file(f));
  EXPECT_FALSE(fs::exists(f));
  auto gone = remove_file(f);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().os_code, ENOENT);
  write_file(f, "a");
  {
    ScopedFaults faults("remove_file=EIO");
    auto r = remove_file(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, EIO);
  }
  EXPECT_TRUE(fs::exists(f));
}

TEST(UnsentTransfer, RequestsWithoutResultsThatListThePhoto) {
  TempDir root;
  fs::path transfers = root / "Transfers";
  const std::string photo = "/shoot/Sel/IMG_1.CR2";
  auto request = [&](const std::string& name, const std::string& path) {
    write_file(transfers / name, R"({"id":"x","photos":[{"path":"/other.jpg"},{"path":")" + path + R"("}]})");
  };
  auto posix_key = [](std::string_view s) { return std::string(s); };
  auto windows_key = [](std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '/', '\\');
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  EXPECT_FALSE(photo_in_unsent_transfer(root.path(), photo, posix_key));  // no Transfers folder
  fs::create_directories(transfers);

  struct Case {
    const char* what;
    std::function<void()> lay;
    bool expected;
  };
  std::vector<Case> cases = {
      {"request lists it", [&] { request("a.request.json", photo); }, true},
      {"answered request", [&] { request("a.request.json", photo); write_file(transfers / "a.result.json", "{}"); },
       false},
      {"plain .json request, id without .json", [&] { request("b.json", photo); }, true},
      {"answered plain request", [&] { request("b.json", photo); write_file(transfers / "b.result.json", "{}"); },
       false},
      {"another photo", [&] { request("a.request.json", "/shoot/Sel/IMG_2.CR2"); }, false},
      {"other case on POSIX keys", [&] { request("a.request.json", "/shoot/sel/img_1.cr2"); }, false},
      {"App.json and Plugin.json are not requests",
       [&] { request("App.json", photo); request("PLUGIN.JSON", photo); }, false},
      {"result file itself", [&] { request("c.result.json", photo); }, false},
      {"invalid JSON", [&] { write_file(transfers / "a.request.json", "{\"photos\":[{\"path\":"); }, false},
      {"photos not an array", [&] { write_file(transfers / "a.request.json", R"({"photos":{"path":"x"}})"); }, false},
      {"a folder named like a request", [&] { fs::create_directories(transfers / "d.request.json"); }, false},
  };
  for (const auto& c : cases) {
    for (const auto& e : fs::directory_iterator(transfers)) fs::remove_all(e.path());
    c.lay();
    EXPECT_EQ(photo_in_unsent_transfer(root.path(), photo, posix_key), c.expected) << c.what;
  }
  // The Windows form: "\" separators, letter case ignored.
  for (const auto& e : fs::directory_iterator(transfers)) fs::remove_all(e.path());
  request("a.request.json", "/SHOOT/sel/img_1.cr2");
  EXPECT_TRUE(photo_in_unsent_transfer(root.path(), photo, windows_key));
  EXPECT_FALSE(photo_in_unsent_transfer(root.path(), photo, posix_key));
}
