/*
 * Copies, pastes and compares real files in a temporary folder. A verified copy goes to one given
 * name and fails if that is taken, a copy into a folder reuses an identical file or adds (1), and
 * a paste takes a new name such as a_2.jpg even when the bytes are the same. The tests also check
 * that failures leave neither a target nor a temp file, even when a seam changes the source
 * midway. The last test covers the removal of temp copies whose writer has ended.
 */
#include "zs/core/copying.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lists_fixture.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

class Copying : public TempFolder {
 protected:
  void TearDown() override {
    ::unsetenv("ZS_TEST_SET");
    seams::reload();
    TempFolder::TearDown();
  }
  static void set_seam(const char* value) {
    ::setenv("ZS_TEST_SET", value, 1);
    seams::reload();
  }
  static struct timespec mtime_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mtim;
  }
  static bool no_temp_files(const fs::path& folder) {
    for (const auto& n : names_in(folder))
      if (n.rfind(".korvid-", 0) == 0 || n.ends_with(".partial")) return false;
    return true;
  }
};

TEST_F(Copying, VerifiedCopyCarriesContentAndTimeAndNeverOverwrites) {
  fs::path src = write("src/p.jpg", "photo bytes");
  set_mtime(src, 1600000000, 123456789);
  fs::path dst = mkdir("dst");
  ASSERT_TRUE(copy_file_verified(src, dst / "q.jpg"));
  EXPECT_EQ(read(dst / "q.jpg"), "photo bytes");
  auto t = mtime_of(dst / "q.jpg");
  EXPECT_EQ(t.tv_sec, 1600000000);
  EXPECT_EQ(t.tv_nsec, 123456789);

  write("dst/r.jpg", "other");
  auto again = copy_file_verified(src, dst / "r.jpg");
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_exists(again.error()));
  EXPECT_EQ(read(dst / "r.jpg"), "other");
  EXPECT_EQ(names_in(dst), (std::vector<std::string>{"q.jpg", "r.jpg"}));

  // A bare name has no parent folder, and the copy is refused instead of going to the current
  // directory.
  auto no_parent = copy_file_verified(src, "q.jpg");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().kind, IoErrorKind::invalid_input);
  auto missing = copy_file_verified(dir_ / "none.jpg", dst / "n.jpg");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_TRUE(no_temp_files(dst));
}

TEST_F(Copying, EmptySourceGivesEmptyCopy) {
  fs::path src = write("e.jpg", "");
  fs::path dst = mkdir("dst");
  ASSERT_TRUE(copy_file_verified(src, dst / "e.jpg"));
  EXPECT_EQ(fs::file_size(dst / "e.jpg"), 0u);
  auto pasted = paste_file_safely(src, dst);
  ASSERT_TRUE(pasted);
  EXPECT_EQ(*pasted, dst / "e_2.jpg");
  EXPECT_EQ(fs::file_size(*pasted), 0u);
}

TEST_F(Copying, SourceChangedDuringCopyIsRefusedAndLeavesNoFile) {
  struct Op {
    const char* name;
    // One signature for the three operations, whose results differ: the lambdas for the last two
    // drop the path and pass on the error.
    std::function<IoResult<void>(const fs::path&, const fs::path&)> run;
    const char* message;
    IoErrorKind kind;
  } ops[] = {
      {"verified", [](const fs::path& s, const fs::path& d) { return copy_file_verified(s, d / "out.jpg"); },
       "The original changed while copying; please try again", IoErrorKind::other},
      {"into folder",
       [](const fs::path& s, const fs::path& d) -> IoResult<void> {
         auto r = copy_photo_into_folder(s, d);
         if (!r) return std::unexpected(r.error());
         return {};
       },
       "The original changed while copying; please try again", IoErrorKind::other},
      {"paste",
       [](const fs::path& s, const fs::path& d) -> IoResult<void> {
         auto r = paste_file_safely(s, d);
         if (!r) return std::unexpected(r.error());
         return {};
       },
       "Source file changed while copying; original was left untouched.", IoErrorKind::invalid_data},
  };
  fs::path dst = mkdir("dst");
  write("dst/keep.jpg", "k");
  for (const char* how : {"append", "truncate", "touch"}) {
    for (const auto& op : ops) {
      SCOPED_TRACE(std::string(how) + " " + op.name);
      // The source is written anew each time because the previous pass changed it.
      fs::path src = write("src.jpg", "0123456789");
      set_seam((std::string("copy_midway=") + how).c_str());
      auto r = op.run(src, dst);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, op.kind);
      EXPECT_EQ(r.error().to_string(), op.message);
      // Only the file that was there before: neither the target name nor a temp file is left.
      EXPECT_EQ(names_in(dst), std::vector<std::string>{"keep.jpg"});
      set_seam("");
    }
  }
}

TEST_F(Copying, CopyIntoFolderNamesAndAlreadyThere) {
  fs::path src = write("src/p.jpg", "P");
  set_mtime(src, 1500000000, 5);
  fs::path dst = mkdir("dst");

  auto first = copy_photo_into_folder(src, dst);
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->already_there);
  EXPECT_EQ(first->path, dst / "p.jpg");
  EXPECT_EQ(mtime_of(dst / "p.jpg").tv_nsec, 5);
  auto second = copy_photo_into_folder(src, dst);
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->already_there);
  EXPECT_EQ(second->path, dst / "p.jpg");

  // A different file of that name: the next name; then an identical one there.
  fs::path other = mkdir("other");
  write("other/p.jpg", "different");
  // p.jpg holds other bytes here, so the copy becomes p (1).jpg. The next call passes over p.jpg,
  // finds p (1).jpg identical and stops there, without making p (2).jpg.
  auto numbered = copy_photo_into_folder(src, other);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->path, other / "p (1).jpg");
  auto found = copy_photo_into_folder(src, other);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->already_there);
  EXPECT_EQ(found->path, other / "p (1).jpg");

  // The photo's own folder holds it already.
  auto own = copy_photo_into_folder(src, src.parent_path());
  ASSERT_TRUE(own);
  EXPECT_TRUE(own->already_there);
  EXPECT_EQ(own->path, src);

  fs::path bare = write("src/name", "N");
  write("dst/name", "M");
  auto no_ext = copy_photo_into_folder(bare, dst);
  ASSERT_TRUE(no_ext);
  EXPECT_EQ(no_ext->path, dst / "name (1)");

  // Links are resolved first: a link to the photo is the photo.
  symlink(dst, "dstlink");
  auto via_link = copy_photo_into_folder(src, dir_ / "dstlink");
  ASSERT_TRUE(via_link);
  EXPECT_TRUE(via_link->already_there);
  EXPECT_EQ(via_link->path, dst / "p.jpg");

  // The first pair gives a folder as the photo, the second a file as the folder. Both get the one
  // message.
  for (auto [photo, folder] : {std::pair{dst, dst}, std::pair{src, src}}) {
    auto bad = copy_photo_into_folder(photo, folder);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_input);
    EXPECT_EQ(bad.error().to_string(), "Choose a photo and an existing destination folder");
  }
  auto missing = copy_photo_into_folder(dir_ / "nope.jpg", dst);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_TRUE(no_temp_files(dst));
  EXPECT_TRUE(no_temp_files(other));
}

TEST(CandidatePastePath, Names) {
  // Attempt 0 keeps the name and attempt n adds n + 1, so 1 gives _2 and 9999 gives _10000. The
  // number goes before the last dot, but a leading dot starts no extension: .cfg becomes .cfg_2,
  // while a name that ends in a dot keeps that dot after the number.
  struct Case {
    const char* source;
    uint32_t attempt;
    const char* want;
  } cases[] = {
      {"/s/IMG_0001.JPG", 0, "/d/IMG_0001.JPG"}, {"/s/IMG_0001.JPG", 1, "/d/IMG_0001_2.JPG"},
      {"/s/IMG_0001.JPG", 9999, "/d/IMG_0001_10000.JPG"}, {"/s/.cfg", 1, "/d/.cfg_2"},
      {"/s/a.", 1, "/d/a_2."}, {"/s/a.b.c", 2, "/d/a.b_3.c"}, {"/s/noext", 1, "/d/noext_2"},
      {"/s/x\xff.jpg", 1, "/d/x\xff_2.jpg"},  // the name's own bytes
  };
  for (const auto& c : cases) EXPECT_EQ(candidate_paste_path("/d", c.source, c.attempt), fs::path(c.want)) << c.source;
}

TEST_F(Copying, PasteTakesTheNextFreeNameAndGivesUpAfterTenThousand) {
  fs::path src = write("src/a.jpg", "A");
  fs::path dst = mkdir("dst");
  write("dst/a.jpg", "old");
  auto p = paste_file_safely(src, dst);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, dst / "a_2.jpg");
  EXPECT_EQ(read(dst / "a.jpg"), "old");
  // a.jpg, a_2.jpg and these make 10000 taken names, which covers the attempts 0 to 9999, so the
  // next paste has none left.
  for (int i = 3; i <= 10000; ++i) write("dst/a_" + std::to_string(i) + ".jpg", "");
  auto before = names_in(dst);
  auto full = paste_file_safely(src, dst);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, IoErrorKind::already_exists);
  EXPECT_EQ(full.error().to_string(), "Too many filename collisions in destination folder.");
  EXPECT_EQ(names_in(dst), before);

  auto no_folder = paste_file_safely(src, dir_ / "none");
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(is_not_found(no_folder.error()));
}

TEST_F(Copying, ConcurrentPastesAndCopiesNeverShareAName) {
  std::string content(200000, 'c');
  // The last byte differs from the rest, so a copy that was cut short or filled up would not
  // compare equal.
  content.back() = 'z';
  fs::path src = write("src/a.jpg", content);
  fs::path dst = mkdir("dst");
  constexpr int kThreads = 16;
  // Sized before the threads start: each thread writes its own slot, so no lock is needed. A
  // failed call leaves an empty path, which the checks below look for.
  std::vector<fs::path> pasted(kThreads), copied(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto p = paste_file_safely(src, dst);
      if (p) pasted[i] = *p;
      auto c = copy_photo_into_folder(src, dst);
      if (c) copied[i] = c->path;
    });
  }
  for (auto& t : threads) t.join();
  std::set<fs::path> distinct(pasted.begin(), pasted.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads));
  EXPECT_FALSE(distinct.contains(fs::path()));
  for (const auto& p : pasted) EXPECT_EQ(read(p), content);
  // Copies may share a path, since a copy into the folder answers with an identical file already
  // there. So these are checked for success alone, not for being distinct.
  for (const auto& c : copied) EXPECT_FALSE(c.empty());
  EXPECT_TRUE(no_temp_files(dst));
}

// An error becomes nullopt, which equals neither true nor false, so a failed comparison cannot
// pass as an answer.
std::optional<bool> value(const IoResult<bool>& r) { return r ? std::optional<bool>(*r) : std::nullopt; }

TEST_F(Copying, Comparisons) {
  std::string body(70000, 'q');
  // a and b have equal sizes and differ in the last byte alone, after 70000 equal ones, so the
  // comparison has to read to the end to tell them apart.
  fs::path a = write("a.bin", body + "1");
  fs::path b = write("b.bin", body + "2");
  fs::path c = write("c.bin", body + "1");
  fs::path shorter = write("s.bin", body);
  fs::path link = dir_ / "hard.bin";
  ASSERT_EQ(::link(a.c_str(), link.c_str()), 0);

  EXPECT_EQ(value(files_identical(a, b)), std::optional<bool>(false));
  EXPECT_EQ(value(files_identical(a, c)), std::optional<bool>(true));
  // The counter runs on across calls, so the checks compare it with its value here. Unequal sizes
  // or one inode under two names settle the answer without a read; a and c need one.
  uint64_t before = comparison_bytes_read();
  EXPECT_EQ(value(files_identical(a, shorter)), std::optional<bool>(false));
  EXPECT_EQ(comparison_bytes_read(), before) << "sizes differ: nothing read";
  EXPECT_EQ(value(same_file_or_identical(a, link)), std::optional<bool>(true));
  EXPECT_EQ(comparison_bytes_read(), before) << "one file: nothing read";
  EXPECT_EQ(value(same_file_or_identical(a, c)), std::optional<bool>(true));
  EXPECT_GT(comparison_bytes_read(), before);
  EXPECT_EQ(value(same_file_or_identical(a, b)), std::optional<bool>(false));

  auto missing = files_identical(a, dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

// A process id that no longer runs: a child that has ended and been reaped.
long ended_pid() {
  pid_t p = ::fork();
  // _exit ends the child at once, without running the exit handlers or flushing the buffered
  // output it inherited from the test process.
  if (p == 0) ::_exit(0);
  // Until waitpid reaps the child, its id still belongs to a zombie and would count as a running
  // process.
  int status = 0;
  ::waitpid(p, &status, 0);
  return long(p);
}

TEST_F(Copying, StaleTempCopiesOfEndedWritersAreRemovedAndNothingElse) {
  // dead is a writer that has ended; self and live, the parent, are processes that run during the
  // test.
  const long dead = ended_pid(), self = long(::getpid()), live = long(::getppid());
  // The flag says whether the sweep removes the file. A name must match from start to end: the
  // number after the process id may not be empty or a letter, the id may not start with 0, and
  // nothing may follow .partial.
  const std::vector<std::pair<std::string, bool>> cases = {
      {fmt::format(".korvid-{}-0.partial", dead), true},
      {fmt::format(".korvid-{}-17.partial", dead), true},
      {fmt::format(".korvid-export-{}-99.partial", dead), true},
      {fmt::format(".korvid-{}-0.partial", self), false},  // this process may be writing it
      {fmt::format(".korvid-{}-0.partial", live), false},
      {fmt::format(".korvid-export-{}-1.partial", live), false},
      {".korvid-1-0.partial", false},  // a process this one may not signal
      {fmt::format(".korvid-{}-0.partial.jpg", dead), false},
      {fmt::format(".korvid-{}-x.partial", dead), false},
      {fmt::format(".korvid-{}-.partial", dead), false},
      {fmt::format(".korvid-0{}-1.partial", dead), false},
      {fmt::format(".korvid-rn-{}-1.partial", dead), false},
      {".korvid-paste-0b7a9f3e-6c1d-4e2a-9f00-1234567890ab.partial", false},
      {fmt::format("korvid-{}-0.partial", dead), false},
      {fmt::format("IMG_{}-0.partial", dead), false},
      {".korvid-cache", false},
      {"IMG_1.jpg", false},
  };
  for (const auto& [name, gone] : cases) write("f/" + name, "x");
  // Only regular files: a folder or a link of such a name stays (and the link's target).
  fs::path target = write("elsewhere/t.bin", "t");
  fs::create_directory(dir_ / "f" / fmt::format(".korvid-{}-5.partial", dead));
  fs::create_symlink(target, dir_ / "f" / fmt::format(".korvid-{}-6.partial", dead));
  write(fmt::format("f/sub/.korvid-{}-7.partial", dead), "below");

  // Three rows are true. The folder and the link of a matching name are not counted, and the copy
  // in f/sub stays because subfolders are not entered.
  EXPECT_EQ(remove_stale_temp_copies(dir_ / "f"), 3u);
  for (const auto& [name, gone] : cases) EXPECT_EQ(!fs::exists(dir_ / "f" / name), gone) << name;
  EXPECT_TRUE(fs::is_directory(dir_ / "f" / fmt::format(".korvid-{}-5.partial", dead)));
  EXPECT_TRUE(fs::is_symlink(dir_ / "f" / fmt::format(".korvid-{}-6.partial", dead)));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_TRUE(fs::exists(dir_ / "f" / "sub" / fmt::format(".korvid-{}-7.partial", dead)));
  EXPECT_EQ(remove_stale_temp_copies(dir_ / "none"), 0u);

  // Once per folder of one operation.
  StaleTempSweep sweep;
  sweep.folder(dir_ / "f");
  write("f/" + cases[0].first, "again");
  // The same sweep object skips a folder it has done, so the stale copy put back in between stays.
  // A new object has no such memory and removes it.
  sweep.folder(dir_ / "f");
  EXPECT_TRUE(fs::exists(dir_ / "f" / cases[0].first));
  StaleTempSweep{}.folder(dir_ / "f");
  EXPECT_FALSE(fs::exists(dir_ / "f" / cases[0].first));
}

}  // namespace
}  // namespace zs
