#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "test_dir.hpp"
#include "zs/win32/seams.hpp"

using namespace zs::seams;
using zs::test::TempDir;
using zs::test::write_file;

TEST(Seams, ParsesFaultGrammar) {
  auto r = parse_faults("read_exact_at=EIO@2,renameat2=EINVAL,x=exit@3,y=13");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].err, EIO);
  EXPECT_EQ((*r)[0].nth, 2u);
  EXPECT_EQ((*r)[1].err, EINVAL);
  EXPECT_EQ((*r)[1].nth, 0u);
  EXPECT_TRUE((*r)[2].exit);
  EXPECT_EQ((*r)[2].nth, 3u);
  EXPECT_EQ((*r)[3].err, 13);
}

TEST(Seams, ParsesWaitActions) {
  auto r = parse_faults("a=wait:/tmp/go,b=wait:/tmp/go@2,c=wait:/tmp/x@y,d=wait:/tmp/z@3@4");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->size(), 4u);
  EXPECT_EQ((*r)[0].wait_file, "/tmp/go");
  EXPECT_EQ((*r)[0].nth, 0u);
  EXPECT_EQ((*r)[1].wait_file, "/tmp/go");
  EXPECT_EQ((*r)[1].nth, 2u);
  EXPECT_EQ((*r)[2].wait_file, "/tmp/x@y");  // no count: '@' is part of the name
  EXPECT_EQ((*r)[3].wait_file, "/tmp/z@3");
  EXPECT_EQ((*r)[3].nth, 4u);
  EXPECT_EQ((*r)[0].err, 0);
  EXPECT_FALSE((*r)[0].exit);
}

TEST(Seams, RefusesMalformedEntries) {
  for (const char* bad : {"p", "=EIO", "p=EWHAT", "p=EIO@0", "p=EIO@x", "p=EIO,", "p=-3", "p=wait:", "p=wait:@2",
                          "p=wait:/f@0"})
    EXPECT_FALSE(parse_faults(bad)) << bad;
  EXPECT_FALSE(parse_settings("novalue"));
  EXPECT_FALSE(parse_settings("a=1,,b=2"));
}

#if ZS_TEST_SEAMS
TEST(Seams, NthHitAndEveryHit) {
  setenv("ZS_FAULTS", "p=EIO@2,q=EIO", 1);
  reload();
  EXPECT_EQ(fault("p"), 0);
  EXPECT_EQ(fault("p"), EIO);
  EXPECT_EQ(fault("p"), 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fault("q"), EIO);
  EXPECT_EQ(fault("other"), 0);
  unsetenv("ZS_FAULTS");
  reload();
}

TEST(Seams, ReadsOverrides) {
  setenv("ZS_TEST_SET", "fat=1,cores=3", 1);
  reload();
  EXPECT_EQ(test_int("fat"), 1);
  EXPECT_EQ(test_int("cores"), 3);
  EXPECT_FALSE(test_value("phys_mem"));
  unsetenv("ZS_TEST_SET");
  reload();
}

TEST(Seams, WaitBlocksOnlyItsOwnHit) {
  TempDir dir;
  std::string go = (dir / "go").string();
  std::string rules = "p=wait:" + go + "@2,q=EIO";
  setenv("ZS_FAULTS", rules.c_str(), 1);
  reload();
  EXPECT_EQ(fault("p"), 0);  // the first hit does not wait
  std::atomic<bool> passed{false};
  std::thread second([&] {
    EXPECT_EQ(fault("p"), 0);
    passed = true;
  });
  // While the second hit waits, other points (and their counters) keep answering.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fault("q"), EIO);
  EXPECT_FALSE(passed.load());
  write_file(dir / "go", "");
  second.join();
  EXPECT_TRUE(passed.load());
  EXPECT_EQ(fault("p"), 0);
  unsetenv("ZS_FAULTS");
  reload();
}

TEST(Seams, NamedHitFaultsOnlyAtItsFile) {
  setenv("ZS_TEST_SET", "trash_move_fault_name=b.jpg,trash_move_delay_ms=1,trash_move_delay_name=a.jpg", 1);
  reload();
  EXPECT_NO_THROW(named_hit("trash_move", "a.jpg"));
  EXPECT_NO_THROW(named_hit("other", "b.jpg"));
  try {
    named_hit("trash_move", "b.jpg");
    ADD_FAILURE() << "no fault";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "trash_move fault (test)");
  }
  unsetenv("ZS_TEST_SET");
  reload();
}

TEST(SeamsDeathTest, ExitAtNthHit) {
  EXPECT_EXIT(
      {
        setenv("ZS_FAULTS", "p=exit@3", 1);
        reload();
        fault("p");
        fault("p");
        fault("p");
        _exit(0);
      },
      testing::ExitedWithCode(86), "");
}

TEST(SeamsDeathTest, MalformedVariableStopsTheProcess) {
  EXPECT_EXIT(
      {
        setenv("ZS_FAULTS", "broken", 1);
        reload();
        _exit(0);
      },
      testing::ExitedWithCode(97), "malformed");
}
#endif
