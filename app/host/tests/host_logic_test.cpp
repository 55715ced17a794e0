/*
 * Exercises host behaviour without a real window or web view. Window presentation runs through
 * callbacks into a fake, while a LaunchWindow carries what the ready step did over to the present
 * step. Image replies are collected in a vector, and sign-in cancelling is observed through a job
 * lease. The window-state and single-instance tests do touch the system: they use temporary
 * folders named by process id, and the latter also a local socket with a listener thread.
 */
#include "zs/host/host_logic.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "zs/app/app_state.hpp"

using namespace zs;

// The value is hashed untrimmed, so three spaces still give a suffix; only an empty or null value
// leaves the identifier as it is.
TEST(Isolation, SuffixOfTheRawValue) {
  EXPECT_EQ(isolation_suffix("C:\\Work"), ".isolated2a8d0efd1d38ff9b");
  EXPECT_EQ(isolation_suffix("x"), ".isolated52622147992ab4ac");
  EXPECT_EQ(isolation_suffix("   "), ".isolatedf28bd20655d52e29");
  EXPECT_EQ(app_identifier_for("example.zelnor.select", ""), "example.zelnor.select");
  EXPECT_EQ(app_identifier_for("example.zelnor.select", nullptr), "example.zelnor.select");
  EXPECT_EQ(app_identifier_for("a", "x"), "a.isolated52622147992ab4ac");
  // Values across the 8-byte block boundary differ from each other.
  EXPECT_NE(work_root_hash("abcdefg"), work_root_hash("abcdefgh"));
}

namespace {
// In-memory window that records what the presentation code does to it. The callbacks from ops()
// capture this object's address, so it must outlive them and stay in place. They read the failure
// flags when called, so a test can flip a flag between two steps.
struct FakeWindow {
  bool visible = false, maximized = false, focused = false;
  double opacity = 1.0;
  bool cloak_fails = false, show_fails = false;
  int shows = 0;
  PresentOps ops() {
    PresentOps o;
    o.set_cloaked = [this](bool c) -> std::optional<std::string> {
      // An empty optional means success. A failure returns before opacity changes, so the window
      // keeps the look it had.
      if (cloak_fails) return std::string("no compositor");
      opacity = c ? 0.0 : 1.0;
      return std::nullopt;
    };
    o.is_visible = [this]() -> std::optional<bool> { return visible; };
    o.is_maximized = [this]() -> std::optional<bool> { return maximized; };
    o.show = [this]() -> std::optional<std::string> {
      if (show_fails) return std::string("show failed");
      ++shows;
      visible = true;
      return std::nullopt;
    };
    o.focus = [this] { focused = true; };
    return o;
  }
};
}  // namespace

TEST(Presentation, CloakShowAndPresentOnce) {
  LaunchWindow lw;
  FakeWindow w;
  w.maximized = true;
  auto ops = w.ops();
  EXPECT_TRUE(on_main_window_ready(lw, "main", ops));
  EXPECT_TRUE(lw.cloaked);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.opacity, 0.0);
  // The answer is the error text, so an empty one means success. The window was already shown
  // while cloaked, so presenting only uncloaks and focuses it, and shows stays at 1.
  EXPECT_FALSE(present_main_window(lw, "main", ops));
  EXPECT_FALSE(lw.cloaked);
  EXPECT_TRUE(lw.presented);
  EXPECT_EQ(w.opacity, 1.0);
  EXPECT_EQ(w.shows, 1);
  EXPECT_TRUE(w.focused);
  // Cleared so that a second focus call would be noticed.
  w.focused = false;
  EXPECT_FALSE(present_main_window(lw, "main", ops));  // second present: nothing
  EXPECT_FALSE(w.focused);
}

TEST(Presentation, Failures) {
  {  // cloak fails: stays hidden until presented
    LaunchWindow lw;
    FakeWindow w;
    w.maximized = true;
    w.cloak_fails = true;
    auto ops = w.ops();
    // Still true although the cloak failed: the answer does not tell whether the window is
    // cloaked, lw.cloaked does.
    EXPECT_TRUE(on_main_window_ready(lw, "main", ops));
    EXPECT_FALSE(lw.cloaked);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(present_main_window(lw, "main", ops));
    EXPECT_TRUE(w.visible);
  }
  {  // uncloak fails: a later call tries again
    LaunchWindow lw;
    FakeWindow w;
    w.maximized = true;
    auto ops = w.ops();
    on_main_window_ready(lw, "main", ops);
    // Set only after the ready step, so cloaking worked and just the uncloaking fails.
    w.cloak_fails = true;
    EXPECT_EQ(present_main_window(lw, "main", ops), "no compositor");
    EXPECT_TRUE(lw.cloaked);
    EXPECT_FALSE(lw.presented);
    w.cloak_fails = false;
    EXPECT_FALSE(present_main_window(lw, "main", ops));
    EXPECT_TRUE(lw.presented);
  }
  {  // show fails: not presented
    LaunchWindow lw;
    FakeWindow w;
    // The ready step is left out here, so presenting has to show the window itself and meets the
    // failure.
    w.show_fails = true;
    auto ops = w.ops();
    EXPECT_EQ(present_main_window(lw, "main", ops), "show failed");
    EXPECT_FALSE(lw.presented);
  }
  {  // the portal is never cloaked, guarded or presented
    LaunchWindow lw;
    FakeWindow w;
    w.maximized = true;
    auto ops = w.ops();
    EXPECT_FALSE(on_main_window_ready(lw, "zelnor-portal", ops));
    EXPECT_EQ(w.opacity, 1.0);
    EXPECT_EQ(present_main_window(lw, "zelnor-portal", ops), std::string(kOnlyMainPresentsText));
    EXPECT_FALSE(lw.presented);
  }
}

TEST(Presentation, CloseCancelsPendingSignIn) {
  AppState state;
  auto lease = start_job(state.jobs, JobKind::sign_in);
  ASSERT_TRUE(lease);
  on_main_window_close(state, "zelnor-portal");
  EXPECT_FALSE(lease->job().cancelled());
  on_main_window_close(state, "main");
  EXPECT_TRUE(lease->job().cancelled());
  // The lease is still alive at this point, so freeing the slot does not wait for its holder to
  // let go.
  EXPECT_FALSE(job_running(state.jobs, JobGroup::sign_in));  // the slot is free at once
  on_main_window_close(state, "main");  // nothing pending: nothing changes
}

TEST(SchemeReply, FinishesOnceAndDroppedIs500) {
  // Declared outside the inner scopes, because a reply may still call its sink from its
  // destructor, and the checks must run after that.
  std::vector<SchemeAnswer> got;
  {
    SchemeReply r([&](SchemeAnswer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 500);
  EXPECT_EQ(got[0].content_type, "text/plain");
  EXPECT_EQ(got[0].body, "image request dropped");
  got.clear();
  {
    SchemeReply r([&](SchemeAnswer a) { got.push_back(std::move(a)); });
    // The moved-from reply is destroyed too and must stay silent; otherwise its dropped answer
    // would join the 200 in got.
    SchemeReply moved = std::move(r);
    moved.respond(text_answer(200, "ok"));
    moved.respond(text_answer(201, "twice"));
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 200);
  got.clear();
  unknown_zsimg_route({"main", "zsimg://localhost/nope", "/nope", "", "GET", "zsapp://localhost"},
                      SchemeReply([&](SchemeAnswer a) { got.push_back(std::move(a)); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].status, 404);
  EXPECT_EQ(got[0].body, "unknown zsimg route");
}

TEST(WindowState, RoundTripAndRestoreRules) {
  auto dir = fs::temp_directory_path() / ("zs-ws-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The folder "sub" is not created here, so writing has to make the parent folder itself.
  auto file = dir / "sub" / ".window-state.json";
  WindowStates s{{"main", {1500, 900, 10, 20, true, true, false}}};
  ASSERT_TRUE(write_window_states(file, s));
  auto back = read_window_states(file);
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].width, 1500);
  EXPECT_TRUE(back["main"].maximized);
  auto j = nlohmann::json::parse(std::ifstream(file));
  EXPECT_EQ(j["main"].size(), 7u);
  EXPECT_FALSE(j["main"].contains("visible"));
  // The state file must be alone in its folder, so a write leaves no temporary file beside it.
  for (auto& e : fs::directory_iterator(file.parent_path()))
    EXPECT_EQ(e.path().filename(), ".window-state.json");
  std::vector<Rect> mon{{0, 0, 1920, 1080}};
  // 800 x 600 is raised to the 900 x 620 minimum; x stays 50, as the window still fits the
  // monitor.
  Rect small = restored_rect({800, 600, 50, 50}, 900, 620, mon);
  EXPECT_EQ(small.width, 900);
  EXPECT_EQ(small.height, 620);
  EXPECT_EQ(small.x, 50);
  // The saved position lies outside the only monitor, so the window is centred: (1920 - 1500) / 2
  // = 210 and (1080 - 900) / 2 = 90.
  Rect off = restored_rect({1500, 900, 5000, 5000}, 900, 620, mon);
  EXPECT_EQ(off.x, 210);
  EXPECT_EQ(off.y, 90);
  // The temporary stream closes at the end of the statement, so the text is on file before the
  // read.
  std::ofstream(file) << "not json";
  EXPECT_TRUE(read_window_states(file).empty());
  fs::remove_all(dir);
}

TEST(SingleInstance, MessageAndHandOver) {
  // The explicit length keeps the NUL inside the argument. Together with the empty argument it
  // shows that neither may act as a separator in the message.
  std::vector<std::string> args{"zelnor-select", "", std::string("a\0b", 3), "--"};
  auto msg = encode_instance_message(args, "/work");
  auto back = decode_instance_message(msg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->first, args);
  EXPECT_EQ(back->second, "/work");
  // The length must match exactly: one byte missing or one byte extra refuses the whole message.
  EXPECT_FALSE(decode_instance_message(msg.substr(0, msg.size() - 1)));
  EXPECT_FALSE(decode_instance_message(msg + "x"));
  EXPECT_FALSE(decode_instance_message(std::string("\xff\xff\xff\xff", 4)));

  auto dir = fs::temp_directory_path() / ("zs-si-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A stale socket file is replaced.
  std::ofstream(dir / "id.sock") << "";
  auto first = claim_single_instance(dir, "id", {"p"}, "/");
  ASSERT_EQ(first.role, InstanceRole::primary);
  ASSERT_GE(first.listen_fd, 0);
  // Masking with perms::all leaves just the permission bits: owner read and write, nothing for
  // group or others.
  EXPECT_EQ(fs::status(dir / "id.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::optional<std::pair<std::vector<std::string>, std::string>> got;
  // Accepting runs on its own thread while this one makes the second claim. The join comes before
  // got is read, so it needs no lock.
  std::thread listener([&] { got = accept_instance_message(first.listen_fd); });
  auto second = claim_single_instance(dir, "id", {"p", "a.jpg"}, "/elsewhere");
  listener.join();
  EXPECT_EQ(second.role, InstanceRole::handed_over);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->first, (std::vector<std::string>{"p", "a.jpg"}));
  EXPECT_EQ(got->second, "/elsewhere");
  // A socket path beyond sun_path: no listener, but the start goes on.
  auto longer = claim_single_instance(dir, std::string(120, 'x'), {"p"}, "/");
  EXPECT_EQ(longer.role, InstanceRole::primary);
  // On Linux sun_path holds 108 bytes, so the 120-character id alone is too long; -1 means there
  // is no descriptor to close.
  EXPECT_EQ(longer.listen_fd, -1);
  ::close(first.listen_fd);
  fs::remove_all(dir);
}
