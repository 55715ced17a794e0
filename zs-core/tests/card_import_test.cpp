/*
 * Runs card imports on real files in a temporary folder, from C into D/Originals unless a test
 * names other folders, and compares the answer text, the names that result and the progress
 * reports. Each run hands the import a progress callback, a stop callback and a capture time
 * reader, which share the fixture's fields: a test fills times_, or sets stop_ from inside a read,
 * and then looks at reported_. A second run over the same folders shows what resuming does, since
 * files already there count as identical and are not copied again.
 */
#include "zs/core/card_import.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <map>

#include "lists_fixture.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

std::string summary(uint32_t copied, uint64_t identical, uint32_t no_date) {
  return std::to_string(copied) + " copied \u00b7 " + std::to_string(identical) + " identical files skipped \u00b7 " +
         std::to_string(no_date) + " groups without capture time";
}

class CardImport : public TempFolder {
 protected:
  void TearDown() override {
    ::unsetenv("ZS_FAULTS");
    seams::reload();
    TempFolder::TearDown();
  }
  std::expected<std::string, std::string> run(const fs::path& source, const fs::path& destination,
                                              bool organized) {
    // Only the reports start afresh here. stop_, times_ and on_read_ keep their values from run to
    // run, so a test that runs twice must reset them itself.
    reported_.clear();
    ImportProgress progress{[this](uint64_t p) { reported_.push_back(p); }, [this] { return stop_.load(); }};
    return import_card_into_originals(source, destination, organized, progress, reader());
  }
  std::expected<std::string, std::string> run(bool organized = false) { return run(dir_ / "C", dir_ / "D", organized); }
  CaptureTimeReader reader() {
    // The lookup goes by file name alone, so files of one name in two folders would share a time,
    // and a name missing from times_ has no capture time. on_read_ runs before the lookup, which
    // lets a test act at the moment a given file is read.
    return [this](const fs::path& p) -> std::optional<int64_t> {
      ++reads_;
      if (on_read_) on_read_(p);
      auto it = times_.find(p.filename().string());
      if (it == times_.end()) return std::nullopt;
      return it->second;
    };
  }
  fs::path originals() const { return dir_ / "D" / "Originals"; }
  static ino_t inode(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_ino;
  }
  // A card of lone photos P0000.JPG, P0001.JPG, ... with distinct contents.
  void lone_photos(int n) {
    for (int i = 0; i < n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "C/P%04d.JPG", i);
      write(name, std::string("photo ") + name);
    }
  }

  // What the last run reported, and the stop request it asks about.
  std::vector<uint64_t> reported_;
  std::atomic<bool> stop_{false};
  // Each report must be above the one before it, so 0, 50, 50 fails, and the first must be 0. An
  // empty list also fails.
  bool reported_rising() const {
    for (size_t i = 1; i < reported_.size(); ++i)
      if (reported_[i] <= reported_[i - 1]) return false;
    return !reported_.empty() && reported_.front() == 0;
  }
  std::map<std::string, int64_t> times_;
  std::function<void(const fs::path&)> on_read_;
  int reads_ = 0;
};

TEST_F(CardImport, OrganizedImportGroupsPerShotAndResumesAsIdentical) {
  write("C/DCIM/100CANON/IMG_1.CR2", "raw bytes");
  write("C/DCIM/100CANON/IMG_1.JPG", "jpeg bytes");
  write("C/DCIM/100CANON/IMG_1.CR2.xmp", "sidecar");
  // From here on come things the import must leave out: a sidecar without a photo, a text file, a
  // photo in a hidden folder, a link and a fifo. None is in the count of 3 or among the names.
  write("C/DCIM/100CANON/IMG_2.xmp", "orphan");
  write("C/DCIM/100CANON/notes.txt", "text");
  write("C/DCIM/.hidden/IMG_3.JPG", "hidden");
  symlink(dir_ / "C/DCIM/100CANON/IMG_1.JPG", "C/DCIM/L.JPG");
  ASSERT_EQ(::mkfifo((dir_ / "C/DCIM/F.jpg").c_str(), 0600), 0);
  set_mtime(dir_ / "C/DCIM/100CANON/IMG_1.CR2", 1700000000, 5);
  mkdir("D");
  // Only the JPG has a time, yet it dates the whole group: the CR2 and its sidecar get the same
  // stamp.
  times_["IMG_1.JPG"] = 1718202181250;  // 2024-06-12 14:23:01.250

  auto r = run(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, summary(3, 0, 0));
  const std::vector<std::string> expected = {"20240612_142301_250_IMG_1.CR2", "20240612_142301_250_IMG_1.CR2.xmp",
                                             "20240612_142301_250_IMG_1.JPG"};
  EXPECT_EQ(names_in(originals()), expected);
  EXPECT_EQ(read(originals() / expected[0]), "raw bytes");
  EXPECT_EQ(read(originals() / expected[1]), "sidecar");
  EXPECT_EQ(read(originals() / expected[2]), "jpeg bytes");
  struct stat st {};
  ASSERT_EQ(::stat((originals() / expected[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 5);
  EXPECT_TRUE(reported_rising());
  EXPECT_EQ(reported_.back(), 100u);

  // A new file put in place of an old one would have another inode, so equal inodes show that the
  // second run did not replace the files.
  std::vector<ino_t> before;
  for (const auto& n : expected) before.push_back(inode(originals() / n));
  auto again = run(true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, summary(0, 3, 0));
  EXPECT_EQ(names_in(originals()), expected);
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(inode(originals() / expected[i]), before[i]);
}

TEST_F(CardImport, NamingAttemptsWithoutOrganizedMode) {
  struct Case {
    const char* what;
    std::function<void()> prepare;
    std::string answer;
    std::vector<std::string> copied;  // new names in Originals
  };
  auto other_cr2 = [&] { write("D/Originals/IMG_1.CR2", "another shot"); };
  // A taken name moves the whole group to (1), members whose own names are free included, so a
  // photo and its sidecar keep one stem. A folder or a link counts as taken, even though this link
  // leads to the same bytes. In the second case the regular file there has equal bytes, so the
  // group keeps its plain names.
  const std::vector<Case> cases = {
      {"different file", other_cr2, summary(3, 0, 0), {"IMG_1 (1).CR2", "IMG_1 (1).CR2.xmp", "IMG_1 (1).JPG"}},
      {"identical photo only", [&] { write("D/Originals/IMG_1.CR2", "raw bytes"); }, summary(2, 1, 0),
       {"IMG_1.CR2.xmp", "IMG_1.JPG"}},
      {"folder of that name", [&] { mkdir("D/Originals/IMG_1.CR2"); }, summary(3, 0, 0),
       {"IMG_1 (1).CR2", "IMG_1 (1).CR2.xmp", "IMG_1 (1).JPG"}},
      {"link of that name", [&] { symlink(dir_ / "C/IMG_1.CR2", "D/Originals/IMG_1.CR2"); }, summary(3, 0, 0),
       {"IMG_1 (1).CR2", "IMG_1 (1).CR2.xmp", "IMG_1 (1).JPG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove_all(dir_ / "C", ec);
    fs::remove_all(dir_ / "D", ec);
    write("C/IMG_1.CR2", "raw bytes");
    write("C/IMG_1.JPG", "jpeg bytes");
    write("C/IMG_1.CR2.xmp", "sidecar");
    mkdir("D/Originals");
    c.prepare();
    auto before = names_in(originals());
    auto r = run();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.answer);
    auto after = names_in(originals());
    std::vector<std::string> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    EXPECT_EQ(added, c.copied);
  }
}

TEST_F(CardImport, TooManyConflicts) {
  write("C/IMG_1.CR2", "raw bytes");
  write("D/Originals/IMG_1.CR2", "other");
  // The plain name and (1) to (9999) make 10000 taken names, and the import gives up instead of
  // trying (10000).
  for (int n = 1; n <= 9999; ++n) write("D/Originals/IMG_1 (" + std::to_string(n) + ").CR2", "other");
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Too many conflicts: " + (dir_ / "C/IMG_1.CR2").string());
}

TEST_F(CardImport, OrganizedStamps) {
  struct Case {
    std::map<std::string, int64_t> times;
    std::vector<std::string> names;
    uint32_t no_date;
  };
  // A time of 0 is a real time, not a missing one, and -1 gives the last millisecond of 1969.
  // -62167219200001 is one millisecond before year 0, and the import files that group under
  // NO_DATE.
  const std::vector<Case> cases = {
      {{}, {"NO_DATE_IMG_1.CR2", "NO_DATE_IMG_2.JPG"}, 2},
      {{{"IMG_1.CR2", -1}}, {"19691231_235959_999_IMG_1.CR2", "NO_DATE_IMG_2.JPG"}, 1},
      {{{"IMG_1.CR2", -62167219200001}, {"IMG_2.JPG", 0}},
       {"19700101_000000_000_IMG_2.JPG", "NO_DATE_IMG_1.CR2"},
       1},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(dir_ / "C", ec);
    fs::remove_all(dir_ / "D", ec);
    write("C/IMG_1.CR2", "one");
    write("C/IMG_2.JPG", "two");
    mkdir("D");
    times_ = c.times;
    auto r = run(true);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, summary(2, 0, c.no_date));
    EXPECT_EQ(names_in(originals()), c.names);
  }
  // The stamp itself does come out for that time, with a minus sign in it, so it is the import
  // that turns such a stamp into NO_DATE.
  EXPECT_NE(first_capture_stamp({dir_ / "x.CR2"}, [](const fs::path&) { return int64_t{-62167219200001}; })
                ->find('-'),
            std::string::npos);
}

TEST_F(CardImport, FirstMemberWithCaptureTimeWinsInPathOrder) {
  // Scan order is the file system's; members are sorted before the read.
  write("C/IMG_1.JPG", "jpeg");
  write("C/IMG_1.CR2", "raw");
  write("C/IMG_1.DNG", "dng");
  mkdir("D");
  // Sorted by path the members are CR2, DNG, JPG. The CR2 has no time, so the DNG's 1000 ms wins
  // over the JPG's 2000 and gives 000001_000.
  times_ = {{"IMG_1.DNG", 1000}, {"IMG_1.JPG", 2000}};
  auto r = run(true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(names_in(originals()), (std::vector<std::string>{"19700101_000001_000_IMG_1.CR2",
                                                              "19700101_000001_000_IMG_1.DNG",
                                                              "19700101_000001_000_IMG_1.JPG"}));
}

TEST_F(CardImport, RefusalsCopyNothing) {
  write("T/card/IMG_1.JPG", "jpeg");
  mkdir("T/card/sub");
  mkdir("T/D/Originals/inside");
  write("T/D/Originals/IMG_9.JPG", "x");
  mkdir("T/DL");
  symlink(dir_ / "T/D", "T/DL/Originals");
  write("T/DF/Originals", "a file");
  struct Case {
    fs::path source, destination;
    std::string error;
  };
  const fs::path t = dir_ / "T";
  // The third and fourth rows have a destination outside the source, but the copies would land in
  // D/Originals, which is the source or holds it.
  const std::vector<Case> cases = {
      {t / "card", t / "card", "Choose a destination outside the source."},
      {t / "card", t / "card/sub", "Choose a destination outside the source."},
      {t / "D/Originals", t / "D", "Choose a destination outside the source."},
      {t / "D/Originals/inside", t / "D", "Choose a destination outside the source."},
      {t / "card", t / "DL", "Originals must be a regular directory."},
      {t / "card", t / "DF", "Originals must be a regular directory."},
      {t / "missing", t / "D", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " -> " + c.destination.string());
    auto r = run(c.source, c.destination, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_EQ(names_in(t / "D/Originals"), (std::vector<std::string>{"IMG_9.JPG", "inside"}));
  EXPECT_FALSE(fs::exists(t / "card/sub/Originals"));

  write("T/card2/IMG_1.JPG", "jpeg");  // a sibling whose name extends the source's
  auto sibling = run(t / "card", t / "card2", false);
  ASSERT_TRUE(sibling) << sibling.error();
  EXPECT_EQ(*sibling, summary(1, 0, 0));

  write("T/bad/IMG_0.JPG", "fine");
  // \xff is not valid UTF-8. It sorts after IMG_0.JPG, and still IMG_0.JPG is not copied, so the
  // bad name ends the import before the first copy.
  write("T/bad/\xff.JPG", "bad name");
  mkdir("T/E");
  auto bad = run(t / "bad", t / "E", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid data");
  EXPECT_TRUE(names_in(t / "E/Originals").empty());
}

TEST_F(CardImport, StopKeepsWholeGroupsAndTheNextRunResumes) {
  for (int i = 0; i < 6; ++i) {
    write("C/IMG_" + std::to_string(i) + ".CR2", "raw " + std::to_string(i));
    write("C/IMG_" + std::to_string(i) + ".JPG", "jpeg " + std::to_string(i));
  }
  mkdir("D");
  // The stop arrives while the third group is being named: that group still completes.
  on_read_ = [&](const fs::path& p) {
    if (p.filename() == "IMG_2.CR2") stop_ = true;
  };
  auto r = run(true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Stopped. Completed files retained. Repeat import to resume.");
  EXPECT_TRUE(reported_rising());
  EXPECT_LT(reported_.back(), 100u);  // a stopped import never reports all done
  EXPECT_EQ(names_in(originals()).size(), 6u);
  for (const auto& n : names_in(originals())) EXPECT_EQ(n.find(".korvid-"), std::string::npos) << n;

  on_read_ = nullptr;
  stop_ = false;
  auto resumed = run(true);
  ASSERT_TRUE(resumed) << resumed.error();
  // No file here has a capture time, but the last number is 3 and not 6: groups that were already
  // there whole are not counted as undated.
  EXPECT_EQ(*resumed, summary(6, 6, 3));
  EXPECT_EQ(reported_.back(), 100u);
}

TEST_F(CardImport, PartlyCopiedGroupGetsOnlyItsMissingMembers) {
  write("C/IMG_1.CR2", "raw");
  write("C/IMG_1.JPG", "jpeg");
  write("D/Originals/IMG_1.JPG", "jpeg");  // the photo is not first, so the group test misses
  auto r = run();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, summary(1, 1, 0));
  EXPECT_EQ(names_in(originals()), (std::vector<std::string>{"IMG_1.CR2", "IMG_1.JPG"}));
}

TEST_F(CardImport, FaultedCopyReportsTheCountAndARerunFinishes) {
  lone_photos(7);
  mkdir("D");
  ::setenv("ZS_FAULTS", "copy_fsync=EIO@5", 1);
  seams::reload();
  auto r = run();
  ASSERT_FALSE(r);
  // The fault strikes the fifth photo, P0004, after four finished copies. The message names that
  // photo, and nothing of it is left in Originals. The rerun skips those 4 and copies the other 3.
  EXPECT_EQ(r.error(), "4 copied. " + (dir_ / "C/P0004.JPG").string() + ": Input/output error");
  EXPECT_EQ(names_in(originals()), (std::vector<std::string>{"P0000.JPG", "P0001.JPG", "P0002.JPG", "P0003.JPG"}));
  auto again = run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, summary(3, 4, 0));
}

// One import at a time is the card-import job's group (app jobs tests).
TEST_F(CardImport, EmptyCardReportsStartAndEnd) {
  mkdir("C/DCIM");
  mkdir("D");
  auto empty = run();
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, summary(0, 0, 0));
  // Exactly two reports: with nothing to copy, the progress still goes from 0 to 100.
  EXPECT_EQ(reported_, (std::vector<uint64_t>{0, 100}));

  // A stop asked before the first entry: nothing is scanned or copied.
  write("C/IMG_1.JPG", "jpeg");
  stop_ = true;
  auto stopped = run();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Stopped. Completed files retained. Repeat import to resume.");
  EXPECT_TRUE(names_in(originals()).empty());
  stop_ = false;
}

}  // namespace
}  // namespace zs
