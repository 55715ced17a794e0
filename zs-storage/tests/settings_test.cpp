/*
 * Checks how settings are read from and written to `settings.json`, using real files in a
 * temporary folder for each case. A table of JSON texts is loaded and compared with the defaults
 * plus the changes each text should bring. The save tests then cover the written format,
 * normalising, and failures, after which the previous content must stand and no temporary file
 * remain. Loading leaves the disk untouched; an invalid file is set aside only when the next save
 * is about to replace it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "storage_test_util.hpp"
#include "zs/storage/settings.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::TempDir;

// `expect` changes only the fields the text should affect, so the comparison also proves that the
// other fields keep their defaults.
struct LoadCase {
  const char* name;
  std::string text;
  std::function<void(AppSettings&)> expect;  // applied to the defaults
};

TEST(Settings, FileReadingRules) {
  // Used where the result must equal the defaults. Many such texts also carry a valid
  // "theme":"light", which would show if only the faulty part were dropped; the whole file has to
  // be rejected.
  auto none = [](AppSettings&) {};
  // Out-of-range numbers are clamped, so width 100 becomes 170 and thumbnail size 400 becomes 360,
  // while a wrong type or unknown enum name rejects the file. A repeated known field also rejects
  // it, but a repeated map key keeps the later value and repeated unknown keys are skipped. Arrays
  // fill fields by position: in [null,300] the second element is the sidebar width and the missing
  // tail keeps defaults.
  const std::vector<LoadCase> cases = {
      {"empty object", "{}", none},
      {"theme only", R"({"theme":"light"})", [](AppSettings& s) { s.theme = "light"; }},
      {"integer float", R"({"sidebarWidth":300})", [](AppSettings& s) { s.sidebarWidth = 300.0; }},
      {"clamped low", R"({"sidebarWidth":100,"thumbnailSize":20})",
       [](AppSettings& s) { s.sidebarWidth = 170; s.thumbnailSize = 48; }},
      {"clamped high", R"({"sidebarWidth":1000,"thumbnailSize":400})",
       [](AppSettings& s) { s.sidebarWidth = 560; s.thumbnailSize = 360; }},
      {"theme repeated", R"({"theme":"light","theme":"system"})", none},
      {"map key repeated keeps later", R"({"copyDestinationsByFolder":{"/a":"1","/a":"2"}})",
       [](AppSettings& s) { s.copyDestinationsByFolder["/a"] = "2"; }},
      {"unknown sort order", R"({"theme":"light","photoSortOrder":"size"})", none},
      {"sort order as unit object", R"({"photoSortOrder":{"dateTaken":null}})",
       [](AppSettings& s) { s.photoSortOrder = SortOrder::dateTaken; }},
      {"zoom object with value", R"({"theme":"light","photoZoomMode":{"pct50":1}})", none},
      {"zoom object two keys", R"({"theme":"light","photoZoomMode":{"pct50":null,"auto":null}})", none},
      {"sort order wrong case", R"({"theme":"light","photoSortOrder":"Name"})", none},
      {"array form tail defaults", "[null,300]", [](AppSettings& s) { s.sidebarWidth = 300.0; }},
      {"array form too long", "[null,300,180,true,\"name\",false,\"auto\",[],false,null,{},true,\"ask\",[],{},true,true,\"dark\",1]",
       none},
      {"null where not optional", R"({"theme":"light","sidebarWidth":null})", none},
      {"null optional", R"({"lastBrowseFolder":null,"copyDestination":"/c"})",
       [](AppSettings& s) { s.copyDestination = "/c"; }},
      {"trailing text", "{\"theme\":\"light\"} x", none},
      {"trailing line feed", "{\"theme\":\"light\"}\n", [](AppSettings& s) { s.theme = "light"; }},
      {"leading white space", " \t\r\n{\"theme\":\"light\"}", [](AppSettings& s) { s.theme = "light"; }},
      {"unknown keys skipped", R"({"zzz":[1,{"a":2}],"workflowSuffixes":{"selected":"Picks","q":1,"q":2}})",
       [](AppSettings& s) { s.workflowSuffixes.selected = "Picks"; }},
      {"suffix repeated", R"({"theme":"light","workflowSuffixes":{"export":"X","export":"Y"}})", none},
      {"suffixes array form", R"({"workflowSuffixes":["A"]})", [](AppSettings& s) { s.workflowSuffixes.originals = "A"; }},
      {"suffixes five elements", R"({"theme":"light","workflowSuffixes":["A","B","C","D","E"]})", none},
      {"suffix wrong type", R"({"theme":"light","workflowSuffixes":"x"})", none},
      {"list with a number", R"({"theme":"light","favoriteFolders":["a",1]})", none},
      {"boolean as integer", R"({"theme":"light","welcomeCompleted":1})", none},
      {"map with a number", R"({"theme":"light","copyDestinationsByFolder":{"a":1}})", none},
      {"capital theme normalised", R"({"theme":"Dark","originalsAutoMode":"KEEP"})", none},
      {"empty auto mode", R"({"originalsAutoMode":"","theme":"system"})", [](AppSettings& s) { s.theme = "system"; }},
      {"keep mode", R"({"originalsAutoMode":"keep"})", [](AppSettings& s) { s.originalsAutoMode = "keep"; }},
      {"not an object", R"("x")", none},
      {"invalid utf-8", "{\"theme\":\"light\",\"lastBrowseFolder\":\"\xff\"}", none},
      {"too deep", std::string(200, '[') + std::string(200, ']'), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so the listing below sees only what this load did.
    TempDir dir;
    test::write_file(dir / "settings.json", c.text);
    AppSettings expected = default_settings();
    c.expect(expected);
    EXPECT_EQ(load_settings(dir.path()), expected);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"settings.json"});  // loading never writes
  }
}

TEST(Settings, MissingFileGivesDefaultsAndCreatesNothing) {
  TempDir dir;
  // The root itself is missing here, not just the file, and loading must not create it.
  EXPECT_EQ(load_settings(dir / "root"), default_settings());
  EXPECT_FALSE(fs::exists(dir / "root"));
}

TEST(Settings, SaveWritesWholeFloatsAndDropsUnknownKeys) {
  TempDir dir;
  // The width is stored as an integer, and unknown keys appear both at the top level and in a
  // nested object.
  test::write_file(dir / "settings.json", R"({"sidebarWidth":300,"zzz":1,"workflowSuffixes":{"q":1}})");
  auto loaded = load_settings(dir.path());
  ASSERT_TRUE(save_settings_file(loaded, dir.path()));
  std::string text = test::read_file(dir / "settings.json");
  // The integer 300 comes back as 300.0. The pattern also fixes the space after the colon and one
  // key per line.
  EXPECT_NE(text.find("\"sidebarWidth\": 300.0,\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("zzz"), std::string::npos);
  EXPECT_EQ(text.find("\"q\""), std::string::npos);
  // The text ends at the closing brace, without a final line feed.
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(load_settings(dir.path()), loaded);
  EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(Settings, SaveCreatesRootAndNormalisesACopy) {
  TempDir dir;
  AppSettings s;
  // Both values need normalising: size 1 is raised to the minimum of 48, and "Light" is not
  // lowered to "light" but falls back to the default "dark".
  s.thumbnailSize = 1;
  s.theme = "Light";
  ASSERT_TRUE(save_settings_file(s, dir / "a" / "b"));
  EXPECT_EQ(s.thumbnailSize, 1);  // argument left unchanged
  auto back = load_settings(dir / "a" / "b");
  EXPECT_EQ(back.thumbnailSize, 48);
  EXPECT_EQ(back.theme, "dark");
}

TEST(Settings, ReplaceOntoFolderFailsAndRemovesTemporary) {
  TempDir dir;
  // A folder in the file's place lets the temporary file be written but makes the final
  // replacement fail, so the clean-up after a late error is exercised.
  fs::create_directory(dir / "settings.json");
  auto r = save_settings_file(default_settings(), dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Is a directory");
  EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"settings.json"});
}

#if ZS_TEST_SEAMS
TEST(Settings, FailedSaveOnAFullDiskLeavesNoTemporary) {
  // Two points of failure: while the data is written, and at the first flush to disk afterwards.
  for (const char* fault : {"write=ENOSPC", "fsync=ENOSPC@1"}) {
    SCOPED_TRACE(fault);
    TempDir dir;
    // Saved before the faults are set, so there is an earlier file whose bytes must survive.
    ASSERT_TRUE(save_settings_file(default_settings(), dir.path()));
    std::string before = test::read_file(dir / "settings.json");
    setenv("ZS_FAULTS", fault, 1);
    seams::reload();
    AppSettings changed = default_settings();
    changed.theme = "light";
    auto r = save_settings_file(changed, dir.path());
    // Faults are cleared before the first assertion, because a failed ASSERT leaves the test at
    // once and would pass them on to later tests.
    unsetenv("ZS_FAULTS");
    seams::reload();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, ENOSPC);
    EXPECT_EQ(test::list_names(dir.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(test::read_file(dir / "settings.json"), before);
  }
}
#endif

TEST(Settings, InvalidFileIsKeptAsideBeforeTheFirstSave) {
  TempDir dir;
  // A repeated field makes the whole file invalid, although it is well-formed JSON.
  const std::string bad = "{\"theme\":\"light\",\"theme\":\"dark\"}";
  test::write_file(dir / "settings.json", bad);
  // Loading only falls back to the defaults; the invalid file stays in place until the save below.
  EXPECT_EQ(load_settings(dir.path()), default_settings());
  ASSERT_TRUE(save_settings_file(default_settings(), dir.path()));
  auto names = test::list_names(dir.path());
  // Stops here on a wrong count, since names[1] is read next.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "settings.json");
  EXPECT_TRUE(std::regex_match(names[1], std::regex(R"(settings\.json\.invalid-[0-9]+)"))) << names[1];
  // The user's text is kept byte for byte under the new name.
  EXPECT_EQ(test::read_file(dir / names[1]), bad);
  // A valid file is replaced in place at the next save.
  ASSERT_TRUE(save_settings_file(default_settings(), dir.path()));
  // Still two files: the one just replaced was valid, so no second copy was set aside.
  EXPECT_EQ(test::list_names(dir.path()).size(), 2u);
}

}  // namespace
}  // namespace zs
