/*
 * These tests drive the account files on a real temporary folder: protected documents, stored
 * sessions, remembered passwords, folder mappings, and the generator of gallery passwords.
 * Protection depends on the folder named by XDG_CONFIG_HOME, so the fixture sets that variable
 * before each test and a test switches it midway to play a different user. Most cases write a
 * file, read it back through the library, and then look at the raw bytes on disk. That last step
 * shows that secrets are not readable and that plain files were turned into envelopes. The
 * connection fixture builds on the first one and adds a connection whose folder does not exist
 * until something is written.
 */
#include "zs/gallery/account_files.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/core/base64.hpp"
#include "zs/gallery/http_client.hpp"

#include <regex>
#include <set>

namespace zs {
namespace {

namespace fs = std::filesystem;

// The variable is process-wide, so TearDown must clear it or a later test would inherit a path
// inside a deleted temporary folder. The derived fixture overrides SetUp only and relies on this
// TearDown.
struct AccountFiles : ::testing::Test {
  test::TempDir dir;
  void SetUp() override { use_key_of("config"); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  // The named folder need not exist beforehand; a different name under the same temporary folder
  // is enough to get a different key.
  void use_key_of(const std::string& name) { setenv("XDG_CONFIG_HOME", (dir / name).c_str(), 1); }
};

// Both tokens contain the word "secret", so one search of the stored text shows whether either of
// them leaked.
constexpr std::string_view kDoc = R"({"access_token":"at_secret","refresh_token":"rt_secret"})";

TEST_F(AccountFiles, EnvelopeIsWrittenAtomicallyAndReadsBack) {
  // Neither parent folder exists yet, so the first write also has to create two levels of folders.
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
  // Counting every entry of the folder, whatever its name, catches a leftover temporary file
  // without knowing how such files are named. Only session.json may remain.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);

  // Another user's key cannot open it.
  ASSERT_TRUE(write_account_file_atomic(target, *sealed));
  // The file again holds the envelope that opened above, so the changed config folder is the only
  // reason for this read to fail.
  use_key_of("other-config");
  EXPECT_FALSE(read_account_document(target));
}

TEST_F(AccountFiles, TextFormsThatReadAndThatDoNot) {
  std::string sealed = protect_account_document(kDoc).value();
  // The prefix "ZSDPAPI1:" is nine characters long, so what follows offset 9 is the bare base64
  // text, which the rows below reassemble in altered forms.
  std::string b64 = sealed.substr(9);
  struct Row {
    std::string text;
    std::optional<std::string> plain;  // expected plain text; none: the envelope's document
    bool reads;
  };
  // White space is accepted around the whole text and around the base64, but not inside it: a line
  // break after ten characters is refused. Text with the prefix must open as an envelope and does
  // not fall back to plain text. Text without it is returned trimmed and marked plain, so " \n "
  // reads as an empty string rather than an error. Leading bytes FF FE are refused even before a
  // good envelope.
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
    // Refused rows hold no value, so looking at their fields would be undefined behaviour.
    if (!got) continue;
    EXPECT_EQ(got->was_plain, r.plain.has_value()) << r.text;
    EXPECT_EQ(got->text, r.plain.value_or(std::string(kDoc))) << r.text;
  }
}

TEST_F(AccountFiles, AnUnknownConnectionFolderWritesNothingAndReadsNone) {
  fs::path cwd = fs::current_path();
  // A bare file name has no folder part. Moving into the empty temporary folder means that a write
  // falling back to the working directory would show up there.
  fs::current_path(dir.path());
  auto w = write_account_file_atomic("session.json", "{}");
  auto r = read_account_document("session.json");
  // The working directory is restored before the first assertion, because a failing ASSERT leaves
  // the function at once and would strand later tests in a deleted folder.
  fs::current_path(cwd);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, GalleryErrorKind::Io);
  EXPECT_FALSE(r);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_FALSE(write_account_file_atomic(fs::path(), "{}"));
}


TEST_F(AccountFiles, SessionRecordsReadWithDefaultsAndPlainOnesBecomeEnvelopes) {
  fs::path path = dir / "conn" / "session.json";
  StoredSession s{"at_x", "rt_x", 1700000000, "profile", false, "zs_0123", 1699999000};
  ASSERT_TRUE(save_stored_session(path, s));
  std::string stored = test::read_file(path);
  EXPECT_TRUE(stored.starts_with("ZSDPAPI1:"));
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_EQ(stored.find("at_x"), std::string::npos);
  EXPECT_EQ(load_stored_session(path), s);
  EXPECT_EQ(stored_session_json(s).value(),
            R"({"access_token":"at_x","refresh_token":"rt_x","expires_at_unix":1700000000,"scope":"profile",)"
            R"("is_device":false,"refresh_request_id":"zs_0123","updated_at_unix":1699999000})");

  struct Row {
    const char* text;
    bool reads;
  };
  // Unknown keys are tolerated, but a repeated key is refused. The expiry must be written as an
  // integer: 5 reads, while 5.0 and 1e3 are refused although their values are whole. Leaving the
  // expiry out is refused too, so it has no default.
  const Row rows[] = {
      {R"({"access_token":"a","refresh_token":"r","expires_at_unix":5,"scope":"s"})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_at_unix":5,"scope":"s","extra":[1]})", true},
      {R"({"access_token":"a","refresh_token":"r","expires_at_unix":5,"scope":"s","scope":"t"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at_unix":5.0,"scope":"s"})", false},
      {R"({"access_token":"a","refresh_token":"r","expires_at_unix":1e3,"scope":"s"})", false},
      {R"({"access_token":"a","refresh_token":"r","scope":"s"})", false},
      {"", false},
      {" \n\t", false},
      {"ZSDPAPI1:", false},
      {"garbage", false},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(write_account_file_atomic(path, r.text));
    auto got = load_stored_session(path);
    EXPECT_EQ(got.has_value(), r.reads) << r.text;
    if (!got) continue;
    // The accepted rows name only the four required fields, so the other three must come back as
    // false, absent and 0.
    EXPECT_FALSE(got->is_device);
    EXPECT_FALSE(got->refresh_request_id);
    EXPECT_EQ(got->updated_at_unix, 0);
    EXPECT_TRUE(test::read_file(path).starts_with("ZSDPAPI1:")) << r.text;  // rewritten protected
    // This second load goes through the envelope written by the first, which shows that the
    // rewrite kept the session unchanged.
    EXPECT_EQ(load_stored_session(path), got);
  }

  // Asked to report the plain form instead, the reader leaves the file alone.
  ASSERT_TRUE(write_account_file_atomic(path, rows[0].text));
  // Passing the pointer turns off the rewrite seen in the loop above. The caller learns of the
  // plain form and the file keeps its exact bytes.
  bool plain = false;
  ASSERT_TRUE(load_stored_session(path, &plain));
  EXPECT_TRUE(plain);
  EXPECT_EQ(test::read_file(path), rows[0].text);

  // Another user's key reads none.
  ASSERT_TRUE(save_stored_session(path, s));
  use_key_of("other-config");
  EXPECT_FALSE(load_stored_session(path));
}

struct AccountConnection : AccountFiles {
  GalleryConnection conn;
  void SetUp() override {
    AccountFiles::SetUp();
    conn.folder = dir / "conn";
  }
};

TEST_F(AccountConnection, PasswordsAreRememberedOnceAndAnUnreadableFileIsKeptAside) {
  fs::path path = conn.folder / "gallery-passwords.json";
  ASSERT_TRUE(write_account_file_atomic(path, "{}"));
  // Reading is enough to convert the file: the plain "{}" gives an empty map and is replaced by an
  // envelope.
  EXPECT_EQ(read_gallery_passwords_file(path), GalleryPasswords{});
  EXPECT_TRUE(test::read_file(path).starts_with("ZSDPAPI1:"));

  ASSERT_TRUE(remember_gallery_password(conn, "g1", "d1", "AAAA-2222"));
  // The second call for g1 replaces the whole entry, not just the password: passing no draft id
  // clears the earlier "d1". Three calls therefore leave two entries.
  ASSERT_TRUE(remember_gallery_password(conn, "g1", std::nullopt, "BBBB-3333"));
  ASSERT_TRUE(remember_gallery_password(conn, "g2", std::nullopt, "CCCC-4444"));
  auto m = read_gallery_passwords_file(path).value();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m["g1"].password, "BBBB-3333");
  EXPECT_FALSE(m["g1"].client_draft_id);
  EXPECT_EQ(saved_gallery_password(conn, "g1"), "BBBB-3333");
  EXPECT_FALSE(saved_gallery_password(conn, "g3"));
  EXPECT_EQ(gallery_passwords_map(conn), (std::map<std::string, std::string>{{"g1", "BBBB-3333"}, {"g2", "CCCC-4444"}}));
  EXPECT_EQ(test::read_file(path).find("BBBB"), std::string::npos);

  ASSERT_TRUE(write_account_file_atomic(path, "garbage"));
  // Remembering still succeeds over an unreadable file. The old bytes move to a sibling with an
  // ".invalid-" suffix and a new map starts with g9 alone, so the earlier entries are not merged
  // in.
  ASSERT_TRUE(remember_gallery_password(conn, "g9", std::nullopt, "DDDD-5555"));
  EXPECT_EQ(gallery_passwords_map(conn), (std::map<std::string, std::string>{{"g9", "DDDD-5555"}}));
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(conn.folder))
    if (e.path().filename().string().starts_with("gallery-passwords.json.invalid-")) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), "garbage");
    }
  EXPECT_EQ(aside, 1u);
}

TEST_F(AccountConnection, FolderMappingsReadBothSpellingsAndAreWrittenCamelCasePretty) {
  fs::path path = conn.folder / "folder-galleries.json";
  fs::create_directories(conn.folder);
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // lookup reads it.
  std::ofstream(path) << R"({"/S/a":{"folder_key":"/S/a","gallery_id":"g1","gallery_title":"A","updated_at_unix":7}})";
  auto got = gallery_get_folder_mapping(conn, "/S/a");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->galleryId, "g1");
  EXPECT_FALSE(got->shareUrl);
  EXPECT_EQ(got->updatedAtUnix, 7);
  EXPECT_FALSE(gallery_get_folder_mapping(conn, "/S/A"));  // another folder
  EXPECT_FALSE(gallery_get_folder_mapping(conn, "/S/b"));

  // "/S/A" and "/S/a" differ only in case and must stay separate records. Saving one rewrites the
  // whole file, which is how the older snake_case record also comes out in camelCase.
  ASSERT_TRUE(save_folder_mapping(conn, "/S/A", "g2", "B", "https://x/s"));
  std::string text = test::read_file(path);
  EXPECT_EQ(text.back(), '}');
  EXPECT_NE(text.find("\n  \"/S/A\": {\n    \"folderKey\": \"/S/A\",\n    \"galleryId\": \"g2\""), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"shareUrl\": null"), std::string::npos) << text;  // the old record, written back
  EXPECT_EQ(text.find("gallery_id"), std::string::npos);
  EXPECT_EQ(gallery_get_folder_mapping(conn, "/S/a")->galleryTitle, "A");
  EXPECT_EQ(gallery_get_folder_mapping(conn, "/S/A")->shareUrl, "https://x/s");

  // One record gives the gallery id in both spellings. It is refused although the two values
  // agree, because they count as the same field given twice.
  std::ofstream(path) << R"({"/S/a":{"folderKey":"/S/a","gallery_id":"g1","galleryId":"g1","galleryTitle":"A","updatedAtUnix":7}})";
  EXPECT_FALSE(gallery_get_folder_mapping(conn, "/S/a"));
}

TEST(GalleryPassword, ShapeAndAlphabet) {
  const std::regex shape("^[2-9A-HJKMNP-Z]{4}-[2-9A-HJKMNP-Z]{4}$");
  std::set<char> seen;
  for (int i = 0; i < 2000; ++i) {
    std::string p = gallery_generate_password();
    ASSERT_TRUE(std::regex_match(p, shape)) << p;
    for (char c : p) seen.insert(c);
  }
  seen.erase('-');
  // The pattern allows 8 digits, 8 letters from A to H, then J, K, M and N, and 11 from P to Z: 31
  // in all. With 2000 passwords of 8 characters there are 16000 draws, so an even choice
  // practically cannot miss one.
  EXPECT_EQ(seen.size(), 31u);
}

}  // namespace
}  // namespace zs
