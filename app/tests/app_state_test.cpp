/*
 * Checks how application state is built from environment variables and memory size, and how work
 * is run, held, cancelled and dropped by the runtime. State tests set their variables before
 * new_app_state and then inspect the folders, origin and marks store it chose. Most command tests
 * put a Runtime and an AppState into a CommandHost, send calls through handle_command and read the
 * answers back from a CallLog by call id. The tests about blocked threads share one order: start
 * work that waits, send a quick command, see it answered while the first is still open, then let
 * the first go. Settings in ZS_TEST_SET or ZS_FAULTS are followed by seams::reload.
 */
#include "zs/app/app_state.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>

#include "call_log.hpp"
#include "test_support.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/fake_gallery/fake_gallery.hpp"
#include "zs/imaging/encode.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// The rows fit a budget of one 32nd of memory, kept between 128 MiB and 1 GiB, with 256 MiB when
// memory is not reported. 2 GiB gives 64 MiB and is raised to 128 MiB; 64 GiB gives 2 GiB and is
// cut to 1 GiB. Thumbnails get half rounded down and previews the rest, so 4294967328 / 32 =
// 134217729 splits into 67108864 and 67108865.
TEST(AppState, ImageCacheBudgetFollowsPhysicalMemory) {
  struct Case {
    const char* phys_mem;  // 0 = not reported
    uint64_t total, thumbs, previews;
  } cases[] = {
      {"2147483648", 134217728, 67108864, 67108864},
      {"4294967328", 134217729, 67108864, 67108865},
      {"0", 268435456, 134217728, 134217728},
      {"17179869184", 536870912, 268435456, 268435456},
      {"68719476736", 1073741824, 536870912, 536870912},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env("ZS_TEST_SET", std::string("phys_mem=") + c.phys_mem);
    seams::reload();
    ImageCacheBudget b = image_cache_budget(physical_memory_bytes());
    EXPECT_EQ(b.total, c.total) << c.phys_mem;
    EXPECT_EQ(b.thumbnails, c.thumbs) << c.phys_mem;
    EXPECT_EQ(b.previews, c.previews) << c.phys_mem;
  }
  // The last case's variable is out of scope here, so this reload keeps its 64 GiB from staying in
  // force for tests that run later in the process.
  seams::reload();
}

TEST(AppState, GalleryOriginAndConnectionFolder) {
  test::TempDir t;
  test::ScopedEnv root("QUILLMAR_GALLERY_WORK_ROOT", (t / "root").string());
  {
    // A loopback origin gets a connection folder of its own, named after the port, so sign-ins
    // against a local service on 8787 do not mix with those of the built-in origin. The stored URL
    // gains a trailing slash.
    test::ScopedEnv origin("ZELNOR_SELECT_GALLERY_ORIGIN", "http://127.0.0.1:8787");
    auto s = new_app_state(std::nullopt);
    ASSERT_TRUE(s->data_root);
    EXPECT_TRUE(s->gallery_origin.is_loopback);
    EXPECT_EQ(s->gallery_origin.url, "http://127.0.0.1:8787/");
    EXPECT_EQ(s->gallery->connection->folder, t / "root" / "Connections" / "zelnor-gallery-local-8787");
    EXPECT_EQ(s->gallery->client->diagnostics_path,
              t / "root" / "Connections" / "zelnor-gallery-local-8787" / "upload-diagnostics.json");
    EXPECT_TRUE(s->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
  }
  {
    // A rejected override falls back to the built-in origin without looking further.
    test::ScopedEnv first("ZELNOR_SELECT_GALLERY_ORIGIN", "http://localhost:8787");
    // This value has the same form as the loopback address accepted above, so a false is_loopback
    // below shows that the second variable was not used once the first had been rejected.
    test::ScopedEnv second("QUILLMAR_GALLERY_ORIGIN", "http://127.0.0.1:9000");
    auto s = new_app_state(std::string("/launch"));
    EXPECT_FALSE(s->gallery_origin.is_loopback);
    EXPECT_EQ(s->gallery_origin.url, builtin_gallery_origin_text());
    EXPECT_EQ(s->gallery->connection->folder, t / "root" / "Connections" / "zelnor-gallery");
    EXPECT_EQ(s->launch_target.get(), "/launch");
  }
  {
    // The gallery work root is still set from the top of the test, yet with use_data_root off the
    // connection and undo paths must lie under the runtime directory instead.
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run").string());
    fs::create_directory(t / "run");
    auto s = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
    EXPECT_FALSE(s->data_root);
    // Without a data root the marks optional stays empty, which is the state in which rating and
    // pick writes report an error.
    EXPECT_FALSE(s->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
    EXPECT_EQ(s->temp_folder, t / "run" / "ZelnorSelect");
    EXPECT_EQ(s->gallery->connection->folder, t / "run" / "ZelnorSelect" / "Connections" / "zelnor-gallery");
    EXPECT_EQ(last_rename_undo_path(*s), t / "run" / "ZelnorSelect" / "ZelnorSelect-last-rename-undo.json");
  }
  {
    // A private folder that is a link is refused: no account or undo files go anywhere.
    fs::create_directories(t / "run2");
    fs::create_directories(t / "elsewhere");
    // The link sits exactly where the private folder would be made. Following it would put files
    // in a directory chosen by whoever placed the link.
    fs::create_directory_symlink(t / "elsewhere", t / "run2" / "ZelnorSelect");
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run2").string());
    auto s = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
    // An empty path is how the refusal is passed on: the temp folder, the connection folder and
    // the undo path all come back empty rather than pointing at some other place.
    EXPECT_TRUE(s->temp_folder.empty());
    EXPECT_TRUE(s->gallery->connection->folder.empty());
    EXPECT_TRUE(last_rename_undo_path(*s).empty());
    EXPECT_TRUE(fs::is_empty(t / "elsewhere"));
  }
}

// An unreadable marks store is kept aside and replaced, said at start-up, and
// marks set afterwards are stored; with no store at all a mark write is an error.
TEST(AppState, UnreadableMarksStoreIsKeptAsideAndReplaced) {
  // Each case puts a different kind of damage at the store's path before start-up. The makers
  // capture nothing, so they convert to plain function pointers, and they rely on the root folder
  // existing already.
  struct Case {
    const char* name;
    void (*make)(const fs::path& db);
  } cases[] = {
      {"random bytes", [](const fs::path& db) { std::ofstream(db) << std::string(5000, '\x5a'); }},
      {"cut short", [](const fs::path& db) {
         // A real store is made first and cut afterwards. The opened store is a temporary that is
         // gone when this statement ends, so it is no longer open when the file is resized.
         ASSERT_TRUE(open_marks_store(db.parent_path()));
         fs::resize_file(db, 1000);
       }},
      {"folder", [](const fs::path& db) {
         // The folder has a file in it, so it cannot be replaced by simply removing an empty
         // directory; the whole tree has to be moved aside by name.
         fs::create_directories(db / "inner");
         std::ofstream(db / "inner" / "keep") << "k";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    fs::path root = t / "root";
    fs::create_directories(root);
    c.make(root / "marks.sqlite");
    test::ScopedEnv env("QUILLMAR_GALLERY_WORK_ROOT", root.string());
    auto s = new_app_state(std::nullopt);
    ASSERT_TRUE(s->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
    // One warning has to carry both paths, the store that could not be read and the place it was
    // moved to, so that a user can find the old data.
    ASSERT_EQ(s->startup_warnings.size(), 1u);
    EXPECT_NE(s->startup_warnings[0].find((root / "marks.sqlite").string()), std::string::npos)
        << s->startup_warnings[0];
    std::vector<std::string> aside;
    // The scan collects names by prefix and the exact pattern is checked afterwards, so a second
    // copy or a badly formed suffix would be noticed as well.
    for (auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().starts_with("marks.sqlite.invalid-")) aside.push_back(e.path().string());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(fs::path(aside[0]).filename().string(),
                                 std::regex(R"(marks\.sqlite\.invalid-[0-9]+)")));
    EXPECT_NE(s->startup_warnings[0].find(aside[0]), std::string::npos);

    fs::path photo = t.file("w/a.jpg");
    uint64_t id = register_file_path(*s->file_ids, photo);
    ASSERT_TRUE(set_rating_body(*s, {id}, 4));
    // The first state must be gone before the second opens the same root. The rating can then only
    // come from what was stored on disk, and the second start also proves that the replacement
    // store opens without a warning.
    s.reset();
    auto again = new_app_state(std::nullopt);
    EXPECT_TRUE(again->startup_warnings.empty());
    ASSERT_TRUE(again->marks.read([](const std::optional<MarksStore>& m) { return m.has_value(); }));
    // The rating is looked up by photo path because the id used to set it belonged to the first
    // state's file_ids, which no longer exists.
    EXPECT_EQ(again->marks.with([&](std::optional<MarksStore>& m) { return read_marks_by_identity(*m, photo).rating; }), 4);
  }
  {
    // A store that opens is left alone and says nothing.
    test::TempDir t;
    test::ScopedEnv env("QUILLMAR_GALLERY_WORK_ROOT", (t / "root").string());
    auto s = new_app_state(std::nullopt);
    EXPECT_TRUE(s->startup_warnings.empty());
  }
  {
    test::TempDir t;
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", (t / "run").string());
    fs::create_directory(t / "run");
    auto s = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
    uint64_t id = register_file_path(*s->file_ids, t.file("a.jpg"));
    // The id is registered, so there is a mark to write and the missing store becomes an error
    // with its own text. The call with id + 100 below has nothing to write and therefore succeeds
    // even without a store.
    auto rated = set_rating_body(*s, {id}, 3);
    ASSERT_FALSE(rated);
    EXPECT_EQ(rated.error(), "Ratings and picks cannot be saved: no marks store is open.");
    EXPECT_FALSE(set_picked_body(*s, {id}, true));
    EXPECT_TRUE(set_rating_body(*s, {id + 100}, 3));  // unknown ids are skipped
  }
}

TEST(Runtime, BlockingJobOutcomes) {
  Runtime rt(2, 2);
  std::mutex m;
  std::condition_variable cv;
  std::vector<Decoded<std::string>> got;
  // The callback may run on another thread than the test's, so the results are added under the
  // lock that the wait below also uses.
  auto done = [&](Decoded<std::string> r) {
    std::lock_guard lock(m);
    got.push_back(std::move(r));
    cv.notify_all();
  };
  rt.spawn_blocking([]() -> Decoded<std::string> { throw std::runtime_error("boom"); }, done);
  // An int carries no message, so this outcome is the bare "panicked" text, while the
  // runtime_error above adds "with message boom".
  rt.spawn_blocking([]() -> Decoded<std::string> { throw 7; }, done);
  rt.spawn_blocking([]() -> Decoded<std::string> { return std::string("42"); }, done);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return got.size() == 3; });
  int panics = 0, plain = 0, values = 0;
  // The three jobs may finish in any order and their task numbers are not fixed. The results are
  // therefore sorted by kind with patterns and counted, not compared by position.
  for (const auto& r : got) {
    if (r) {
      EXPECT_EQ(*r, "42");
      ++values;
    } else if (std::regex_match(r.error(), std::regex("^task [0-9]+ panicked with message boom$"))) {
      ++panics;
    } else if (std::regex_match(r.error(), std::regex("^task [0-9]+ panicked$"))) {
      ++plain;
    }
  }
  EXPECT_EQ(panics, 1);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(values, 1);
}

// Long jobs run on named threads of their own: a held one leaves the one pool
// thread free; each outcome reaches `done`; after shutdown a job is dropped
// and answers the cancel text, with what it held (a job's lease) gone first.
TEST(Runtime, LongJobsRunOnNamedThreads) {
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, std::string> got;  // by tag: value or error
  auto done = [&](std::string tag) {
    return [&, tag](Decoded<std::string> r) {
      std::lock_guard lock(m);
      // The prefix keeps an error apart from a value with the same text, since both are stored as
      // plain strings in one map.
      got[tag] = r ? *r : "error: " + r.error();
      cv.notify_all();
    };
  };
  auto wait_for = [&](const std::string& tag) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return got.count(tag) > 0; });
  };
  // This flag and the objects above are declared before the runtime, so they are destroyed after
  // it and jobs that refer to them do not outlive them.
  bool release = false;
  Runtime rt(1, 1);
  rt.spawn_long("zs-order-draft", [&]() -> Decoded<std::string> {
    // Linux limits a thread name to 16 bytes with the closing zero. "zs-order-draft" has 14
    // characters and so comes back whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return release; });
    return std::string(name);
  }, done("held"));
  rt.spawn_long("zs-gallery-run", []() -> Decoded<std::string> { throw std::runtime_error("boom"); }, done("throw"));
  rt.spawn_blocking([]() -> Decoded<std::string> { return std::string("pool"); }, done("pool"));
  // Both answers must arrive while the first long job is still waiting for `release`. If long jobs
  // used the single pool thread, the pool job could not run and this wait would time out after 60
  // seconds.
  ASSERT_TRUE(wait_for("pool"));
  ASSERT_TRUE(wait_for("throw"));
  EXPECT_TRUE(std::regex_match(got["throw"], std::regex("^error: task [0-9]+ panicked with message boom$")))
      << got["throw"];
  {
    std::lock_guard lock(m);
    EXPECT_EQ(got.count("held"), 0u);
    release = true;
    cv.notify_all();
  }
  ASSERT_TRUE(wait_for("held"));
  EXPECT_EQ(got["held"], "zs-order-draft");
  rt.shutdown();

  Jobs jobs;
  // An order draft occupies the upload group, which is why that group is queried below. The lease
  // is moved into the job's closure, leaving the closure as its only owner, so destroying the job
  // is what frees the group.
  auto lease = std::make_shared<JobLease>(std::move(*start_job(jobs, JobKind::order_draft)));
  bool free_at_answer = false;
  rt.spawn_long("zs-gallery-run", [lease = std::move(lease)]() -> Decoded<std::string> { return std::string("ran"); },
                [&](Decoded<std::string> r) {
                  // The group is queried inside the callback because the order is the point: the
                  // dropped job and its lease must be gone before the answer is given, or a caller
                  // that retries on the answer would be refused.
                  free_at_answer = !job_running(jobs, JobGroup::upload);
                  std::lock_guard lock(m);
                  got["dropped"] = r ? *r : r.error();
                });
  // There is no wait before this check. After shutdown the cancel answer has to be delivered
  // before spawn_long returns.
  EXPECT_TRUE(std::regex_match(got["dropped"], std::regex("^task [0-9]+ was cancelled$"))) << got["dropped"];
  EXPECT_TRUE(free_at_answer);
}

using test::CallLog;

// A body that hands its call to the blocking pool frees its runtime worker at
// once: four held blocking commands (folder openings among them) on a runtime
// of four workers leave a quick asynchronous command answering; they answer
// once let go.
TEST(Runtime, BlockingCommandsHoldNoRuntimeWorker) {
  test::TempDir t;
  const std::string go = (t / "go").string();
  test::ScopedEnv config("XDG_CONFIG_HOME", (t / "config").string());
  // The fault holds each blocking command until the file `go` exists, so creating that file later
  // lets all of them go at once.
  test::ScopedEnv faults("ZS_FAULTS", "blocking_command=wait:" + go);
  seams::reload();
  {
    auto state = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
    Runtime rt(4, 8);
    CommandHost host;
    host.runtime = &rt;
    host.state = state.get();
    CallLog log;
    // Calls 1 to 5 are held, one more than the runtime has workers. If a held command kept its
    // worker, none would be left for call 6.
    for (int id = 1; id <= 2; ++id)
      handle_command(host, log.call(id, "check_paths_exist", {{"paths", {t.path().string()}}}));
    handle_command(host, log.call(3, "open_catalog", {{"path", t.path().string()}}));
    handle_command(host, log.call(4, "open_single_photo", {{"path", (t / "none.jpg").string()}}));
    handle_command(host, log.call(5, "get_default_app_status_cmd", nlohmann::json::object()));
    handle_command(host, log.call(6, "raw_explorer_thumbnails", nlohmann::json::object()));
    ASSERT_TRUE(log.wait_for(6));
    EXPECT_EQ(log.count(), 1u) << "a held blocking command answered";
    EXPECT_TRUE(log.got[6].ok);
    EXPECT_EQ(log.got[6].text, "false");
    // The file's existence is the signal. It is made only after the count has shown that call 6
    // alone was answered.
    std::ofstream(go).put('1');
    for (int id = 1; id <= 5; ++id) {
      ASSERT_TRUE(log.wait_for(id));
      EXPECT_TRUE(log.got[id].ok) << log.got[id].text;
    }
    EXPECT_EQ(log.got[1].text, "[true]");
    EXPECT_TRUE(log.got[3].text.starts_with("{\"directory\":")) << log.got[3].text;
    EXPECT_EQ(log.got[4].text, "null");
    EXPECT_TRUE(log.got[5].text.starts_with("{\"extensions\":[\".jpg\"")) << log.got[5].text;
  }
  // The fault has to be cleared and reloaded before the next part, whose check_paths_exist calls
  // would otherwise look for the go file too.
  test::ScopedEnv none("ZS_FAULTS", std::nullopt);
  seams::reload();
  // An editor hand-off waiting on its dialog keeps the one runtime worker free.
  test::ScopedEnv root("QUILLMAR_GALLERY_WORK_ROOT", (t / "root").string());
  auto state = new_app_state(std::nullopt, AppStateOptions{});
  uint64_t photo = register_file_path(*state->file_ids, t.file("a.jpg").string());
  std::mutex m;
  std::condition_variable cv;
  bool asked = false, released = false;
  Runtime rt(1, 2);
  CommandHost host;
  host.runtime = &rt;
  host.state = state.get();
  host.dialog = [&](const std::string& name, const nlohmann::json& args) -> Decoded<nlohmann::json> {
    EXPECT_EQ(name, "dialog.open");
    EXPECT_EQ(args["title"], "Choose your photo editor");
    std::unique_lock lock(m);
    asked = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
    return nlohmann::json(nullptr);  // cancelled
  };
  CallLog log;
  handle_command(host, log.call(1, "edit_externally", {{"fileIds", {photo}}, {"mode", "choose"}}));
  {
    std::unique_lock lock(m);
    // Without this wait, call 2 could be answered before the dialog was even open, and the test
    // would pass without showing anything.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return asked; }));
  }
  handle_command(host, log.call(2, "check_paths_exist", {{"paths", {t.path().string()}}}));
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.answer(2).text, "[true]");
  EXPECT_FALSE(log.answered(1));
  {
    std::lock_guard lock(m);
    // The flag changes under the lock so that the dialog thread cannot check it, miss the change
    // and then sleep through the notification.
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_EQ(log.answer(1).text, "[]");

  // A sign-in waiting for the browser does so on a thread of its own: the one
  // pool thread still answers, and closing the main window ends the wait.
  std::string opened;
  // An empty optional reports that the browser was opened without error, so the sign-in goes on to
  // wait for a reply that never comes in this test.
  host.open_url = [&](const std::string& url) -> std::optional<std::string> {
    std::lock_guard lock(m);
    opened = url;
    cv.notify_all();
    return std::nullopt;
  };
  handle_command(host, log.call(3, "gallery_sign_in", nlohmann::json::object()));
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return !opened.empty(); }));
  }
  EXPECT_NE(opened.find("/oauth/authorize?response_type=code&"), std::string::npos) << opened;
  // Linux lists each thread of the process as a folder here, with its name in `comm`. Counting the
  // names shows that the sign-in has exactly one thread of its own.
  auto named = [] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(e.path() / "comm");
      std::string name;
      std::getline(comm, name);
      names.push_back(name);
    }
    return std::count(names.begin(), names.end(), "zs-sign-in");
  };
  // Nothing signals that the thread has taken its name, so this polls for up to 600 x 50 ms, or 30
  // seconds.
  for (int i = 0; i < 600 && named() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(named(), 1);
  handle_command(host, log.call(4, "check_paths_exist", {{"paths", {t.path().string()}}}));
  ASSERT_TRUE(log.wait_for(4));
  EXPECT_EQ(log.answer(4).text, "[true]");
  EXPECT_FALSE(log.answered(3));
  // abandon_job hands back the running sign-in, if there is one, and setting its cancel flag is
  // what makes the waiting thread stop and answer with the cancel text.
  if (auto waiting = abandon_job(state->jobs, JobGroup::sign_in)) waiting->cancel_requested = true;
  ASSERT_TRUE(log.wait_for(3));
  EXPECT_EQ(log.answer(3).text, "operation cancelled by user");
  // The host and log are declared after the runtime and so are destroyed before it. Shutting down
  // here stops the runtime while both still exist.
  rt.shutdown();
}

// A gallery upload runs on a thread of its own: while it waits on the
// service's verification, one blocking-pool thread still answers folder
// commands, and the upload answers once the service does.
TEST(Runtime, GalleryUploadHoldsNoPoolThread) {
  test::TempDir t;
  const std::string go = (t / "go").string();
  auto fake = fake::FakeGallery::start({});
  ASSERT_TRUE(fake) << fake.error();
  // The first processing answer waits until the test lets it go.
  (*fake)->add_rules(nlohmann::json::array({{{"method", "GET"}, {"path", "/api/v2/galleries/*/processing"},
                                              {"holdUntil", go}, {"body", {{"ready", false}}}, {"times", 1}}}));
  test::ScopedEnv config("XDG_CONFIG_HOME", (t / "config").string());
  test::ScopedEnv origin("ZELNOR_SELECT_GALLERY_ORIGIN", (*fake)->origin());
  test::ScopedEnv root("QUILLMAR_GALLERY_WORK_ROOT", (t / "root").string());
  test::ScopedEnv sets("ZS_TEST_SET", "sleep=record");
  seams::reload();
  auto state = new_app_state(std::nullopt, AppStateOptions{});
  ASSERT_TRUE(state->gallery && !state->gallery->connection->folder.empty());
  Rgb8Image img{32, 24, std::vector<uint8_t>(32 * 24 * 3, 90)};
  auto jpeg = encode_jpeg_rgb8(img, 90);
  ASSERT_TRUE(jpeg);
  std::string photo = t.file("a.jpg", std::string(jpeg->begin(), jpeg->end())).string();
  Runtime rt(1, 1);
  CommandHost host;
  host.runtime = &rt;
  host.state = state.get();
  CallLog log;
  host.emit = log.sink();
  nlohmann::json request = {{"photoPaths", {photo}}, {"recommendedPhotoPaths", nlohmann::json::array()},
                            {"title", "T"}, {"clientName", "C"}, {"locale", "en"}, {"category", "other"},
                            {"accessMode", "link"}, {"printCreditMinor", 0}, {"useDeviceSession", true}};
  handle_command(host, log.call(1, "gallery_upload_and_publish", {{"request", request}}));
  ASSERT_TRUE(log.wait([&] {
    // The wait also ends if the upload has already answered. An early failure then shows its own
    // text in the next assertion instead of a plain timeout.
    for (const auto& e : log.events)
      if (e.find("\"stage\":\"verifying\"") != std::string::npos) return true;
    return log.got.contains(1);
  }));
  ASSERT_FALSE(log.answered(1)) << log.answer(1).text;
  handle_command(host, log.call(2, "check_paths_exist", {{"paths", {t.path().string()}}}));
  handle_command(host, log.call(3, "open_catalog", {{"path", t.path().string()}}));
  ASSERT_TRUE(log.wait_for(2));
  ASSERT_TRUE(log.wait_for(3));
  EXPECT_FALSE(log.answered(1));
  EXPECT_EQ(log.answer(2).text, "[true]");
  EXPECT_TRUE(log.answer(3).ok) << log.answer(3).text;
  std::ofstream(go).put('1');
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_TRUE(log.answer(1).ok) << log.answer(1).text;
  // The upload group must already be free when the answer arrives, so that a new upload can start
  // straight away.
  EXPECT_FALSE(job_running(state->jobs, JobGroup::upload));
  rt.shutdown();
  // The earlier setting stays in force until the test returns, so it is unset explicitly here for
  // the reload to see; otherwise later tests would inherit it.
  test::ScopedEnv none("ZS_TEST_SET", std::nullopt);
  seams::reload();
}

// Calls and blocking jobs dropped at shutdown reject their calls.
// An order draft holds the upload group on a thread of its own: with one pool
// thread, a second order is refused at once while folder commands answer; the
// cancelled order answers the cancel text with the group already free.
TEST(Runtime, OrderDraftHoldsNoPoolThread) {
  test::TempDir t;
  test::ScopedEnv config("XDG_CONFIG_HOME", (t / "config").string());
  // The order's job waits a moment before preparing, so the pause lands first.
  test::ScopedEnv sets("ZS_TEST_SET", "job_delay_ms=2000,job_delay_name=order-draft");
  seams::reload();
  auto state = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
  ASSERT_TRUE(state->gallery && !state->gallery->connection->folder.empty());
  std::string photo = t.file("a.jpg").string();
  Runtime rt(1, 1);
  CommandHost host;
  host.runtime = &rt;
  host.state = state.get();
  CallLog log;
  handle_command(host, log.call(1, "gallery_order_framed_print", {{"photoPaths", {photo}}}));
  // Call 1 returns before its job has taken the upload group, so this polls for up to 6000 x 10
  // ms, or one minute. Pausing or ordering again before then would test nothing.
  for (int i = 0; i < 6000 && !job_running(state->jobs, JobGroup::upload); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(job_running(state->jobs, JobGroup::upload));
  handle_command(host, log.call(2, "gallery_upload_pause", {{"paused", true}}));
  ASSERT_TRUE(log.wait_for(2));
  EXPECT_EQ(log.got[2].text, "true");
  // The group is held by the delayed or paused first order, so this one must be refused at once.
  // Queuing it behind the first would leave call 3 unanswered.
  handle_command(host, log.call(3, "gallery_order_framed_print", {{"photoPaths", {photo}}}));
  handle_command(host, log.call(4, "check_paths_exist", {{"paths", {t.path().string()}}}));
  handle_command(host, log.call(5, "open_catalog", {{"path", t.path().string()}}));
  for (int id = 3; id <= 5; ++id) ASSERT_TRUE(log.wait_for(id));
  EXPECT_FALSE(log.got[3].ok);
  EXPECT_EQ(log.got[3].text,
            "Another Zelnor Dorazer upload is already in progress. Cancel it before starting a new one.");
  EXPECT_EQ(log.got[4].text, "[true]");
  EXPECT_TRUE(log.got[5].ok) << log.got[5].text;
  // Calls 2 to 5 make up the four answers, so call 1 is still open.
  EXPECT_EQ(log.count(), 4u) << "the paused order answered";
  handle_command(host, log.call(6, "gallery_upload_cancel", nlohmann::json::object()));
  ASSERT_TRUE(log.wait_for(6));
  EXPECT_EQ(log.got[6].text, "true");
  ASSERT_TRUE(log.wait_for(1));
  EXPECT_FALSE(log.got[1].ok);
  EXPECT_EQ(log.got[1].text, "operation cancelled by user");
  EXPECT_FALSE(job_running(state->jobs, JobGroup::upload));
  std::error_code ec;
  fs::path drafts = state->gallery->connection->folder / "order-drafts";
  // A cancelled order may leave no drafts folder or an empty one, but no half-made draft inside
  // it.
  EXPECT_TRUE(!fs::exists(drafts) || fs::is_empty(drafts, ec));
  test::ScopedEnv none("ZS_TEST_SET", std::nullopt);
  seams::reload();
}

TEST(Runtime, DroppedAtShutdownRejects) {
  CallLog log;
  {
    Runtime rt(1, 1);
    CommandHost host;
    host.runtime = &rt;
    // Shutdown comes before both calls, so neither job runs and the host needs no state. The
    // answers arrive only when the runtime itself is destroyed, hence a count of 0 inside the
    // block and 2 after it.
    rt.shutdown();
    handle_command(host, log.call(1, "check_paths_exist", {{"paths", nlohmann::json::array()}}));
    auto held = std::make_shared<Responder>(log.call(2, "", nullptr).responder);
    rt.spawn_blocking([]() -> Decoded<std::string> { return std::string("1"); },
                      [held](Decoded<std::string> r) {
                        if (r) held->resolve(*r);
                        else held->reject(r.error());
                      });
    EXPECT_EQ(log.count(), 0u);
  }
  ASSERT_EQ(log.count(), 2u);
  EXPECT_FALSE(log.got[1].ok);
  // The two texts show two paths. Call 1 is rejected because its Responder is destroyed
  // unanswered, while call 2 has a `done` callback that receives the cancel error and passes it
  // on.
  EXPECT_EQ(log.got[1].text, kDroppedCallText);
  EXPECT_FALSE(log.got[2].ok);
  EXPECT_TRUE(std::regex_match(log.got[2].text, std::regex("^task [0-9]+ was cancelled$"))) << log.got[2].text;
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<CommandAnswer> got;
  {
    // The first answer wins: the late reject is ignored, and the destructor adds nothing once an
    // answer was given. The second Responder never answers, so its destructor sends the rejection,
    // which makes two answers in total.
    Responder r([&](CommandAnswer a) { got.push_back(a); });
    r.resolve("1");
    r.reject("late");
  }
  { Responder dropped([&](CommandAnswer a) { got.push_back(a); }); }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].ok);
  EXPECT_EQ(got[0].text, "1");
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].text, kDroppedCallText);
}

}  // namespace
}  // namespace zs
