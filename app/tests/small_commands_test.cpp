/*
 * Checks the helpers that find a shoot folder, suggest copy targets, rewrite renamed paths, save
 * the editor list, collect delete targets and number exports. The first tests pass plain path
 * strings and compare the results, mostly from tables of input and wanted output. The later ones
 * work on real files in a temporary folder, and the delete test keeps one app state across two
 * calls, since the second call must replace what the first one stored.
 */
#include "zs/app/small_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

// A folder whose name carries a workflow ending, or is a fixed name such as RAW or Selected, gives
// its parent; other folders and the root give themselves.
TEST(ShootFolder, WorkflowEndingsAndFixedNames) {
  WorkflowSuffixes defaults;
  WorkflowSuffixes picks = defaults;
  // The blanks and the capital must not matter: " Picks " still matches "Party picks". It also
  // replaces the default ending, so "Party Selected" is then an ordinary folder.
  picks.selected = " Picks ";
  struct Case {
    const char* folder;
    const WorkflowSuffixes* suffixes;
    const char* want;
  } cases[] = {
      {"/d/Shoots/Wedding/Wedding Selected", &defaults, "/d/Shoots/Wedding"},
      {"/d/Shoots/Wedding/RAW", &defaults, "/d/Shoots/Wedding"},
      {"/d/Shoots/Wedding/original", &defaults, "/d/Shoots/Wedding"},
      {"/d/Shoots/Wedding", &defaults, "/d/Shoots/Wedding"},
      {"/d/Shoots/Wedding/ Selected", &defaults, "/d/Shoots/Wedding"},  // trimmed name equals the ending
      {"/d/Shoots/Party picks", &picks, "/d/Shoots"},
      {"/d/Shoots/Party/Selected", &picks, "/d/Shoots/Party"},
      {"/d/Shoots/Party Selected", &picks, "/d/Shoots/Party Selected"},
      {"/", &defaults, "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_shoot_folder(c.folder, *c.suffixes), c.want) << c.folder;
}

TEST(CopyDestination, OriginalsFolderAndOffers) {
  AppSettings s;
  auto of = suggest_copy_destination_for("/d/Shoots/Wedding Originals", s);
  // The ending is cut from "Wedding Originals", and the suggestion is a sibling folder built from
  // the remaining name.
  EXPECT_EQ(of.shootFolderName, "Wedding");
  EXPECT_EQ(of.suggestedSelectedPath, "/d/Shoots/Wedding Selected");
  EXPECT_FALSE(of.canOfferOriginalsMove);

  auto lower = suggest_copy_destination_for("/d/Shoots/Party ORIGINALS", s);
  EXPECT_EQ(lower.shootFolderName, "Party");
  auto bare = suggest_copy_destination_for("/d/Shoots/ Originals", s);
  EXPECT_EQ(bare.shootFolderName, " Originals");  // nothing left before the ending
  auto root = suggest_copy_destination_for("/", s);
  // The root has no name of its own, so "Shoot" stands in and the suggested path becomes "/Shoot
  // Originals".
  EXPECT_EQ(root.shootFolderName, "Shoot");
  EXPECT_FALSE(root.canOfferOriginalsMove);
  EXPECT_EQ(root.suggestedOriginalsPath, "/Shoot Originals");
}

TEST(RenamePath, ExactComponents) {
  std::vector<RenamedFolder> renamed = {{{"/", "d", "A", "b"}, "/d/X/Y"}, {{"/", "d", "A"}, "/d/X"}};
  // The rule for /d/A/b has to win here; the one for /d/A would give /d/X/b/c.jpg instead.
  EXPECT_EQ(normalize_rename_path("/d/A/b/c.jpg", renamed), "/d/X/Y/c.jpg");
  EXPECT_EQ(normalize_rename_path("/d/A/z/c.jpg", renamed), "/d/X/z/c.jpg");
  EXPECT_EQ(normalize_rename_path("/d/a/b/c.jpg", renamed), "/d/a/b/c.jpg");  // case kept on POSIX
  EXPECT_EQ(normalize_rename_path("/d/A", renamed), "/d/X");
}

TEST(RenamePath, FolderRenameRulesDeepestFirst) {
  // The plan lists the folder first; its rules put the subfolder first.
  FolderRenamePlan plan{"/S/Wedding",
                        "/S/Smith Wedding",
                        {{"Wedding", "Smith Wedding", "/S/Wedding", "/S/Smith Wedding"},
                         {"wedding originals", "Smith Wedding Originals", "/S/Wedding/wedding originals",
                          "/S/Smith Wedding/Smith Wedding Originals"},
                         {"Wedding export", "Smith Wedding export", "/S/Wedding/Wedding export",
                          "/S/Smith Wedding/Smith Wedding export"}}};
  // Depth is the number of path components: the two subfolders have four and the folder itself has
  // three, so it moves from first to last.
  auto rules = folder_rename_rules(plan);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0].new_path, "/S/Smith Wedding/Smith Wedding Originals");  // stable among equal depths
  EXPECT_EQ(rules[1].new_path, "/S/Smith Wedding/Smith Wedding export");
  EXPECT_EQ(rules[2].components, (std::vector<std::string>{"/", "S", "Wedding"}));
  struct Row {
    const char* path;
    const char* want;
  } rows[] = {
      {"/S/Wedding/wedding originals/a", "/S/Smith Wedding/Smith Wedding Originals/a"},
      {"/S/Wedding/Originals/a", "/S/Smith Wedding/Originals/a"},
      {"/S/Wedding/ORIGINALS/x y", "/S/Smith Wedding/ORIGINALS/x y"},
      {"/S/Wedding", "/S/Smith Wedding"},
      {"/S/Wedding2", "/S/Wedding2"},
      {"/S/WEDDING/a", "/S/WEDDING/a"},
  };
  // Whole components are compared, so "/S/Wedding2" stays as it is. "Originals" is not in the
  // plan, so that path changes in its parent part alone.
  for (const auto& row : rows) EXPECT_EQ(normalize_rename_path(row.path, rules), row.want) << row.path;
}

TEST(EditorConfig, ReplacedAtomically) {
  test::TempDir t;
  fs::path file = t / "photo-editor-files.json";
  ASSERT_TRUE(write_editor_config(file, {"/a/b.jpg", "/c \"d\".nef"}));
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  // The text is compared byte for byte: a JSON array without blanks, with the quotes inside a name
  // escaped.
  EXPECT_EQ(ss.str(), R"(["/a/b.jpg","/c \"d\".nef"])");
  ASSERT_TRUE(write_editor_config(file, {}));
  std::ifstream again(file);
  std::stringstream s2;
  s2 << again.rdbuf();
  EXPECT_EQ(s2.str(), "[]");
  // The byte 0xFF cannot occur in UTF-8, so the path cannot be written as JSON text and the call
  // reports an error.
  auto bad = write_editor_config(file, {fs::path(std::string("/x/\xff.jpg"))});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  size_t entries = 0;
  for (auto& e : fs::directory_iterator(t.path())) (void)e, ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind
}

TEST(DeleteTargets, SnapshotHoldsIdentitiesAndIsReplaced) {
  test::TempDir t;
  fs::path raw = t.file("IMG_1.CR3"), jpg = t.file("IMG_1.JPG"), xmp = t.file("IMG_1.xmp");
  fs::path other = t.file("IMG_2.JPG");
  // Declared between the folder and the state, so on leaving the test the state is released first,
  // then the variable restored, then the folder removed.
  test::ScopedEnv root("QUILLMAR_GALLERY_WORK_ROOT", (t / "root").string());
  auto state = new_app_state(std::nullopt);
  uint64_t a = register_file_path(*state->file_ids, raw);
  uint64_t b = register_file_path(*state->file_ids, jpg);
  uint64_t c = register_file_path(*state->file_ids, other);
  // The id 77 belongs to no file and is skipped. The sidecar IMG_1.xmp was not registered, yet it
  // joins the list, and the result does not follow the order b, a.
  auto listed = expand_delete_targets(*state, {b, a, 77});
  EXPECT_EQ(listed, (std::vector<std::string>{raw.string(), jpg.string(), xmp.string()}));
  {
    const auto map = state->delete_targets->get();
    ASSERT_EQ(map.size(), 3u);
    for (const auto& p : {raw, jpg, xmp}) {
      struct stat st {};
      ASSERT_EQ(::stat(p.c_str(), &st), 0);
      // The snapshot is keyed by canonical path, which differs from p when the temporary folder is
      // reached through a symlink.
      auto it = map.find(fs::canonical(p).string());
      ASSERT_NE(it, map.end()) << p;
      EXPECT_EQ(it->second.file_index, st.st_ino);
      EXPECT_EQ(it->second, *file_volume_id(p));
    }
  }
  EXPECT_EQ(expand_delete_targets(*state, {c}), (std::vector<std::string>{other.string()}));
  const auto map = state->delete_targets->get();
  ASSERT_EQ(map.size(), 1u);
  EXPECT_TRUE(map.contains(fs::canonical(other).string()));
}

TEST(ExportSequence, ScanTable) {
  test::TempDir t;
  t.file("Wed_0007.jpg");
  t.file("Wed-0012 (2).JPG");
  t.file("Wed_abc.jpg");
  t.file("wed 0030.txt");
  t.file("wed_0040");
  fs::create_directory(t / "Wed_0099.jpg");
  fs::create_symlink(t / "Wed_0007.jpg", t / "Wed_0098.jpg");
  // The highest number found is 12, from "Wed-0012 (2).JPG", so 13 follows. The folder numbered 99
  // and the symlink numbered 98 do not count.
  EXPECT_EQ(next_export_sequence_number(t.path(), "wed", ".jpg"), 13u);
  // Leading dots and letter case of the extension are ignored, so "wed 0030.txt" matches and gives
  // 31.
  EXPECT_EQ(next_export_sequence_number(t.path(), "wed", "..TXT"), 31u);
  EXPECT_EQ(next_export_sequence_number(t.path(), "Other", "jpg"), 1u);
  EXPECT_EQ(next_export_sequence_number(t / "missing", "wed", "jpg"), 1u);
  // This is the largest 32-bit value; the next number stays there instead of wrapping round to 0.
  t.file("wed_4294967295.jpg");
  EXPECT_EQ(next_export_sequence_number(t.path(), "wed", "jpg"), 4294967295u);
}

}  // namespace
}  // namespace zs
