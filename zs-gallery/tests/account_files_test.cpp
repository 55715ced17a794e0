#include "zs/gallery/account_files.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/core/base64.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;

struct AccountFiles : ::testing::Test {
  test::TempDir dir;
  void SetUp() override { use_key_of("config"); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  void use_key_of(const std::string& name) { setenv("XDG_CONFIG_HOME", (dir / name).c_str(), 1); }
};

constexpr std::string_view kDoc = R"({"access_token":"at_secret","refresh_token":"rt_secret"})";

TEST_F(AccountFiles, EnvelopeIsWrittenAtomicallyAndReadsBack) {
  fs::path target = dir / "conn" / "deeper" / "session.json";
  auto sealed = protect_account_document(kDoc);
  ASSERT_TRUE(sealed) << sealed.error().to_string();
  ASSERT_TRUE(write_account_file_atomic(target, *sealed));
  std::string stored = test::read_file(target);
  EXPECT_TRUE(stored.starts_with("ZSDPAPI1:"));
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(stored.find("secret"), std::string::npos);
  auto back = read_account_document(target);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, kDoc);
  EXPECT_FALSE(back->was_plain);

  // A second write replaces the first and leaves no temporary file.
  ASSERT_TRUE(write_account_file_atomic(target, "{}"));
  EXPECT_EQ(test::read_file(target), "{}");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Another user's key cannot open it.
  ASSERT_TRUE(write_account_file_atomic(target, *sealed));
  use_key_of("other-config");
  EXPECT_FALSE(read_account_document(target));
}

TEST_F(AccountFiles, TextFormsThatReadAndThatDoNot) {
  std::string sealed = protect_account_document(kDoc).value();
  std::string b64 = sealed.substr(9);
  struct Row {
    std::string text;
    std::optional<std::string> plain;  // expected plain text; none: the envelope's document
    bool reads;
  };
  const Row rows[] = {
      {sealed, std::nullopt, true},
      {" \r\n\t" + sealed + "\n ", std::nullopt, true},
      {"ZSDPAPI1:  " + b64 + "  ", std::nullopt, true},
      {"ZSDPAPI1:" + b64.substr(0, 10) + "\n" + b64.substr(10), std::nullopt, false},
      {"ZSDPAPI1:" + b64.substr(0, b64.size() - 4), std::nullopt, false},  // truncated: unprotect fails
      {"ZSDPAPI1:" + b64 + "=", std::nullopt, false},
      {"ZSDPAPI1:", std::nullopt, false},
      {"ZSDPAPI1:" + base64_encode("not sealed at all, plain bytes"), std::nullopt, false},
      {"\xff\xfe" + sealed, std::nullopt, false},
      {"  {\"a\":1}\n", std::string("{\"a\":1}"), true},
      {" \n ", std::string(), true},
  };
  for (const Row& r : rows) {
    auto got = open_account_text(r.text);
    ASSERT_EQ(got.has_value(), r.reads) << r.text;
    if (!got) continue;
    EXPECT_EQ(got->was_plain, r.plain.has_value()) << r.text;
    EXPECT_EQ(got->text, r.plain.value_or(std::string(kDoc))) << r.text;
  }
}

TEST_F(AccountFiles, AnUnknownConnectionFolderWritesNothingAndReadsNone) {
  fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  auto w = write_account_file_atomic("session.json", "{}");
  auto r = read_account_document("session.json");
  fs::current_path(cwd);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, GalleryErrorKind::Io);
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(write_account_file_atomic(fs::path(), "{}"));
}

}  // namespace
}  // namespace zs
