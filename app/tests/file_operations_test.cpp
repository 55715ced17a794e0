/*
 * Runs copying, undoing a copy, deleting and batch renaming on real files, with one AppState that
 * holds the file ids, marks, copy history and running jobs they share. The tests create files,
 * register them for ids, call the command bodies, and then compare the disk, the state and the
 * exact answer text. Deletion needs two steps in order: expand_delete_targets confirms a set of
 * files, and delete_photos removes existing files only from that set. Errors and waits are forced
 * through rules in ZS_FAULTS, which are read by seams::reload().
 */
#include "zs/app/file_operations.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs/storage/copy_history.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/win32/seams.hpp"

// GLib's user data folder (linked through the Trash layer), which holds the home trash.
extern "C" const char* g_get_user_data_dir(void);

namespace zs {
namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ScopedFaults {
 public:
  // env_ is set in the initializer list, so the reload in the body already reads the new rules.
  explicit ScopedFaults(const std::string& rules) : env_("ZS_FAULTS", rules) { seams::reload(); }
  ~ScopedFaults() { seams::reload(); }

 private:
  test::ScopedEnv env_;
};

// One private home per process (GLib reads it once); a fresh work folder and
// data root per test.
class FileOps : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder must exist first, because both variables below point into it.
    home_ = new test::TempDir();
    home_env_ = new test::ScopedEnv("HOME", home_->path().string());
    data_env_ = new test::ScopedEnv("XDG_DATA_HOME", (home_->path() / "share").string());
  }
  static void TearDownTestSuite() {
    // Taken down in reverse order: the variables go before the folder they point into.
    delete data_env_;
    delete home_env_;
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override {
    // If GLib has already settled on another folder, trashed files would land outside home_ and
    // the checks on trash() would look in the wrong place, so the test is skipped.
    if (fs::path(g_get_user_data_dir()) != home_->path() / "share")
      GTEST_SKIP() << "GLib read the user data folder before this suite set it";
    // The whole suite shares one trash. Emptying it lets each test expect plain names such as
    // files/IMG_1.CR2, with no number added because of a file left by an earlier test.
    fs::remove_all(trash());
    work_ = home_->path() / ("t" + std::to_string(++count_));
    fs::create_directories(work_);
    // Must come before new_app_state, which settles where its data is kept. TearDown keeps the
    // reverse order, so the state lives entirely under one root.
    root_.emplace("QUILLMAR_GALLERY_WORK_ROOT", (work_ / "root").string());
    state_ = new_app_state(std::nullopt);
    ASSERT_TRUE(state_->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
  }
  void TearDown() override {
    state_.reset();
    root_.reset();
  }

  // Creates missing parent folders, and replaces the content when the file already exists.
  fs::path file(const std::string& rel, const std::string& body = "x") {
    fs::path p = work_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << body;
    return p;
  }
  // Registering a path again returns the id it already has, so tests can also use this to look an
  // id up.
  uint64_t reg(const fs::path& p) { return register_file_path(*state_->file_ids, p); }
  uint8_t rating_of(const fs::path& p) {
    // The batch answer is keyed by path_key and not by the path. A file that is missing from the
    // map reads as 0, the same as an unrated one.
    auto m = state_->marks.with([&](std::optional<MarksStore>& s) { return read_marks_batch(*s, {p}); });
    auto it = m.find(path_key(p));
    return it == m.end() ? 0 : it->second.rating;
  }
  // Returns void because ASSERT_TRUE needs that. A failed store ends only this helper, and the
  // calling test runs on, marked as failed.
  void rate(const fs::path& p, uint8_t r) {
    ASSERT_TRUE(state_->marks.with([&](std::optional<MarksStore>& s) { return bool(store_rating(*s, {p}, r)); }));
  }
  size_t records() {
    return state_->copy_history.get().records.size();
  }
  void open_catalog(const fs::path& folder) {
    // Writes the folder field directly, so nothing is listed and no ids are registered as a side
    // effect.
    state_->active_catalog.with([&](ActiveCatalog& a) { a.folder = folder; });
  }
  std::vector<CopyOriginalResult> copy(const std::vector<uint64_t>& ids, const fs::path& dest) {
    // On an error the helper records a failure and returns an empty list. Callers therefore check
    // the size first or use at(0), which throws instead of reading past the end.
    auto r = copy_originals_c(*state_, {ids, dest.string()});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : std::vector<CopyOriginalResult>{};
  }
  std::expected<std::string, std::string> undo(uint64_t id, const fs::path& dest) {
    return undo_copy_z(*state_, {id, dest.string()});
  }
  std::expected<uint64_t, std::string> del(const std::vector<fs::path>& paths, bool permanent = false) {
    // The order of the paths is kept, which the test of a deletion that fails part way depends on.
    DeletePhotosArgs a;
    for (const auto& p : paths) a.paths.push_back(p.string());
    a.permanent = permanent;
    return delete_photos(*state_, a);
  }
  // Follows from XDG_DATA_HOME: below it, files/ holds the trashed content and info/ holds one
  // .trashinfo file for each entry.
  static fs::path trash() { return home_->path() / "share/Trash"; }

  static test::TempDir* home_;
  static test::ScopedEnv* home_env_;
  static test::ScopedEnv* data_env_;
  static int count_;
  fs::path work_;
  std::optional<test::ScopedEnv> root_;
  std::unique_ptr<AppState> state_;
};
test::TempDir* FileOps::home_ = nullptr;
test::ScopedEnv* FileOps::home_env_ = nullptr;
test::ScopedEnv* FileOps::data_env_ = nullptr;
int FileOps::count_ = 0;

template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  // Success becomes a constant text, so a comparison with an expected message fails readably
  // instead of calling error() on a result that holds a value.
  return r ? std::string("(no error)") : r.error();
}

bool same_result(const CopyOriginalResult& a, const CopyOriginalResult& b) {
  // The target and the error may be absent, and an absent value equals only another absent one, so
  // a stray error text is noticed.
  return a.fileId == b.fileId && a.status == b.status && a.targetPath == b.targetPath && a.error == b.error;
}

TEST_F(FileOps, CopyTakesTheRawPartnerWithMarksAndUndoTrashesIt) {
  fs::path raw = file("F/IMG_1.CR2", "raw bytes"), jpg = file("F/IMG_1.JPG", "jpeg bytes");
  uint64_t r = reg(raw), j = reg(jpg);
  rate(jpg, 4);
  fs::path dest = work_ / "D";
  fs::path copied = dest / "IMG_1.CR2";

  // The JPEG is asked for, but its RAW partner is the file copied, and the result still carries
  // the JPEG's id. The unknown id 999 gets no entry at all, not even an error.
  auto first = copy({j, 999}, dest);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(same_result(first[0], {j, "copied", copied.string(), std::nullopt}));
  EXPECT_EQ(read_text(copied), "raw bytes");
  EXPECT_EQ(fs::last_write_time(copied), fs::last_write_time(raw));
  // The rating was given to the JPEG and must arrive on the copy of the RAW file.
  EXPECT_EQ(rating_of(copied), 4);
  {
    CopyHistory history = state_->copy_history.get();
    ASSERT_EQ(history.records.size(), 1u);
    // The record keeps the key of the JPEG as an alias, and the copy is then reported for both ids
    // of the pair.
    EXPECT_EQ(history.records[0].aliases, std::vector<std::string>{path_key(jpg)});
  }
  EXPECT_TRUE(fs::exists(work_ / "root/copy-history.json"));
  EXPECT_EQ(get_copied_file_ids(*state_, {j, r}, dest.string()), (std::vector<uint64_t>{j, r}));

  // Both of a pair name the RAW file: the second is busy, and comes last.
  rate(copied, 2);
  auto both = copy({r, j}, dest);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_TRUE(same_result(both[0], {r, "exists", copied.string(), std::nullopt}));
  EXPECT_TRUE(same_result(both[1], {j, "error", std::nullopt, "Copy already in progress for this file."}));
  EXPECT_EQ(rating_of(copied), 2);  // "exists" copies no marks
  EXPECT_TRUE(copy({123456}, dest).empty());

  // Asked through the JPEG's id although the RAW file was copied. The copy goes to the Trash, and
  // its record, its marks and its lines in the saved history go with it.
  auto undone = undo(j, dest);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(*undone, copied.string());
  EXPECT_FALSE(fs::exists(copied));
  EXPECT_EQ(read_text(trash() / "files/IMG_1.CR2"), "raw bytes");
  EXPECT_EQ(records(), 0u);
  EXPECT_EQ(rating_of(copied), 0);
  EXPECT_TRUE(get_copied_file_ids(*state_, {j, r}, dest.string()).empty());
  EXPECT_EQ(read_text(work_ / "root/copy-history.json").find("IMG_1"), std::string::npos);
}

TEST_F(FileOps, CopyFolderErrorsAndEmptyNewFolders) {
  fs::path a = file("F/a.jpg"), plain = file("plain.txt");
  uint64_t id = reg(a);
  // A regular file stands where a parent folder is needed, so creating the folder fails and the
  // whole request gets an error, not a result for each photo.
  auto below = copy_originals_c(*state_, {{id}, (plain / "sub").string()});
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error(), "Could not create copy folder: Not a directory");

  fs::remove(a);  // registered, then gone
  auto fresh = copy({id}, work_ / "New");
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].status, "error");
  // The request had to make this folder and placed nothing in it, so it must not stay behind. Old
  // existed beforehand and stays, although it is just as empty.
  EXPECT_FALSE(fs::exists(work_ / "New"));
  fs::create_directories(work_ / "Old");
  EXPECT_EQ(copy({id}, work_ / "Old").size(), 1u);
  EXPECT_TRUE(fs::is_directory(work_ / "Old"));
  EXPECT_EQ(records(), 0u);
}

TEST_F(FileOps, UndoRefusesAndKeepsFileAndRecord) {
  fs::path jpg = file("F/IMG_1.JPG", "jpeg bytes");
  uint64_t j = reg(jpg);
  fs::path dest = work_ / "D", copied = dest / "IMG_1.JPG";
  // Gives each case a fresh copy and a single record. Without the clearing, the next copy would
  // answer "exists" or leave a second record behind.
  auto lay_copy = [&] {
    fs::remove_all(dest);
    state_->copy_history.with([](CopyHistory& h) { h.records.clear(); });
    ASSERT_EQ(copy({j}, dest).at(0).status, "copied");
  };
  fs::path transfers = work_ / "root/Lightroom/Transfers";
  // Text of an import request that names the copy. It is built on each call, and the answered
  // request further down uses it too.
  auto listing = [&] { return R"({"id":"x","photos":[{"path":")" + copied.string() + R"("}]})"; };
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string answer;
  };
  // The first three changes each alter a different property of the copy: its size, its time alone,
  // and its identity with size and time kept the same. The last two leave the copy as it is and
  // refuse for outside reasons.
  std::vector<Case> cases = {
      {"appended byte", [&] { std::ofstream(copied, std::ios::app) << "y"; },
       "The copied file was modified externally, so Z will not remove it."},
      {"touched",
       [&] { fs::last_write_time(copied, fs::last_write_time(copied) + std::chrono::seconds(60)); },
       "The copied file timestamp changed externally, so Z will not remove it."},
      {"replaced",
       [&] {
         // The bytes and the time are carried over, so only the new inode that the rename puts
         // under the old name gives the replacement away.
         fs::path other = dest / "other";
         fs::copy_file(copied, other);
         fs::last_write_time(other, fs::last_write_time(copied));
         fs::rename(other, copied);
       },
       "Another file replaced the tracked copy, so Z will not remove it."},
      {"pending Lightroom import",
       [&] {
         fs::create_directories(transfers);
         std::ofstream(transfers / "x.request.json") << listing();
       },
       "Lightroom Classic has a pending import referencing this copy, so Z will not remove it."},
      {"trash refuses", [&] { setenv("ZS_FAULTS", "trash_move=EIO", 1); seams::reload(); },
       "Could not move copy to Trash: Input/output error"},
  };
  for (const auto& c : cases) {
    lay_copy();
    c.change();
    auto r = undo(j, dest);
    // The fault is lifted before the assertions, because a failing ASSERT leaves the test at once
    // and would otherwise carry the fault into later tests.
    unsetenv("ZS_FAULTS");
    seams::reload();
    fs::remove_all(transfers);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.answer) << c.what;
    EXPECT_TRUE(fs::exists(copied)) << c.what;
    EXPECT_EQ(records(), 1u) << c.what;
    // The Trash layout writes the .trashinfo file before the move, so a move that fails has to
    // take it away again.
    EXPECT_FALSE(fs::exists(trash() / "info/IMG_1.JPG.trashinfo")) << c.what;
  }

  // An answered request, or one that lists another file, does not hold the copy.
  lay_copy();
  fs::create_directories(transfers);
  std::ofstream(transfers / "x.request.json") << listing();
  // The result file with the same stem x marks that request as answered; y has no result but names
  // a different file.
  std::ofstream(transfers / "x.result.json") << "{}";
  std::ofstream(transfers / "y.request.json") << R"({"photos":[{"path":"/elsewhere.jpg"}]})";
  EXPECT_TRUE(undo(j, dest));

  EXPECT_EQ(error_of(undo(4242, dest)), "Unknown photo file ID");
  EXPECT_EQ(error_of(undo(j, work_ / "Elsewhere")), "No tracked copy for this photo in the chosen copy folder.");
}

TEST_F(FileOps, UndoWhileTheCopyRunsIsRefused) {
  fs::path jpg = file("F/IMG_1.JPG", "jpeg bytes");
  uint64_t j = reg(jpg);
  fs::path dest = work_ / "D", go = work_ / "go";
  // Holds the copy at its fsync until the file go appears, so the undo is certain to arrive while
  // the copy is still running.
  ScopedFaults faults("copy_fsync=wait:" + go.string());
  std::vector<CopyOriginalResult> held;
  std::thread copying([&] { held = copy({j}, dest); });
  // Keys are present here while a copy runs. The loop below waits for the first one, since an undo
  // asked earlier would find no copy in progress.
  auto pairs_held = [&] {
    return state_->copies_in_progress->read([](const auto& keys) { return !keys.empty(); });
  };
  while (!pairs_held()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto r = undo(j, dest);
  // Creating the file lets the copy finish. This must come before the join, which would otherwise
  // wait forever, and before ASSERT_FALSE, whose early return would destroy a thread not yet
  // joined and end the process.
  std::ofstream(go) << "";
  copying.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "A copy operation is still in progress for this photograph.");
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].status, "copied");
  EXPECT_FALSE(pairs_held());  // released after the copy
}

TEST_F(FileOps, DeleteTrashesPhotoAndSidecarAndForgetsThem) {
  fs::path jpg = file("G/IMG_5.JPG", "jpeg"), xmp = file("G/IMG_5.xmp", "<x/>");
  uint64_t id = reg(jpg);
  rate(jpg, 3);
  open_catalog(work_ / "G");
  ASSERT_EQ(copy({id}, work_ / "C").at(0).status, "copied");
  {
    // The copy's source record goes; the copy itself stays.
    ASSERT_EQ(state_->copy_history.get().records.size(), 1u);
  }
  // One photo id expands to two targets, the photo and its sidecar. The call also confirms both
  // for the deletion that follows.
  ASSERT_EQ(expand_delete_targets(*state_, {id}).size(), 2u);
  auto r = del({jpg, xmp});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(read_text(trash() / "files/IMG_5.JPG"), "jpeg");
  EXPECT_EQ(read_text(trash() / "files/IMG_5.xmp"), "<x/>");
  EXPECT_FALSE(file_path_for_id(*state_->file_ids, id));
  EXPECT_EQ(rating_of(jpg), 0);
  EXPECT_EQ(records(), 0u);
  EXPECT_TRUE(fs::exists(work_ / "C/IMG_5.JPG"));
}

TEST_F(FileOps, DeleteRefusalsMoveNothing) {
  fs::path a = file("G/a.jpg", "a"), b = file("G/b.jpg", "b");
  fs::path sibling = file("H/s.jpg", "s");
  // The folder, the link and the fifo are the kinds of entry that must be refused as not regular.
  // The link points at a confirmed photo, so following it would hide the difference.
  fs::create_directories(work_ / "G/folder");
  fs::create_symlink(a, work_ / "G/link.jpg");
  ASSERT_EQ(::mkfifo((work_ / "G/fifo").c_str(), 0600), 0);
  uint64_t ia = reg(a), ib = reg(b);
  open_catalog(work_ / "G");
  // Names are sorted because directory iteration has no defined order. H is included so that a
  // wrongly removed sibling shows up too.
  auto tree = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(work_ / "G")) names.push_back(e.path().string());
    for (const auto& e : fs::recursive_directory_iterator(work_ / "H")) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  auto before = tree();
  struct Case {
    fs::path path;
    std::string answer;
  };
  // The sibling is a regular file, but it lies outside the open folder and was never registered,
  // so it is refused for its scope.
  std::vector<Case> cases = {
      {work_ / "G/folder", "Refusing to delete non-regular file: " + (work_ / "G/folder").string()},
      {work_ / "G/link.jpg", "Refusing to delete non-regular file: " + (work_ / "G/link.jpg").string()},
      {work_ / "G/fifo", "Refusing to delete non-regular file: " + (work_ / "G/fifo").string()},
      {sibling, "Refusing to delete file outside active catalog scope: " + sibling.string()},
  };
  for (const auto& c : cases) {
    // Confirmed anew for each case, so a is always acceptable and the refusal can come only from
    // the second path.
    expand_delete_targets(*state_, {ia, ib});
    auto r = del({a, c.path});  // a comes first and is confirmed: nothing moves all the same
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.answer);
    EXPECT_EQ(tree(), before) << c.path;
  }

  // Replaced after the confirmation (a new inode).
  expand_delete_targets(*state_, {ia});
  // The rename puts another file under the confirmed name; the path alone would still match.
  fs::rename(file("G/a.new", "a2"), a);
  EXPECT_EQ(error_of(del({a})), "File changed before deletion: " + a.string());
  before = tree();

  // Each confirmation serves one deletion.
  expand_delete_targets(*state_, {ia, ib});
  // The confirmation covered both files, but deleting a uses it up for b as well.
  ASSERT_EQ(del({a}).value(), 1u);
  EXPECT_EQ(error_of(del({b})), "Refusing to delete unconfirmed file: " + b.string());
  EXPECT_TRUE(fs::exists(b));

  // A running export refuses and leaves the confirmation in place.
  expand_delete_targets(*state_, {ib});
  auto exporting = start_job(state_->jobs, JobKind::export_batch);
  EXPECT_EQ(error_of(del({b})),
            "Cannot delete photos while a background export is running. Wait or cancel the export first.");
  exporting->release();
  // No new confirmation is asked for here: the one given before the export started still holds.
  EXPECT_EQ(del({b}).value(), 1u);
  EXPECT_FALSE(fs::exists(b));
}

TEST_F(FileOps, DeleteScopeRules) {
  fs::path sub = file("G/sub/IMG_2.JPG"), sub_xmp = file("G/sub/IMG_2.xmp");
  fs::path far = file("Far/IMG_3.JPG"), far_xmp = file("Far/IMG_3.xmp"), far_txt = file("Far/notes.txt");
  open_catalog(work_ / "G");
  uint64_t is = reg(sub), iff = reg(far);
  expand_delete_targets(*state_, {is, iff});
  // Forget the photos' ids: only the folder rule and the sidecar rule are left.
  forget_id_of_path(*state_->file_ids, {sub});
  EXPECT_EQ(del({sub_xmp}).value(), 1u);  // inside the open folder at any depth

  expand_delete_targets(*state_, {iff});
  // Far is outside the open folder, but IMG_3.JPG is still registered there, and that is enough to
  // admit its sidecar.
  EXPECT_EQ(del({far_xmp}).value(), 1u);  // sidecar of a registered photo of its folder

  expand_delete_targets(*state_, {iff});
  // It shares the folder with a registered photo but is not a sidecar of it, so neither rule
  // admits it.
  EXPECT_EQ(error_of(del({far_txt})), "Refusing to delete file outside active catalog scope: " + far_txt.string());
  // Paths that no longer exist are passed over and not refused, although the first lies outside
  // the open folder, so the count is 0.
  EXPECT_EQ(del({work_ / "gone.jpg", work_ / "G/gone.xmp"}).value(), 0u);
}

TEST_F(FileOps, PermanentDeleteFailingPartWayForgetsWhatWent) {
  std::vector<fs::path> files;
  std::vector<uint64_t> ids;
  for (const char* n : {"p1.jpg", "p2.jpg", "p3.jpg"}) {
    files.push_back(file(std::string("G/") + n));
    ids.push_back(reg(files.back()));
    rate(files.back(), 5);
  }
  open_catalog(work_ / "G");
  expand_delete_targets(*state_, ids);
  // The third removal fails, at which point p1 and p2 are already gone from the disk.
  ScopedFaults faults("remove_file=EIO@3");
  auto r = del(files, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to delete " + files[2].string() + ": Input/output error");
  // The call answers with an error, yet the state must follow what really happened; otherwise ids
  // and ratings would remain for files that are gone.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(fs::exists(files[i]));
    EXPECT_FALSE(file_path_for_id(*state_->file_ids, ids[i]));
    EXPECT_EQ(rating_of(files[i]), 0);
  }
  EXPECT_TRUE(fs::exists(files[2]));
  EXPECT_TRUE(file_path_for_id(*state_->file_ids, ids[2]));
  EXPECT_EQ(rating_of(files[2]), 5);
  // SetUp removed the trash, so a files folder here would mean that a permanent deletion went
  // through it.
  EXPECT_FALSE(fs::exists(trash() / "files"));
}

// ---- batch rename

struct RenameRequest {
  ExecuteBatchRenameCmdArgs args;
  RenamePreview plan;
};

// Three photos in F, each with a JPEG partner and an XMP, named "Trip_<n>" in
// file-name order; `reviewed` is the plan's own [from, to] list.
RenameRequest rename_request(const std::vector<fs::path>& photos) {
  RenameRequest r;
  for (const auto& p : photos)
    r.args.inputs.push_back({p.string(), "cam", "Cam", 1700000000000, 1700000000, {}});
  r.args.config.template_ = RenameTemplate::textNumber;
  r.args.config.text = "Trip";
  r.args.config.separator = "_";
  r.args.config.startNumber = 1;
  r.args.config.automaticDigits = true;
  r.args.config.orderMode = "filename";
  r.plan = plan_batch_rename(r.args.inputs, r.args.config);
  // The command compares this list with its own plan, order included, so it is filled item by item
  // in the order of the plan.
  for (const auto& item : r.plan.items)
    for (const auto& op : item.operations) r.args.reviewed.emplace_back(op.from, op.to);
  return r;
}

TEST_F(FileOps, BatchRenameCarriesStateAndItsUndoBringsItBack) {
  std::vector<fs::path> photos;
  for (int i = 1; i <= 3; ++i) {
    std::string stem = "F/IMG_000" + std::to_string(i);
    photos.push_back(file(stem + ".CR2", "raw" + std::to_string(i)));
    file(stem + ".JPG", "jpg");
    file(stem + ".xmp", "xmp");
  }
  const fs::path cr2 = photos[0];
  rate(cr2, 4);
  reg(cr2);
  // The second reg returns the id given just above. The copy leaves a history record whose source
  // path must later follow the rename.
  ASSERT_EQ(copy({reg(cr2)}, work_ / "D").front().status, "copied");
  RenameRequest req = rename_request(photos);
  ASSERT_FALSE(req.plan.error) << *req.plan.error;
  // Three photos with a RAW file, a JPEG and an XMP each make nine operations, although only the
  // three RAW paths were passed in.
  ASSERT_EQ(req.args.reviewed.size(), 9u);

  auto done = execute_batch_rename_cmd(*state_, req.args);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->renamedFiles, 9u);
  EXPECT_TRUE(done->journalId.starts_with("rename-"));
  EXPECT_EQ(done->remapped, req.args.reviewed);
  // The first operation of the first item is the RAW file rated above, so its new name is where
  // the rating must turn up.
  const fs::path renamed = req.args.reviewed[0].second;
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_EQ(rating_of(renamed), 4);
  EXPECT_EQ(rating_of(cr2), 0);
  EXPECT_TRUE(is_registered_path(*state_->file_ids, renamed));
  CopyHistory history = state_->copy_history.get();
  ASSERT_EQ(history.records.size(), 1u);
  // Compared by key, so a different spelling of the same path would not matter.
  EXPECT_EQ(path_key(fs::path(history.records[0].sourcePath)), path_key(renamed));
  EXPECT_TRUE(has_undoable_batch_rename(*state_));

  auto undone = undo_last_batch_rename_cmd(*state_);
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_EQ(undone->renamedFiles, 9u);
  EXPECT_EQ(undone->journalId, done->journalId);
  ASSERT_EQ(undone->remapped.size(), 9u);
  // The undo reports its pairs turned round, from the new name back to the old one.
  EXPECT_EQ(undone->remapped[0],
            std::make_pair(req.args.reviewed[0].second, req.args.reviewed[0].first));
  EXPECT_EQ(rating_of(cr2), 4);
  EXPECT_FALSE(has_undoable_batch_rename(*state_));
  // The only rename has been undone, so a second undo finds no record and answers with the bare
  // system message.
  EXPECT_EQ(error_of(undo_last_batch_rename_cmd(*state_)),
            "No such file or directory");
}

TEST_F(FileOps, BatchRenameRefusalsChangeNothing) {
  std::vector<fs::path> photos{file("F/IMG_0001.CR2"), file("F/IMG_0002.CR2")};
  RenameRequest req = rename_request(photos);
  ASSERT_EQ(req.args.reviewed.size(), 2u);
  const std::string changed = "File list changed. Refresh the preview before renaming.";
  // Three ways to differ from the current plan: another order, another target name and one entry
  // too few. The same message answers all three.
  ExecuteBatchRenameCmdArgs reordered = req.args;
  std::swap(reordered.reviewed[0], reordered.reviewed[1]);
  ExecuteBatchRenameCmdArgs other_to = req.args;
  other_to.reviewed[1].second += "x";
  ExecuteBatchRenameCmdArgs shorter = req.args;
  shorter.reviewed.pop_back();
  for (const auto* a : {&reordered, &other_to, &shorter})
    EXPECT_EQ(error_of(execute_batch_rename_cmd(*state_, *a)), changed);
  EXPECT_TRUE(fs::exists(photos[0]) && fs::exists(photos[1]));

  // The job is held until the end of the test, so both the rename and the undo meet a running
  // export.
  auto exporting = start_job(state_->jobs, JobKind::export_batch);
  EXPECT_EQ(
      error_of(execute_batch_rename_cmd(*state_, req.args)),
      "Cannot batch rename while a background export is running. Wait or cancel the export first.");
  EXPECT_EQ(error_of(undo_last_batch_rename_cmd(*state_)),
            "Cannot undo batch rename while a background export is running. Wait or cancel the "
            "export first.");
  EXPECT_TRUE(fs::exists(photos[0]) && fs::exists(photos[1]));
  EXPECT_FALSE(has_undoable_batch_rename(*state_));
}

TEST_F(FileOps, BatchRenameWhoseRecordFailsStillCarriesMarks) {
#if ZS_TEST_SEAMS
  std::vector<fs::path> photos{file("F/IMG_0001.CR2"), file("F/IMG_0002.CR2")};
  rate(photos[1], 3);
  RenameRequest req = rename_request(photos);
  std::string answer;
  {
    // The third write of the journal fails. By then the files have their new names, so the error
    // describes the record and not the renaming.
    ScopedFaults faults("write_rename_journal=EIO@3");
    answer = error_of(execute_batch_rename_cmd(*state_, req.args));
  }
  EXPECT_EQ(answer, "Input/output error");
  const fs::path renamed = req.args.reviewed[1].second;
  EXPECT_TRUE(fs::exists(renamed));
  // Marks and ids must follow the files that moved, whatever the answer says; otherwise the rating
  // would stay under a name that no longer exists.
  EXPECT_EQ(rating_of(renamed), 3);
  EXPECT_TRUE(is_registered_path(*state_->file_ids, renamed));
  // Without a finished record the rename is not offered for undo, although the files were renamed.
  EXPECT_FALSE(has_undoable_batch_rename(*state_));
#else
  GTEST_SKIP() << "test seams not compiled";
#endif
}

}  // namespace
}  // namespace zs
