// The batch-rename journal: file form, writer, token, recovery and lock.
#include "zs/core/rename_journal.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "zs/core/atomic_write.hpp"

#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// Gives each test an empty temporary folder. Most tests lay out files as an interrupted rename
// would leave them, write a matching journal, run the recovery and look at what is on disk.
class RenameJournalFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zs-core-rnj-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    unsetenv("ZS_FAULTS");
    seams::reload();
    fs::remove_all(dir_);
  }
  // Creates parent folders as needed. The stream is a temporary that closes at the end of its
  // statement, so the bytes are written before the path is returned.
  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// "<digits>-<digits>-..." split at '-'; empty when a part is not all digits.
std::vector<std::string> digit_parts(std::string_view s) {
  // Starts with one empty part, so an empty text fails the last check like any other empty part:
  // "12-3" gives {"12", "3"}, while "1--2" and "" give nothing.
  std::vector<std::string> parts(1);
  for (char c : s) {
    if (c == '-') parts.emplace_back();
    else if (c >= '0' && c <= '9') parts.back().push_back(c);
    else return {};
  }
  for (const auto& p : parts)
    if (p.empty()) return {};
  return parts;
}

std::string nested(int depth) {
  // depth counts the journal object itself.
  std::string inner = "0";
  // Runs depth - 1 times, because the object is the first level: depth 3 gives "[[0]]" inside the
  // object.
  for (int i = 1; i < depth; ++i) inner = "[" + inner + "]";
  return R"({"id":"j","state":"committed","createdEpochSecs":1,"moves":[],"x":)" + inner + "}";
}

// 128 levels are the most that parse. The nesting sits under a key the journal does not use, so
// unknown keys are accepted but still count towards the limit.
TEST(RenameJournalFormat, ParseNestingAndDefaults) {
  EXPECT_TRUE(parse_rename_journal(nested(128)));
  auto deep = parse_rename_journal(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().find("recursion limit"), std::string::npos) << deep.error();

  // The keys may come in another order, and a journal without operation and rootFolder gets
  // defaults for them.
  auto j = parse_rename_journal(R"({"moves":[],"createdEpochSecs":3,"state":"planned","id":"r"})");
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(j->operation, default_journal_operation());
  EXPECT_EQ(j->operation, "batch_rename");
  EXPECT_EQ(j->rootFolder, "");
  // In turn: a negative time, a fraction, 2^64 as the first value too large for 64 bits, a
  // repeated key, a move without "temp", and text after the object. Each must fail as a whole
  // rather than yield a partly filled journal.
  for (const char* bad : {R"({"id":"j","state":"s","createdEpochSecs":-1,"moves":[]})",
                          R"({"id":"j","state":"s","createdEpochSecs":1.5,"moves":[]})",
                          R"({"id":"j","state":"s","createdEpochSecs":18446744073709551616,"moves":[]})",
                          R"({"id":"j","id":"k","state":"s","createdEpochSecs":1,"moves":[]})",
                          R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[{"from":"a","to":"b"}]})",
                          R"({"id":"j","state":"s","createdEpochSecs":1,"moves":[]} x)"})
    EXPECT_FALSE(parse_rename_journal(bad)) << bad;
}

// The stored bytes of every kind of value a journal holds: older journals
// must keep reading and new ones keep this layout.
TEST(RenameJournalFormat, StoredBytes) {
  BatchRenameJournal j{"r\"1\\", "batch_rename", "planned", 18446744073709551615ull,
                       "/Caf\xC3\xA9/\x01\x1F\x7F\b\f\n\r\t/\xF0\x9F\x93\xB7", {}};
  EXPECT_EQ(*serialize_rename_journal(j),
            "{\n  \"id\": \"r\\\"1\\\\\",\n  \"operation\": \"batch_rename\",\n  \"state\": \"planned\",\n"
            "  \"createdEpochSecs\": 18446744073709551615,\n"
            "  \"rootFolder\": \"/Caf\xC3\xA9/\\u0001\\u001f\x7F\\b\\f\\n\\r\\t/\xF0\x9F\x93\xB7\",\n"
            "  \"moves\": []\n}");
  // The smallest 64-bit value is written as a subtraction because its digits alone do not fit a
  // signed literal. The missing volume is stored as null and the file index as 0, so the two stay
  // distinct.
  j.moves.push_back({"a", "b", "c", 0, -9223372036854775807ll - 1, 4294967295u, std::nullopt, 0});
  EXPECT_EQ(*serialize_rename_journal(j),
            "{\n  \"id\": \"r\\\"1\\\\\",\n  \"operation\": \"batch_rename\",\n  \"state\": \"planned\",\n"
            "  \"createdEpochSecs\": 18446744073709551615,\n"
            "  \"rootFolder\": \"/Caf\xC3\xA9/\\u0001\\u001f\x7F\\b\\f\\n\\r\\t/\xF0\x9F\x93\xB7\",\n"
            "  \"moves\": [\n    {\n      \"from\": \"a\",\n      \"temp\": \"b\",\n      \"to\": \"c\",\n"
            "      \"expectedSize\": 0,\n      \"expectedMtimeSec\": -9223372036854775808,\n"
            "      \"expectedMtimeNsec\": 4294967295,\n      \"expectedVolId\": null,\n"
            "      \"expectedFileIdx\": 0\n    }\n  ]\n}");
  auto back = parse_rename_journal(*serialize_rename_journal(j));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, j);
  // Text that is not UTF-8 is refused, never stored altered.
  for (std::string bad : {"\xFF", "a\xE2\x82", "\xC0\xAF"}) {
    // The three texts are a byte that never occurs in UTF-8, a sequence cut short, and an overlong
    // form of "/". A fresh copy each time leaves j as it was.
    BatchRenameJournal k = j;
    k.moves[0].temp = bad;
    auto text = serialize_rename_journal(k);
    ASSERT_FALSE(text) << bad;
    EXPECT_EQ(text.error().kind, IoErrorKind::invalid_data);
  }
}

TEST(RenameJournalFormat, TokenIsPidNanosCounter) {
  // The two initializers run in order, so b holds the later token and its counter must be exactly
  // one higher.
  auto a = digit_parts(unique_token()), b = digit_parts(unique_token());
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(a[0], std::to_string(getpid()));
  EXPECT_EQ(std::stoull(b[2]), std::stoull(a[2]) + 1);
}

// Covers both kinds of move, one without identity values and one with all of them, since the unset
// ones must appear as null and not be left out.
TEST_F(RenameJournalFiles, WriterFormAndTemporaryName) {
  BatchRenameJournal j{"rename-5-1-2-3", "batch_rename", "committed", 5, "/p", {}};
  j.moves.push_back({"/p/a.jpg", "/p/.korvid-rn-1.tmp", "/p/b.jpg", std::nullopt, std::nullopt,
                     std::nullopt, std::nullopt, std::nullopt});
  j.moves.push_back({"/p/c.jpg", "/p/t", "/p/d.jpg", 10, -2, 300, 7, 9});
  fs::path target = dir_ / "Journals" / "last-batch-rename-undo.json";
  ASSERT_TRUE(write_rename_journal(target, j));
  EXPECT_EQ(read(target), R"({
  "id": "rename-5-1-2-3",
  "operation": "batch_rename",
  "state": "committed",
  "createdEpochSecs": 5,
  "rootFolder": "/p",
  "moves": [
    {
      "from": "/p/a.jpg",
      "temp": "/p/.korvid-rn-1.tmp",
      "to": "/p/b.jpg",
      "expectedSize": null,
      "expectedMtimeSec": null,
      "expectedMtimeNsec": null,
      "expectedVolId": null,
      "expectedFileIdx": null
    },
    {
      "from": "/p/c.jpg",
      "temp": "/p/t",
      "to": "/p/d.jpg",
      "expectedSize": 10,
      "expectedMtimeSec": -2,
      "expectedMtimeNsec": 300,
      "expectedVolId": 7,
      "expectedFileIdx": 9
    }
  ]
})");
  auto back = parse_rename_journal(read(target));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, j);

#if ZS_TEST_SEAMS
  // A failed flush keeps the previous journal and leaves the temporary file.
  setenv("ZS_FAULTS", "fsync=EIO@1", 1);
  seams::reload();
  BatchRenameJournal other = j;
  other.state = "undone";
  EXPECT_FALSE(write_rename_journal(target, other));
  EXPECT_EQ(*parse_rename_journal(read(target)), j);
  // The temporary name is the target's stem, ".tmp-" and a token, and the count below takes only
  // names whose token starts with this process's id.
  const std::string prefix = "last-batch-rename-undo.tmp-";
  int temps = 0;
  for (const auto& e : fs::directory_iterator(target.parent_path())) {
    std::string n = e.path().filename().string();
    if (!n.starts_with(prefix)) continue;
    auto parts = digit_parts(std::string_view(n).substr(prefix.size()));
    if (parts.size() == 3 && parts[0] == std::to_string(getpid())) ++temps;
  }
  EXPECT_EQ(temps, 1);
#endif

  // A save never truncates a temporary file that is already there.
  fs::path taken = dir_ / "Journals" / "taken.tmp";
  put("Journals/taken.tmp", "another save");
  auto refused = replace_file_with_bytes(target, taken, "x");
  ASSERT_FALSE(refused);
  // EEXIST shows that the temporary file is created exclusively, so two saves cannot write into
  // the same one.
  EXPECT_EQ(refused.error().os_code, EEXIST);
  EXPECT_EQ(read(taken), "another save");
  EXPECT_EQ(*parse_rename_journal(read(target)), j);
}

// Fixed id, time and root folder let a whole journal be compared with one built here, as the check
// of the committed record does.
BatchRenameJournal journal_of(const std::string& state, std::vector<RenameJournalMove> moves) {
  return BatchRenameJournal{"rename-1-2-3-4", "batch_rename", state, 1, "", std::move(moves)};
}

// One size fills several fields: mv("a", "t", "b", 3) gets size 3, time 100, volume 1 and file
// index 3, and without a size all of them stay unset. The values are invented and serve to show
// that they reach the undo record unchanged.
RenameJournalMove mv(std::string from, std::string temp, std::string to, std::optional<uint64_t> size = {}) {
  return RenameJournalMove{std::move(from), std::move(temp), std::move(to), size,
                           size ? std::optional<int64_t>(100) : std::nullopt, std::nullopt,
                           size ? std::optional<uint64_t>(1) : std::nullopt, size};
}

// In both states the first phase was not finished, so recovery goes back to the names before the
// operation. For a rename that is "from" (a1), for an undo it is "to" (b1), and the second file
// lies where it started in either case.
TEST_F(RenameJournalFiles, RecoverPlannedAndUndoPlannedRollBack) {
  for (std::string state : {"planned", "undo_planned"}) {
    SCOPED_TRACE(state);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    bool undo = state == "undo_planned";
    // The first file reached its temp; the second never moved.
    put(".t1", "one");
    put(undo ? "b2" : "a2", "two");
    put("Journals/last-batch-rename-undo.json", "record");
    auto j = journal_of(state, {mv(at("a1"), at(".t1"), at("b1")), mv(at("a2"), at(".t2"), at("b2"))});
    fs::path jp = dir_ / "Journals" / "rename-1.json";
    ASSERT_TRUE(write_rename_journal(jp, j));
    auto r = recover_rename_journal(jp, dir_ / "Journals" / "last-batch-rename-undo.json");
    ASSERT_TRUE(r) << r.error().to_string();
    // steps counts renames made on disk, here the one out of .t1. moved stays empty because a
    // rollback leaves no file under a new name.
    EXPECT_EQ(r->steps, 1u);
    EXPECT_TRUE(r->moved.empty());
    EXPECT_EQ(read(dir_ / (undo ? "b1" : "a1")), "one");
    EXPECT_FALSE(fs::exists(dir_ / ".t1"));
    EXPECT_FALSE(fs::exists(jp));
    // The record of the earlier batch is still valid after a rollback, so it must keep its bytes.
    EXPECT_EQ(read(dir_ / "Journals" / "last-batch-rename-undo.json"), "record");
  }
}

// After the first phase recovery goes forward. A move is kept when its file can be found at the
// new name; it is dropped when no name is left, or when both names exist as different files and it
// is unclear which one was renamed.
TEST_F(RenameJournalFiles, RecoverPhase1DoneFinishesAndCommitsKeptMoves) {
  // m1: temp present; m2: finished; m3: vanished; m4: from and to are two files;
  // m5: from and to two names of one file (a case-only rename on a
  // case-insensitive volume).
  put(".t1", "one");
  put("b2", "two");
  put("a4", "four-old");
  put("b4", "four-new");
  put("a5", "five");
  // A hard link gives one file two names, which lets a case-sensitive volume play the part of a
  // case-insensitive one.
  ASSERT_EQ(::link((dir_ / "a5").c_str(), (dir_ / "A5").c_str()), 0);
  std::vector<RenameJournalMove> moves{
      mv(at("a1"), at(".t1"), at("b1"), 3), mv(at("a2"), at(".t2"), at("b2"), 3),
      mv(at("a3"), at(".t3"), at("b3"), 5), mv(at("a4"), at(".t4"), at("b4"), 8),
      mv(at("a5"), at(".t5"), at("A5"), 4)};
  fs::path jp = dir_ / "Journals" / "rename-1.json";
  fs::path undo = dir_ / "Journals" / "last-batch-rename-undo.json";
  put("Journals/last-batch-rename-undo.json", "previous");
  ASSERT_TRUE(write_rename_journal(jp, journal_of("phase1_done", moves)));
  auto r = recover_rename_journal(jp, undo);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->steps, 1u);
  using P = std::pair<std::string, std::string>;
  // Only m1 needed a rename, but m2 and m5 are reported too: the caller has to learn of each file
  // that now has a new name, whichever run moved it.
  EXPECT_EQ(r->moved, (std::vector<P>{{at("a1"), at("b1")}, {at("a2"), at("b2")}, {at("a5"), at("A5")}}));
  EXPECT_EQ(read(dir_ / "b1"), "one");
  EXPECT_FALSE(fs::exists(jp));
  auto record = parse_rename_journal(read(undo));
  ASSERT_TRUE(record) << record.error();
  // The new record replaces the previous one and holds just the kept moves, so a later undo does
  // not stumble over m3 and m4.
  EXPECT_EQ(*record, journal_of("committed", {moves[0], moves[1], moves[4]}));
}

// With no move kept there is nothing to undo, so the previous record is not replaced by an empty
// one. The journal still goes, or it would be recovered again.
TEST_F(RenameJournalFiles, RecoverPhase1DoneWithNothingKeptLeavesUndoRecord) {
  put("Journals/last-batch-rename-undo.json", "previous");
  fs::path jp = dir_ / "Journals" / "rename-1.json";
  ASSERT_TRUE(write_rename_journal(jp, journal_of("phase1_done", {mv(at("a"), at(".t"), at("b"))})));
  auto r = recover_rename_journal(jp, dir_ / "Journals" / "last-batch-rename-undo.json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->steps, 0u);
  EXPECT_TRUE(r->moved.empty());
  EXPECT_EQ(read(dir_ / "Journals" / "last-batch-rename-undo.json"), "previous");
  EXPECT_FALSE(fs::exists(jp));
}

// An interrupted undo is also finished forwards, which here means back to the old names. The
// record is dropped even though m3 could not be decided.
TEST_F(RenameJournalFiles, RecoverUndoPhase1DoneFinishesAndDropsUndoRecord) {
  // m1 at its undo temp; m2 already back at from; m3 both names taken by two files.
  put(".u1", "one");
  put("a2", "two");
  put("a3", "x");
  put("b3", "y");
  fs::path undo = put("Journals/last-batch-rename-undo.json", "record");
  fs::path jp = dir_ / "Journals" / "undo-rename-1.json";
  ASSERT_TRUE(write_rename_journal(
      jp, journal_of("undo_phase1_done", {mv(at("a1"), at(".u1"), at("b1")), mv(at("a2"), at(".u2"), at("b2")),
                                          mv(at("a3"), at(".u3"), at("b3"))})));
  auto r = recover_rename_journal(jp, undo);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->steps, 1u);
  using P = std::pair<std::string, std::string>;
  // The pairs run from "to" to "from", the way the files went during the undo.
  EXPECT_EQ(r->moved, (std::vector<P>{{at("b1"), at("a1")}, {at("b2"), at("a2")}}));
  EXPECT_EQ(read(dir_ / "a1"), "one");
  EXPECT_FALSE(fs::exists(undo));
  EXPECT_FALSE(fs::exists(jp));
}

// A committed journal asks for no work: recovery reports success, leaves the journal in place and
// does not touch the temporary file it names.
TEST_F(RenameJournalFiles, RecoverOtherStatesAndUnreadableJournals) {
  fs::path jp = dir_ / "Journals" / "rename-1.json";
  put(".t", "x");
  ASSERT_TRUE(write_rename_journal(jp, journal_of("committed", {mv(at("a"), at(".t"), at("b"))})));
  std::string before = read(jp);
  auto r = recover_rename_journal(jp, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->steps, 0u);
  EXPECT_EQ(read(jp), before);
  EXPECT_TRUE(fs::exists(dir_ / ".t"));

  // "{}" is valid JSON but lacks the required fields, so it gives invalid_data, while a missing
  // file is told apart by its not-found error.
  auto bad = recover_rename_journal(put("bad.json", "{}"), {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);
  auto missing = recover_rename_journal(dir_ / "none.json", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_not_found(missing.error()));
}

// Recovery must be repeatable. It stops at the first taken name without overwriting it and leaves
// the journal as it was, so a second run can carry on once the name is free.
TEST_F(RenameJournalFiles, TakenTargetStopsWithJournalKeptThenSecondRunFinishes) {
  put(".t1", "one");
  put(".t2", "two");
  put("b2", "intruder");
  fs::path jp = dir_ / "Journals" / "rename-1.json";
  fs::path undo = dir_ / "Journals" / "last-batch-rename-undo.json";
  ASSERT_TRUE(write_rename_journal(
      jp, journal_of("phase1_done", {mv(at("a1"), at(".t1"), at("b1")), mv(at("a2"), at(".t2"), at("b2"))})));
  std::string before = read(jp);
  auto r = recover_rename_journal(jp, undo);
  ASSERT_FALSE(r);
  EXPECT_TRUE(is_already_exists(r.error())) << r.error().to_string();
  EXPECT_EQ(read(jp), before);
  EXPECT_EQ(read(dir_ / "b1"), "one");
  // The undo record is written only after the last move, so a stopped run leaves none.
  EXPECT_FALSE(fs::exists(undo));

  fs::remove(dir_ / "b2");
  auto again = recover_rename_journal(jp, undo);
  ASSERT_TRUE(again) << again.error().to_string();
  // b1 was finished by the first run, so the second makes one rename but reports two moved files.
  EXPECT_EQ(again->steps, 1u);
  EXPECT_EQ(again->moved.size(), 2u);
  EXPECT_EQ(read(dir_ / "b2"), "two");
  EXPECT_FALSE(fs::exists(jp));
  EXPECT_EQ(parse_rename_journal(read(undo))->moves.size(), 2u);
}

TEST(JournalLockTest, ExcludesHoldersAndNamesTheActiveJournal) {
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  auto work = [&] {
    for (int i = 0; i < 200; ++i) {
      JournalLock lock;
      // The counter is raised and lowered while the lock is held, so a value other than 0 before
      // the raise means both threads were inside at once.
      if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
      inside.fetch_sub(1);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(overlap.load(), 0);
  {
    JournalLock lock;
    lock.set_active_journal("/data/folder-rename-journal.json");
    // The path is compared in normal form, so "/data/./x" and "/data/x" name the same journal.
    EXPECT_TRUE(is_journal_in_use("/data/./folder-rename-journal.json"));
    EXPECT_FALSE(is_journal_in_use("/data/originals-move-journal.json"));
  }
  // Releasing the lock also clears the active journal; no separate call is needed.
  EXPECT_FALSE(is_journal_in_use("/data/folder-rename-journal.json"));
}

}  // namespace
}  // namespace zs
