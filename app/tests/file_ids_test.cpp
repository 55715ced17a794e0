/*
 * Tests the registry that gives photo paths their numeric ids, the photo entry built from a file
 * on disk, and the reader-writer lock. The registry tests use paths that need not exist, because
 * registering works on the path text alone. The entry tests create real files, since size and
 * times come from the disk. Ids rise from 1 in each new registry, and several checks depend on
 * that.
 */
#include "zs/app/file_ids.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <thread>

#include "test_support.hpp"

namespace zs {
namespace {

TEST(FileIdRegistry, KeysSpellingsForgettingAndPrefixes) {
  auto reg = new_file_id_registry();
  uint64_t upper = register_file_path(*reg, "/s/A.jpg");
  uint64_t lower = register_file_path(*reg, "/s/a.jpg");
  EXPECT_NE(upper, lower);  // POSIX names keep case: two files, two ids
  EXPECT_EQ(register_file_path(*reg, "/s/A.jpg"), upper);

  // A new spelling of the same key keeps the id and becomes the stored text.
  EXPECT_EQ(register_file_path(*reg, "/s/x/../A.jpg"), upper);
  // Compares native() text, because the two spellings would already match by key.
  EXPECT_EQ(file_path_for_id(*reg, upper)->native(), "/s/x/../A.jpg");

  // Forgetting goes by key, so the plain spelling removes the entry stored as "/s/x/../A.jpg".
  forget_id_of_path(*reg, {"/s/A.jpg"});
  EXPECT_FALSE(file_path_for_id(*reg, upper));
  EXPECT_FALSE(is_registered_path(*reg, "/s/A.jpg"));
  // A forgotten id is not handed out again: upper was 1 and lower is 2, so the path now gets an id
  // above 2.
  uint64_t again = register_file_path(*reg, "/s/A.jpg");
  EXPECT_GT(again, lower);

  // Selected lies below Shoot, while Shoot2 merely begins with the same letters. Together they
  // tell a folder match from a plain text prefix.
  uint64_t a = register_file_path(*reg, "/s/Shoot/a.nef");
  uint64_t b = register_file_path(*reg, "/s/Shoot/Selected/b.nef");
  uint64_t c = register_file_path(*reg, "/s/Shoot2/c.nef");
  // This lookup takes direct children only and leaves out b, whereas forget_ids_under_folder below
  // reaches subfolders too.
  auto in_shoot = registered_path_in_folder(*reg, "/s/Shoot");
  ASSERT_EQ(in_shoot.size(), 1u);
  EXPECT_EQ(in_shoot[0], "/s/Shoot/a.nef");
  forget_ids_under_folder(*reg, "/s/Shoot");
  EXPECT_FALSE(file_path_for_id(*reg, a));
  EXPECT_FALSE(file_path_for_id(*reg, b));
  EXPECT_TRUE(file_path_for_id(*reg, c));
  // The answer keeps the order of the ids asked for and leaves out the forgotten a and the unknown
  // 999.
  EXPECT_EQ(paths_for_ids(*reg, {c, a, 999, lower}), (std::vector<fs::path>{"/s/Shoot2/c.nef", "/s/a.jpg"}));
}

TEST(FileIdRegistry, TrimKeepsTheOpenedFolder) {
  auto reg = new_file_id_registry();
  // Ids 1..30 inside the opened folder, 31..50010 outside it.
  for (int i = 0; i < 30; ++i) register_file_path(*reg, "/open/" + std::to_string(i) + ".jpg");
  for (int i = 0; i < 49980; ++i) register_file_path(*reg, "/other/" + std::to_string(i) + ".jpg");
  ASSERT_EQ(registered_id_count(*reg), 50010u);
  // There are 50010 ids for a limit of 50000, so ten must go: the lowest ones outside "/open", 31
  // to 40.
  trim_file_id_registry(*reg, "/open", 50000);
  EXPECT_EQ(registered_id_count(*reg), 50000u);
  for (uint64_t id = 1; id <= 30; ++id) EXPECT_TRUE(file_path_for_id(*reg, id)) << id;
  for (uint64_t id = 31; id <= 40; ++id) EXPECT_FALSE(file_path_for_id(*reg, id)) << id;
  EXPECT_TRUE(file_path_for_id(*reg, 41));
  // This path had id 31, the first one outside the opened folder. The lookup by path must lose it
  // as well as the lookup by id.
  EXPECT_FALSE(is_registered_path(*reg, "/other/0.jpg"));
  // At or under the limit nothing goes.
  trim_file_id_registry(*reg, "/open", 50000);
  EXPECT_EQ(registered_id_count(*reg), 50000u);
}

TEST(FileIdRegistry, ConcurrentRegistrationsShareOneId) {
  for (int round = 0; round < 20; ++round) {
    auto reg = new_file_id_registry();
    // Each thread writes only its own element and the results are read after the joins, so the
    // vector needs no lock.
    std::vector<uint64_t> got(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&, t] { got[t] = register_file_path(*reg, "/s/same.jpg"); });
    for (auto& th : threads) th.join();
    for (uint64_t id : got) EXPECT_EQ(id, got[0]);
    // The next path gets the very next number, so the threads that found the path already
    // registered used up none.
    EXPECT_EQ(register_file_path(*reg, "/s/next.jpg"), got[0] + 1);
  }
}

TEST(PhotoEntry, RefusalsRegisterNothing) {
  test::TempDir t;
  // The folder and the link to it carry a photo extension, so a check of the name alone would
  // accept them.
  fs::create_directory(t / "Folder.jpg");
  fs::create_directory_symlink(t / "Folder.jpg", t / "link.jpg");
  t.file("notes.txt");
  auto reg = new_file_id_registry();
  for (const char* name : {"Folder.jpg", "link.jpg", "notes.txt", "missing.jpg"})
    EXPECT_FALSE(photo_entry_for_path(t / name, *reg)) << name;
  EXPECT_EQ(registered_id_count(*reg), 0u);
}

TEST(PhotoEntry, EntryOfAPhotoAndTimesBefore1970) {
  test::TempDir t;
  fs::path raw = t.file("IMG_1.CR3", "12345");
  auto reg = new_file_id_registry();
  auto got = photo_entry_for_path(raw, *reg);
  ASSERT_TRUE(got);
  // The entry holds canonical paths, so the expected values are made canonical too, in case the
  // temporary folder is reached through a link.
  EXPECT_EQ(got->first, fs::canonical(t.path()));
  const PhotoEntry& e = got->second;
  EXPECT_EQ(e.fileId, 1u);
  EXPECT_EQ(e.fileName, "IMG_1.CR3");
  EXPECT_EQ(e.displayPath, fs::canonical(raw).string());
  EXPECT_TRUE(e.isRaw);
  EXPECT_EQ(e.sizeBytes, 5u);
  EXPECT_FALSE(e.picked);
  struct stat st {};
  ASSERT_EQ(::stat(raw.c_str(), &st), 0);
  // The key is seconds, nanoseconds and size joined by underscores; the 5 is the length of
  // "12345".
  EXPECT_EQ(e.versionKey, std::to_string(st.st_mtim.tv_sec) + "_" + std::to_string(st.st_mtim.tv_nsec) + "_5");

  fs::path old = t.file("old.jpg", "abc");
  // This is 400 days before the epoch. Negative times are answered as 0, and the nanoseconds are
  // dropped with them, so three bytes give "0_0_3".
  struct timespec times[2] = {{-86400 * 400, 5}, {-86400 * 400, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);
  auto before = photo_entry_for_path(old, *reg);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->second.mtimeSecs, 0);
  EXPECT_EQ(before->second.versionKey, "0_0_3");
  EXPECT_FALSE(before->second.isRaw);
}

}  // namespace
}  // namespace zs

namespace zs {
namespace {

TEST(ReaderWriterLock, WritersExcludeReaders) {
  ReaderWriterLock lock;
  // Both counters are plain integers that change only together under the exclusive lock. A reader
  // that sees them differ has run in the middle of a write.
  uint64_t a = 0, b = 0;
  // Atomic because several readers may set it at once while they hold the lock only in shared
  // mode.
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 4; ++w)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::unique_lock g(lock);
        ++a;
        ++b;
      }
    });
  for (int r = 0; r < 4; ++r)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::shared_lock g(lock);
        if (a != b) torn = true;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  // Four writers with 20000 rounds each give 80000; a smaller total would mean that two writers
  // overlapped and lost an increment.
  EXPECT_EQ(a, 80000u);
  EXPECT_EQ(b, 80000u);
}

}  // namespace
}  // namespace zs
