/*
 * Checks that both base64 alphabets encode known bytes to exact text and decode it back, and that
 * each decoder refuses text that its own encoder would not give.
 */
#include "zs/core/base64.hpp"

#include <gtest/gtest.h>

namespace zs {
namespace {

TEST(Base64, RoundTripsTheRfcVectorsInBothAlphabets) {
  struct Row { const char* bytes; const char* standard; const char* url; };
  const Row rows[] = {{"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
                      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xfb\xff\xfe", "+//+", "-__-"}};
  for (const Row& r : rows) {
    EXPECT_EQ(base64_encode(r.bytes), r.standard);
    EXPECT_EQ(base64url_encode(r.bytes), r.url);
    EXPECT_EQ(base64_decode(r.standard), r.bytes) << r.standard;
    EXPECT_EQ(base64url_decode(r.url), r.bytes) << r.url;
  }
}

TEST(Base64, RefusesWhatIsNotCanonical) {
  // Zh== has the length and padding of Zg==, but h is 33 where g is 32, so a low bit that belongs
  // to no byte is set.
  for (const char* bad : {"Zg", "Zg=", "Zg===", "Zh==", "Zm9=", "Z===", "Zm 9v", "Zm9v\n", " Zm9v", "Zm=v", "-__-",
                          "Zm9vYg==Zg=="})
    EXPECT_FALSE(base64_decode(bad)) << bad;
  for (const char* bad : {"Zg==", "Zh", "Z", "+//+", "Zm9v "}) EXPECT_FALSE(base64url_decode(bad)) << bad;
}

}  // namespace
}  // namespace zs
