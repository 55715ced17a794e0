#include <gtest/gtest.h>
#include <stdlib.h>

#include "zs/win32/seams.hpp"

using namespace zs::seams;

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

TEST(Seams, RefusesMalformedEntries) {
  for (const char* bad : {"p", "=EIO", "p=EWHAT", "p=EIO@0", "p=EIO@x", "p=EIO,", "p=-3"})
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
