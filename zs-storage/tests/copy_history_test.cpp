/*
 * Checks the history of copied files: recording, lookup, removal, following moves and folder
 * renames, and the trip to and from copy-history.json. Tests that need real files, links or sizes
 * build them in a temporary folder; those that only rewrite paths use made-up ones through rec.
 * The load and save tests also pin what happens to a file that can't be read as a history: the
 * result is empty and the old bytes stay under another name.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "storage_test_util.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/win32/log.hpp"

namespace zs {
namespace {

using test::TempDir;

// Keys are set to the same text as their paths, so these records look as if each path were already
// in its normal form. Size, times and file identity keep their defaults.
CopyRecord rec(const std::string& source, const std::string& dir, const std::string& target) {
  CopyRecord r;
  r.sourcePath = r.sourceKey = source;
  r.destDir = r.destDirKey = dir;
  r.targetPath = target;
  return r;
}

TEST(CopyHistory, RecordWritesElevenKeysAndReplacesAnEarlierCopy) {
  TempDir t;
  fs::create_directories(t / "src");
  fs::create_directories(t / "dest");
  // The link gives dest a second spelling. The first copy is recorded through it and the third
  // through dest itself, yet both must count as the same source and folder, so the third replaces
  // the first and two records remain.
  fs::create_directory_symlink(t / "dest", t / "link");
  test::write_file(t / "src" / "a.nef", "raw");
  test::write_file(t / "dest" / "a.nef", "raw");
  test::write_file(t / "dest" / "b.nef", "other");
  CopyHistory h;
  ASSERT_TRUE(record_copy(h, t / "src" / "a.nef", t / "link", t / "link" / "a.nef", {t / "src" / "./a.jpg"}));
  ASSERT_TRUE(record_copy(h, t / "src" / "b.nef", t / "dest", t / "dest" / "b.nef", {}));
  ASSERT_TRUE(record_copy(h, t / "src" / "a.nef", t / "dest", t / "dest" / "a.nef", {t / "src" / "a.jpg"}));
  ASSERT_EQ(h.records.size(), 2u);
  const CopyRecord& r = h.records[1];  // the newer copy of a.nef, last
  EXPECT_EQ(r.sourcePath, (t / "src" / "a.nef").string());
  EXPECT_EQ(r.destDir, (t / "dest").string());
  EXPECT_EQ(r.targetPath, (t / "dest" / "a.nef").string());
  // The size comes from the copy on disk, which holds the three bytes "raw".
  EXPECT_EQ(r.targetSize, 3u);
  EXPECT_TRUE(r.targetMtimeNsec && r.targetVolId && r.targetFileIdx);
  EXPECT_EQ(r.aliases, std::vector<std::string>{(t / "src" / "a.jpg").string()});

  std::string text = copy_history_to_file_text(h);
  EXPECT_EQ(text.back(), '}');
  // ordered_json keeps the keys as written; the plain json type would sort them and hide a wrong
  // order.
  auto doc = nlohmann::ordered_json::parse(text);
  std::vector<std::string> keys;
  for (auto& [k, v] : doc["records"][0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"sourcePath", "sourceKey", "destDir", "destDirKey", "targetPath", "targetSize",
                                            "targetMtimeSec", "targetMtimeNsec", "targetVolId", "targetFileIdx",
                                            "aliases"}));
  EXPECT_NE(text.find("\n  \"records\": [\n    {\n      \"sourcePath\": "), std::string::npos) << text;
  EXPECT_EQ(copy_history_from_file_text(text), h);

  // A file is no copy of itself; a missing copy is an error and records nothing.
  CopyHistory before = h;
  // Source and target are one file reached by two paths. The call still succeeds, but h must stay
  // as it was.
  EXPECT_TRUE(record_copy(h, t / "dest" / "a.nef", t / "dest", t / "link" / "a.nef", {}));
  EXPECT_FALSE(record_copy(h, t / "src" / "z.nef", t / "dest", t / "dest" / "missing.nef", {}));
  EXPECT_EQ(h, before);
}

TEST(CopyHistory, FindRemoveSourcesAndForget) {
  TempDir t;
  fs::create_directories(t / "dest");
  test::write_file(t / "dest" / "a.nef", "1");
  // A folder stands where the copy should be, so this record's target exists but is no file.
  fs::create_directory(t / "dest" / "b.nef");
  CopyHistory h;
  auto a = rec("/s/a.nef", (t / "dest").string(), (t / "dest" / "a.nef").string());
  a.aliases = {"/s/a.jpg"};
  // The third record names another destDir although its target is an existing file in dest. That
  // keeps c.nef out of the sources found for dest, and lets it be the record that ends when that
  // file is deleted further down.
  h.records = {a, rec("/s/b.nef", (t / "dest").string(), (t / "dest" / "b.nef").string()),
               rec("/s/c.nef", "/elsewhere", (t / "dest" / "a.nef").string())};
  // The alias finds the record of its main source, and "dest/." has to match the folder recorded
  // as "dest".
  EXPECT_EQ(find_copy_record(h, "/s/a.jpg", t / "dest" / ".")->sourcePath, "/s/a.nef");
  EXPECT_FALSE(find_copy_record(h, "/s/a.jpg", "/elsewhere"));
  auto sources = copied_sources_in(h, t / "dest");
  EXPECT_EQ(sources, (std::unordered_set<std::string>{"/s/a.nef", "/s/a.jpg"}));  // b.nef is a folder now
  // Removing by alias drops the whole a.nef record, which leaves those of b.nef and c.nef.
  remove_copy_record(h, "/s/a.jpg", t / "dest");
  ASSERT_EQ(h.records.size(), 2u);
  forget_deleted_copies(h, {t / "dest" / "a.nef"});  // deleting the copy ends its record
  ASSERT_EQ(h.records.size(), 1u);
  // Deleting the source ends a record too, not just deleting the copy.
  forget_deleted_copies(h, {"/s/b.nef"});
  EXPECT_TRUE(h.records.empty());
}

TEST(CopyHistory, RemapFollowsMovedFiles) {
  CopyHistory h;
  auto r = rec("/s/a.nef", "/d", "/d/a.nef");
  r.aliases = {"/s/a.jpg", "/s/other"};
  h.records = {r};
  // The moves touch the source, the copy and one alias in a single call. The folder isn't listed,
  // but it follows the copy: /d/a.nef goes to /e/moved.nef, so destDir and its key become /e. The
  // alias without a move stays as it is.
  remap_copy_history(h, {{"/s/a.nef", "/s/first.nef"},
                         {"/s/./a.nef", "/s/later.nef"},  // same key: the later move wins
                         {"/d/a.nef", "/e/moved.nef"},
                         {"/s/a.jpg", "/s/b.jpg"}});
  const auto& x = h.records[0];
  EXPECT_EQ(x.sourcePath, "/s/later.nef");
  EXPECT_EQ(x.sourceKey, "/s/later.nef");
  EXPECT_EQ(x.targetPath, "/e/moved.nef");
  EXPECT_EQ(x.destDir, "/e");
  EXPECT_EQ(x.destDirKey, "/e");
  EXPECT_EQ(x.aliases, (std::vector<std::string>{"/s/b.jpg", "/s/other"}));
}

TEST(CopyHistory, RebaseMovesWholeComponentsAndTheDeepestRenameWins) {
  CopyHistory h;
  // /S/AB begins with the letters of /S/A and /S/a differs from it only in case; neither lies in
  // the renamed folder, so both must stay.
  h.records = {rec("/S/A/x.nef", "/S/AB", "/S/AB/x.nef"), rec("/S/A/Sub/y.nef", "/S/a", "/S/a/y.nef")};
  h.records[0].aliases = {"/S/A/x.jpg"};
  // /S/A/Sub/y.nef lies under both renamed folders. The deeper one must win in either order,
  // giving /T/Deep/y.nef and not /S/B/Sub/y.nef.
  for (bool reversed : {false, true}) {
    CopyHistory c = h;
    PathMoves renames = {{"/S/A", "/S/B"}, {"/S/A/Sub", "/T/Deep"}};
    if (reversed) std::swap(renames[0], renames[1]);
    rebase_copy_history(c, renames);
    EXPECT_EQ(c.records[0].sourcePath, "/S/B/x.nef");
    EXPECT_EQ(c.records[0].sourceKey, "/S/B/x.nef");
    EXPECT_EQ(c.records[0].destDir, "/S/AB");  // another folder, untouched
    EXPECT_EQ(c.records[0].aliases, std::vector<std::string>{"/S/B/x.jpg"});
    EXPECT_EQ(c.records[1].sourcePath, "/T/Deep/y.nef");
    EXPECT_EQ(c.records[1].destDir, "/S/a");  // names compare exactly here
  }
}

TEST(CopyHistory, RebaseFindsTheResolvedSpellingOfTheOldFolder) {
  TempDir t;
  fs::create_directories(t / "real" / "A");
  fs::create_directory(t / "S");
  // The record holds the real path while the rename is given through the link. Comparing text
  // alone would find no match between real/A and S/A.
  fs::create_directory_symlink(t / "real" / "A", t / "S" / "A");
  const std::string real = (t / "real" / "A").string();
  CopyHistory h;
  h.records = {rec("/src/x.nef", real, real + "/x.nef")};
  h.records[0].destDirKey = real;
  // Before the rename the old folder still resolves through the link.
  rebase_copy_history(h, {{t / "S" / "A", t / "S" / "B"}});
  EXPECT_EQ(h.records[0].targetPath, (t / "S" / "B" / "x.nef").string());
  EXPECT_EQ(h.records[0].destDirKey, (t / "S" / "B").string());
  // After the rename, the nearest existing ancestor is resolved instead.
  fs::create_directories(t / "real2" / "P");
  fs::create_directory_symlink(t / "real2", t / "L");
  h.records = {rec("/src/x.nef", (t / "real2" / "P").string(), (t / "real2" / "P" / "x.nef").string())};
  // L/P is gone by the time of the call, but L still resolves to real2, which gives real2/P, the
  // folder in the record. The new path is then spelled as the rename has it, through L.
  fs::rename(t / "real2" / "P", t / "real2" / "Q");
  rebase_copy_history(h, {{t / "L" / "P", t / "L" / "Q"}});
  EXPECT_EQ(h.records[0].targetPath, (t / "L" / "Q" / "x.nef").string());
}

TEST(CopyHistory, InvalidDocumentsLoadEmpty) {
  // The closing brace is left off so that cases can append fields before ending the record.
  const std::string ok_record =
      R"({"sourcePath":"/s","sourceKey":"/s","destDir":"/d","destDirKey":"/d","targetPath":"/d/s","targetSize":1,"targetMtimeSec":2)";
  // The flag says whether the document loads. Unknown names and null optional fields pass, but a
  // known name given twice does not, nor does targetVolId without targetFileIdx. 4294967296 is one
  // more than 32 unsigned bits can hold, and 1e3 fails because exponent forms arrive as floats.
  // One bad record or alias rejects the whole document.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"records":[)" + ok_record + "}]}", true},
      {R"({"records":[)" + ok_record + R"(,"targetMtimeNsec":null,"targetVolId":null,"targetFileIdx":null,"x":1}],"y":2})", true},
      {R"({"records":[)" + ok_record + "}]}\n\t ", true},
      {"{}", false},
      {R"({"records":{}})", false},
      {R"({"records":[{"sourcePath":"/s","sourceKey":"/s","destDir":"/d","destDirKey":"/d","targetPath":"/d/s","targetMtimeSec":2}]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetSize":1}]})", false},
      {R"({"records":[],"records":[]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetMtimeNsec":-1}]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetMtimeNsec":1.5}]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetMtimeNsec":4294967296}]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetVolId":1e3,"targetFileIdx":1}]})", false},
      {R"({"records":[)" + ok_record + R"(,"targetVolId":1}]})", false},
      {R"({"records":[)" + ok_record + R"(,"aliases":["a",1]}]})", false},
      {R"({"records":[)" + ok_record + "}]} x", false},
  };
  for (const auto& [text, valid] : cases) {
    SCOPED_TRACE(text);
    TempDir t;
    test::write_file(t / "copy-history.json", text);
    // Each valid case holds exactly one record, so a count of 1 tells a loaded document from the
    // empty result of a refused one.
    EXPECT_EQ(load_copy_history(t.path()).records.size(), valid ? 1u : 0u);
  }
  // Written out in full because ok_record already has a targetSize, and a second one would be
  // refused as a repeat before its sign mattered.
  auto neg = std::string(R"({"records":[{"sourcePath":"/s","sourceKey":"/s","destDir":"/d","destDirKey":"/d","targetPath":"/d/s","targetSize":-1,"targetMtimeSec":2}]})");
  EXPECT_FALSE(copy_history_from_file_text(neg));
}

TEST(CopyHistory, UnreadableFileIsKeptAsideAtLoadAndLogged) {
  TempDir t;
  test::write_file(t / "copy-history.json", "{\"records\": [");
  std::vector<std::string> warnings;
  set_log_sink([&](std::string_view w) { warnings.emplace_back(w); });
  EXPECT_TRUE(load_copy_history(t.path()).records.empty());
  // The sink holds a reference to the local vector, so it must be replaced before the test ends.
  set_log_sink({});
  auto names = test::list_names(t.path());
  // A single name shows that the file was moved aside, not copied.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(copy-history\.json\.invalid-[0-9]+)"))) << names[0];
  EXPECT_EQ(test::read_file(t / names[0]), "{\"records\": [");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find((t / "copy-history.json").string()), std::string::npos) << warnings[0];
  // A missing file is no problem and says nothing.
  EXPECT_TRUE(load_copy_history(t / "none").records.empty());
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(CopyHistory, SaveReplacesAtomicallyAndKeepsAnInvalidFileAside) {
  TempDir t;
  // This is well-formed JSON, but records is no array. Saving must keep such a file just as
  // loading keeps broken text.
  test::write_file(t / "copy-history.json", "{\"records\": 1}");
  CopyHistory h;
  h.records = {rec("/s/ä", "/d", "/d/ä")};
  ASSERT_TRUE(save_copy_history(h, t.path()));
  auto names = test::list_names(t.path());
  // The new file and the old one set aside; the checks on names[1] need the plain name to be
  // listed first.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(copy-history\.json\.invalid-[0-9]+)"))) << names[1];
  EXPECT_EQ(test::read_file(t / names[1]), "{\"records\": 1}");
  // The letter is written as it is in UTF-8, not as an escape.
  EXPECT_NE(test::read_file(t / "copy-history.json").find("\"/s/ä\""), std::string::npos);
  EXPECT_EQ(load_copy_history(t.path()), h);
  EXPECT_TRUE(load_copy_history(t / "none").records.empty());
  // Loading from a folder that doesn't exist must not create it.
  EXPECT_FALSE(fs::exists(t / "none"));
}

}  // namespace
}  // namespace zs
