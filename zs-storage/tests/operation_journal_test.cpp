// Operation journals: file form, writer, journal places, listing, dismissal.
#include "zs/storage/operation_journal.hpp"

#include <unistd.h>


#include <gtest/gtest.h>

#include "journal_ops_fixture.hpp"
#include "storage_test_util.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/core/rename_journal.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The folder is compiled in through ZS_STORAGE_GOLDEN_DIR. Its files are compared byte for byte,
// so a change to the writer's spacing, key order or escaping must be matched there.
const fs::path kGolden = fs::path(ZS_STORAGE_GOLDEN_DIR);

// The paths hold UTF-8 letters, a backslash, double quotes and a tab, so one comparison covers
// both raw and escaped characters. The time is fixed to keep the output the same on each run.
OperationJournal golden_journal() {
  const std::string root = "/shoots/Caf\xC3\xA9 \\ \"1\"";
  return OperationJournal{
      "folder_rename",
      "prepared",
      1700000000,
      root,
      {{root + "/Caf\xC3\xA9 Originals", root + "/.korvid-rename-0123456789abcdef0123456789abcdef",
        root + "/F\xC3\xAAte\tOriginals"},
       {root, "/shoots/.korvid-rename-fedcba9876543210fedcba9876543210", "/shoots/F\xC3\xAAte"}},
      std::nullopt};
}

// A small tree hash: sorted relative names with their contents.
std::string tree_listing(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string rel = it->path().lexically_relative(root).string();
    // Links are tested first because is_directory() follows them: a link to a folder would
    // otherwise be listed as a plain folder.
    if (it->is_symlink()) lines.push_back(rel + " -> link");
    else if (it->is_directory()) lines.push_back(rel + "/");
    else lines.push_back(rel + " = " + read_file(it->path()));
  }
  // Directory iteration order is unspecified, so two listings of an unchanged tree compare equal
  // only after sorting.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

TEST(OperationJournalFile, MatchesGoldenAndReadsBack) {
  TempDir t;
  fs::path root = t / "missing" / "root";  // the data root does not exist yet
  fs::path path = folder_rename_journal_path(root);
  // Success here means that the writer created both missing folder levels itself.
  ASSERT_TRUE(write_journal(path, golden_journal()));
  EXPECT_EQ(read_file(path), read_file(kGolden / "operation-journal.json"));
  auto back = parse_operation_journal(read_file(path));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, golden_journal());

  // Zero time, empty root, no moves and no source file: a second golden file fixes how empty
  // values are written.
  OperationJournal empty{"originals_move", "committed", 0, "", {}, std::nullopt};
  ASSERT_TRUE(write_journal(originals_move_journal_path(root), empty));
  EXPECT_EQ(read_file(originals_move_journal_path(root)),
            read_file(kGolden / "operation-journal-empty.json"));
  // Only the two journals: no temporary file stays behind.
  EXPECT_EQ(test::list_names(root),
            (std::vector<std::string>{"folder-rename-journal.json", "originals-move-journal.json"}));
}

TEST(OperationJournalFile, StoredBytesOfEscapesAndLimits) {
  // The time is 2^64-1, which a double can't hold: it would round to 18446744073709551616. The
  // exact digits below therefore show that the number stays an integer both ways.
  OperationJournal j{"originals_move", "prepared", 18446744073709551615ull, "/\x01\x7F\b\f\n\r\t\"\\",
                     {{"/a", "/t", "/\xF0\x9F\x93\xB7 [a]{b},: \\\"["}}, "/data/x.json"};
  auto text = serialize_operation_journal(j);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n  \"operation\": \"originals_move\",\n  \"state\": \"prepared\",\n"
            "  \"createdEpochSecs\": 18446744073709551615,\n"
            "  \"rootFolder\": \"/\\u0001\x7F\\b\\f\\n\\r\\t\\\"\\\\\",\n"
            "  \"moves\": [\n    {\n      \"from\": \"/a\",\n      \"temp\": \"/t\",\n"
            "      \"to\": \"/\xF0\x9F\x93\xB7 [a]{b},: \\\\\\\"[\"\n    }\n  ],\n  \"sourceFile\": \"/data/x.json\"\n}");
  auto back = parse_operation_journal(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, j);
  // 0xFF can't occur in UTF-8. The serializer reports invalid_data rather than producing text with
  // a broken string in it.
  j.moves[0].from = "/\xFF";
  auto bad = serialize_operation_journal(j);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
}

#if ZS_TEST_SEAMS
TEST(OperationJournalFile, FailedFlushKeepsPreviousJournalAndTemporaryFile) {
  TempDir t;
  fs::path path = folder_rename_journal_path(t.path());
  ASSERT_TRUE(write_journal(path, golden_journal()));
  std::string before = read_file(path);
  // The fault is set after the first journal is stored, so only the second write meets it. The
  // seams read the variable on reload(), which is why a reload follows both setenv and unsetenv;
  // without the last one the fault could reach later tests.
  setenv("ZS_FAULTS", "fsync=EIO@1", 1);
  seams::reload();
  OperationJournal next = golden_journal();
  next.state = "committed";
  auto r = write_journal(path, next);
  unsetenv("ZS_FAULTS");
  seams::reload();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, EIO);
  // The flush fails before the temporary file takes the journal's name, so the old journal keeps
  // its full contents.
  EXPECT_EQ(read_file(path), before);
  std::vector<std::string> names = test::list_names(t.path());
  // Two names are expected: the journal and the unfinished temporary file. ".json" sorts before
  // ".tmp-", which puts the temporary one at index 1.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(test::is_name_with_hex32(names[1], "folder-rename-journal.tmp-")) << names[1];
}
#endif

TEST(OperationJournalFile, ReaderRules) {
  // Keys come in another order than the writer's, one key is unknown and the time is the largest
  // uint64_t. The reader accepts all three, and also whitespace after the closing brace.
  const std::string ok =
      R"({"moves":[],"rootFolder":"/r","createdEpochSecs":18446744073709551615,"state":"s","operation":"o","extra":1})";
  auto j = parse_operation_journal(ok + " \r\n\t");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->createdEpochSecs, UINT64_MAX);
  EXPECT_FALSE(j->sourceFile);
  // An empty rootFolder is valid as long as the key is present.
  auto with_source = parse_operation_journal(
      R"({"operation":"o","state":"s","createdEpochSecs":1,"rootFolder":"","moves":[],"sourceFile":"/x"})");
  ASSERT_TRUE(with_source);
  EXPECT_EQ(with_source->sourceFile, std::optional<std::string>("/x"));
  // Refused in turn: no text, no keys, an array, text after the object, a negative time, a time
  // written as 1.0, a move without "temp", and a repeated key.
  for (const char* bad :
       {"", "{}", "[]", R"({"operation":"o","state":"s","createdEpochSecs":1,"rootFolder":"","moves":[]}x)",
        R"({"operation":"o","state":"s","createdEpochSecs":-1,"rootFolder":"","moves":[]})",
        R"({"operation":"o","state":"s","createdEpochSecs":1.0,"rootFolder":"","moves":[]})",
        R"({"operation":"o","state":"s","createdEpochSecs":1,"rootFolder":"","moves":[{"from":"a","to":"b"}]})",
        R"({"operation":"o","operation":"p","state":"s","createdEpochSecs":1,"rootFolder":"","moves":[]})"})
    EXPECT_FALSE(parse_operation_journal(bad)) << bad;
}

TEST(JournalPlaces, FixedFilesThenSortedJournalsFolder) {
  TempDir t;
  const fs::path root = t.path();
  // The three fixed paths are returned although none of the files exists and there is no Journals
  // folder. Callers must expect paths that can't be opened.
  EXPECT_EQ(journal_paths(root), (std::vector<fs::path>{root / "originals-move-journal.json",
                                                        root / "folder-rename-journal.json",
                                                        root / "rename-journal.json"}));
  fs::path j = root / "Journals";
  // A folder whose name ends in .json must be left out: the name alone is not enough.
  fs::create_directories(j / "d.json");
  for (const char* n : {"b.json", "C.json", "a.json", "x.JSON", "last-batch-rename-undo.json",
                        "LAST-BATCH-RENAME-UNDO.JSON", "y.STOPPED-1.json", "notes.txt", "z.json.tmp-1"})
    write_file(j / n, "{}");
  // The link points to a listed file, yet links inside Journals are not listed.
  fs::create_symlink(j / "a.json", j / "l.json");
  // Names sort by byte value, so "C.json" (0x43) comes before "a.json" (0x61). The extension
  // matches in either case, which keeps x.JSON, and the undo file and the ".stopped-" names are
  // dropped in either case too.
  EXPECT_EQ(journal_paths(root),
            (std::vector<fs::path>{root / "originals-move-journal.json", root / "folder-rename-journal.json",
                                   root / "rename-journal.json", j / "C.json", j / "a.json", j / "b.json",
                                   j / "x.JSON"}));
}

// The stored sourceFile names a different file on purpose. A listing has to replace it with the
// path the journal was really read from.
const char* kPrepared =
    R"({"operation":"originals_move","state":"prepared","createdEpochSecs":7,"rootFolder":"/shoot",)"
    R"("moves":[{"from":"/shoot/a.jpg","temp":"/shoot/O/.korvid-move-1","to":"/shoot/O/a.jpg"}],)"
    R"("sourceFile":"/stale/elsewhere.json"})";

TEST(InterruptedJournals, ListingOfBothKindsAndMalformedFiles) {
  TempDir t;
  const fs::path root = t.path();
  const fs::path j = root / "Journals";
  fs::create_directories(j);
  write_file(originals_move_journal_path(root), kPrepared);
  // "committed" here and "undone" in the next file are finished states, so neither journal appears
  // in the expected list.
  write_file(folder_rename_journal_path(root),
             R"({"operation":"folder_rename","state":"committed","createdEpochSecs":1,"rootFolder":"/r","moves":[]})");
  write_file(rename_journal_path(root),
             R"({"operation":"folder_rename","state":"undone","createdEpochSecs":1,"rootFolder":"/r","moves":[]})");
  // Rename journals: no operation key (undo state), full keys (read as an
  // operation journal), no rootFolder, committed.
  write_file(j / "a1.json",
             R"({"id":"u","state":"undo_planned","createdEpochSecs":4,"rootFolder":"/s",)"
             R"("moves":[{"from":"/s/a","temp":"/s/t","to":"/s/b","expectedSize":3}]})");
  // The operation key decides the kind: this one is listed as "batch_rename", while a1, in the
  // same state but without the key, becomes "batch_rename_undo".
  write_file(j / "a2.json",
             R"({"id":"r","operation":"batch_rename","state":"undo_planned","createdEpochSecs":5,)"
             R"("rootFolder":"/s","moves":[]})");
  // With no rootFolder stored, the root is taken from the first move: "/Shoot/x.cr3" gives
  // "/Shoot".
  write_file(j / "a3.json",
             R"({"id":"r","state":"phase1_done","createdEpochSecs":6,)"
             R"("moves":[{"from":"/Shoot/x.cr3","temp":"/Shoot/t","to":"/Shoot/y.cr3"}]})");
  // There is neither a rootFolder nor a move to derive one from, so the listed root is empty.
  write_file(j / "a4.json", R"({"id":"r","state":"planned","createdEpochSecs":6,"moves":[]})");
  write_file(j / "a5.json", R"({"id":"r","state":"committed","createdEpochSecs":6,"moves":[]})");
  // The last entry is 2^64, one more than uint64_t can hold. It must count as malformed and not
  // wrap to 0.
  const std::vector<std::string> malformed = {
      "", "{}", "[]",
      R"({"operation":"folder_rename","state":"prepared","createdEpochSecs":1,"rootFolder":"/r","moves":[]}x)",
      R"({"id":"r","state":"planned","createdEpochSecs":-1,"moves":[]})",
      R"({"id":"r","state":"planned","createdEpochSecs":1.5,"moves":[]})",
      R"({"id":"r","state":"planned","createdEpochSecs":18446744073709551616,"moves":[]})"};
  // The names m0 to m6 sort after a1 to a5, which keeps the malformed entries at the end of the
  // expected list.
  for (size_t i = 0; i < malformed.size(); ++i) write_file(j / ("m" + std::to_string(i) + ".json"), malformed[i]);

  auto list = list_interrupted_journals(root);
  std::vector<OperationJournal> want;
  OperationJournal prepared = *parse_operation_journal(kPrepared);
  prepared.sourceFile = originals_move_journal_path(root).string();
  want.push_back(prepared);
  want.push_back({"batch_rename_undo", "undo_planned", 4, "/s", {{"/s/a", "/s/t", "/s/b"}}, (j / "a1.json").string()});
  want.push_back({"batch_rename", "undo_planned", 5, "/s", {}, (j / "a2.json").string()});
  want.push_back({"batch_rename", "phase1_done", 6, "/Shoot", {{"/Shoot/x.cr3", "/Shoot/t", "/Shoot/y.cr3"}},
                  (j / "a3.json").string()});
  want.push_back({"batch_rename", "planned", 6, "", {}, (j / "a4.json").string()});
  // An unreadable journal is still reported, with time 0, no moves and its own path as both
  // rootFolder and sourceFile, so that it can be shown and dismissed like the others.
  for (size_t i = 0; i < malformed.size(); ++i) {
    std::string p = (j / ("m" + std::to_string(i) + ".json")).string();
    want.push_back({"malformed_journal", "malformed", 0, p, {}, p});
  }
  ASSERT_EQ(list.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(list[i], want[i]) << i;

  // The journal a running operation works on is left out.
  {
    // Listing and dismissal both have to finish while this thread holds the lock. The inner scope
    // releases it before the final check.
    JournalLock lock;
    lock.set_active_journal(originals_move_journal_path(root));
    auto during = list_interrupted_journals(root);
    // Five readable and seven malformed journals make 12 entries. Without the active one 11
    // remain, and the list now starts at a1.
    ASSERT_EQ(during.size(), want.size() - 1);
    EXPECT_EQ(during[0], want[1]);
    EXPECT_EQ(dismiss_interrupted_journals(root), want.size() - 1);
  }
  // Dismissal skipped the active journal too, so it still has its name.
  EXPECT_TRUE(fs::exists(originals_move_journal_path(root)));
}

TEST(InterruptedJournals, FixedJournalsFollowLinks) {
  TempDir t;
  const fs::path root = t / "root";
  fs::create_directories(root / "Journals");
  write_file(t / "elsewhere.json", kPrepared);
  fs::create_symlink(t / "elsewhere.json", folder_rename_journal_path(root));
  // Both links lead to the same valid journal, but only the one at a fixed path is followed. The
  // single result separates the two rules.
  fs::create_symlink(t / "elsewhere.json", root / "Journals" / "linked.json");
  auto list = list_interrupted_journals(root);
  ASSERT_EQ(list.size(), 1u);
  // The entry carries the path of the link and not of its target, so later steps act on the name
  // inside the data root.
  EXPECT_EQ(list[0].sourceFile, std::optional<std::string>(folder_rename_journal_path(root).string()));
}

TEST(InterruptedJournals, DismissalRenamesOnlyTheListedFiles) {
  TempDir t;
  const fs::path root = t / "root";
  const fs::path j = root / "Journals";
  fs::create_directories(j);
  // Nothing to dismiss gives 0, both for an empty Journals folder and for a data root that does
  // not exist.
  EXPECT_EQ(dismiss_interrupted_journals(root), 0u);
  EXPECT_EQ(dismiss_interrupted_journals(t / "no-such-root"), 0u);

  write_file(folder_rename_journal_path(root), kPrepared);
  write_file(j / "rename-1.json", R"({"id":"r","state":"planned","createdEpochSecs":6,"moves":[]})");
  write_file(j / "broken.json", "{}");
  // Finished journals and the undo file are not listed, so they must keep their names. That leaves
  // three to rename: the fixed journal, rename-1 and broken.
  write_file(j / "done.json", R"({"id":"r","state":"committed","createdEpochSecs":6,"moves":[]})");
  write_file(j / "last-batch-rename-undo.json", R"({"id":"r","state":"planned","createdEpochSecs":6,"moves":[]})");
  std::string before = tree_listing(root);

  // The new names contain the current second. Reading the clock before and after bounds the values
  // that can have been used.
  uint64_t secs0 = journal_epoch_secs_now();
  uint64_t count = dismiss_interrupted_journals(root);
  uint64_t secs1 = journal_epoch_secs_now();
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(list_interrupted_journals(root).empty());
  // Same tree but for the three names.
  std::string after = tree_listing(root);
  // Each second in that range is tried as the stamp for all three names. With s = 1700000000,
  // "Journals/broken.json = {}" becomes "Journals/broken.stopped-1700000000.json = {}".
  for (uint64_t s = secs0; s <= secs1; ++s) {
    std::string ss = std::to_string(s);
    std::string expect = before;
    auto rename = [&](const std::string& from, const std::string& to) {
      auto at = expect.find(from + " = ");
      if (at != std::string::npos) expect.replace(at, from.size(), to);
    };
    rename("folder-rename-journal.json", "folder-rename-journal.stopped-" + ss + ".json");
    rename("Journals/rename-1.json", "Journals/rename-1.stopped-" + ss + ".json");
    rename("Journals/broken.json", "Journals/broken.stopped-" + ss + ".json");
    std::vector<std::string> lines;
    // Splitting at newlines works because none of the files written here contains one. The new
    // names can change the order, so the lines are sorted again as tree_listing() does.
    std::stringstream in(expect);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (auto& l : lines) sorted += l + "\n";
    if (sorted == after) return;
  }
  // Reached only when no single second explains the tree, for example when another file was
  // renamed or contents changed.
  ADD_FAILURE() << "before:\n" << before << "after:\n" << after;
}

TEST(InterruptedJournals, ReplacesAStoppedFileOfTheSameSecond) {
  TempDir t;
  const fs::path root = t.path();
  // The stopped file must carry the same second that dismissal will use. A tick in between spoils
  // the setup, hence up to five tries.
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint64_t s = journal_epoch_secs_now();
    fs::path stopped = root / ("folder-rename-journal.stopped-" + std::to_string(s) + ".json");
    write_file(stopped, "older");
    write_file(folder_rename_journal_path(root), "{}");
    uint64_t n = dismiss_interrupted_journals(root);
    if (journal_epoch_secs_now() != s) {
      // Files of the spoiled try are cleared so that the next one starts from an empty root.
      fs::remove_all(root);
      fs::create_directories(root);
      continue;  // the second changed meanwhile; try again
    }
    EXPECT_EQ(n, 1u);
    // The new contents show that the older stopped file was replaced and that the name clash did
    // not block the dismissal.
    EXPECT_EQ(read_file(stopped), "{}");
    EXPECT_FALSE(fs::exists(folder_rename_journal_path(root)));
    return;
  }
  // A slow machine proves nothing about the rule, so the test is skipped and not failed.
  GTEST_SKIP() << "clock kept crossing second boundaries";
}

}  // namespace
}  // namespace zs
