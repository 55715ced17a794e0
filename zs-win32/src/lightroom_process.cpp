/*
 * Finds, starts, fronts and closes Lightroom, and hands it transfer requests. Processes are looked
 * up afresh in /proc on each query, while fronting talks to the window manager over one X
 * connection that is kept and guarded by a lock. dispatch_transfer writes the trigger and then
 * launches or fronts Lightroom, or reports that a restart is needed before the plug-in can take
 * the request. restart_lightroom_and_dispatch carries out that restart: it asks Lightroom to
 * close, waits for its processes to go and dispatches again.
 */
#include "zs/win32/lightroom_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "zs/win32/dynamic_library.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/registry.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"

extern char** environ;

namespace zs {

namespace {

// Limit for the registry path in UTF-16 units, terminator included: 1023 units pass, 1024 do not.
constexpr size_t kAppPathUnits = 1024;
// Together with the interval below this allows about 15 seconds for closing: 60 polls of 250 ms.
constexpr int kClosePolls = 60;
constexpr int kClosePollMs = 250;

bool regular_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A file that cannot be opened gives an empty string, as happens when a process ends during the
// scan.
std::string first_line_of(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The state letter of /proc/PID/stat: the field after the name's closing parenthesis.
char process_state(const fs::path& dir) {
  std::string stat = first_line_of(dir / "stat");
  // The name may itself hold spaces and parentheses, so the search runs from the end: "42 (a) b) S
  // 1" gives 'S'. Searching for the first one would give 'b'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return '?';
  return stat[close + 2];
}

}  // namespace

// Tries the two usual install folders below ProgramFiles first and the App Paths entry in the
// registry after that. A candidate counts only if it is a regular file.
std::optional<fs::path> find_lightroom_exe() {
  if (const char* pf = std::getenv("ProgramFiles"); pf != nullptr) {
    const fs::path adobe = fs::path(pf) / "Adobe";
    for (const char* folder : {"Adobe Lightroom Classic", "Adobe Lightroom"}) {
      fs::path exe = adobe / folder / std::string(kLightroomExeName);
      if (regular_file(exe)) return exe;
    }
  }
  auto value = reg_view().get_string(kLightroomAppPathsKey, "", RegHive::local_machine);
  if (!value || value->empty() || utf8_to_utf16(*value).size() + 1 > kAppPathUnits) return std::nullopt;
  fs::path exe(*value);
  if (regular_file(exe)) return exe;
  return std::nullopt;
}

// Lists the Lightroom processes that belong to uid, in ascending order; bring_lightroom_to_front
// relies on that order for its binary search. A process that vanishes during the scan fails one of
// the tests and is left out.
std::vector<uint32_t> lightroom_process_ids_in(const fs::path& proc, uint32_t uid) {
  std::vector<uint32_t> ids;
  std::error_code ec;
  fs::directory_iterator it(proc, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
    // Only the numeric folders of /proc are processes. Ten digits are enough for any 32-bit
    // number, and the range test further down removes values such as 9999999999.
    if (name.empty() || name.size() > 10 || !std::all_of(name.begin(), name.end(), digit)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != uid) continue;
    if (text::ascii_lower(first_line_of(it->path() / "comm")) != text::ascii_lower(kLightroomExeName)) continue;
    // A process that has exited but is not yet reaped still has its folder. Counting it would make
    // the wait for closing run on after Lightroom is gone. An unreadable state, '?', still counts
    // as running.
    if (char s = process_state(it->path()); s == 'Z' || s == 'X') continue;
    unsigned long pid = std::strtoul(name.c_str(), nullptr, 10);
    if (pid == 0 || pid > UINT32_MAX) continue;
    ids.push_back(static_cast<uint32_t>(pid));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<uint32_t> lightroom_process_ids() {
  std::vector<uint32_t> ids = lightroom_process_ids_in("/proc", ::getuid());
  // Test builds: ZS_TEST_SET=lightroom_exe_under=DIR counts only the processes
  // started from below DIR, so that tests running side by side see their own.
  if (auto under = seams::test_value("lightroom_exe_under")) {
    const std::string prefix = *under + "/";
    // A process whose exe link cannot be read is dropped as well. Erasing keeps the remaining ids
    // in order.
    std::erase_if(ids, [&](uint32_t pid) {
      std::error_code ec;
      fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", ec);
      return ec || !exe.native().starts_with(prefix);
    });
  }
  return ids;
}

bool lightroom_is_running() { return !lightroom_process_ids().empty(); }

namespace {

// The X client library, loaded by the first fronting: only that needs it.
struct XcbApi {
  xcb_connection_t* (*connect)(const char*, int*);
  void (*disconnect)(xcb_connection_t*);
  int (*connection_has_error)(xcb_connection_t*);
  const xcb_setup_t* (*get_setup)(xcb_connection_t*);
  xcb_screen_iterator_t (*setup_roots_iterator)(const xcb_setup_t*);
  void (*screen_next)(xcb_screen_iterator_t*);
  xcb_intern_atom_cookie_t (*intern_atom)(xcb_connection_t*, uint8_t, uint16_t, const char*);
  xcb_intern_atom_reply_t* (*intern_atom_reply)(xcb_connection_t*, xcb_intern_atom_cookie_t, xcb_generic_error_t**);
  xcb_get_property_cookie_t (*get_property)(xcb_connection_t*, uint8_t, xcb_window_t, xcb_atom_t, xcb_atom_t, uint32_t,
                                            uint32_t);
  xcb_get_property_reply_t* (*get_property_reply)(xcb_connection_t*, xcb_get_property_cookie_t, xcb_generic_error_t**);
  void* (*get_property_value)(const xcb_get_property_reply_t*);
  int (*get_property_value_length)(const xcb_get_property_reply_t*);
  xcb_void_cookie_t (*send_event)(xcb_connection_t*, uint8_t, xcb_window_t, uint32_t, const char*);
  xcb_void_cookie_t (*map_window)(xcb_connection_t*, xcb_window_t);
  int (*flush)(xcb_connection_t*);
};

// The loaded table, or null when the library cannot be loaded.
const XcbApi* load_xcb() {
  // Runs once, and a failure is remembered as null. The table is static too, so the returned
  // pointer stays valid for the whole process.
  static const XcbApi* loaded = [] () -> const XcbApi* {
    static XcbApi a{};
    const char* so = "libxcb.so.1";
    std::string e;
    void* lib = dynlib::open(so, e);
    using dynlib::bind;
    if (lib == nullptr ||
        !(bind(lib, so, "xcb_connect", a.connect, e) && bind(lib, so, "xcb_disconnect", a.disconnect, e) &&
          bind(lib, so, "xcb_connection_has_error", a.connection_has_error, e) &&
          bind(lib, so, "xcb_get_setup", a.get_setup, e) &&
          bind(lib, so, "xcb_setup_roots_iterator", a.setup_roots_iterator, e) &&
          bind(lib, so, "xcb_screen_next", a.screen_next, e) && bind(lib, so, "xcb_intern_atom", a.intern_atom, e) &&
          bind(lib, so, "xcb_intern_atom_reply", a.intern_atom_reply, e) &&
          bind(lib, so, "xcb_get_property", a.get_property, e) &&
          bind(lib, so, "xcb_get_property_reply", a.get_property_reply, e) &&
          bind(lib, so, "xcb_get_property_value", a.get_property_value, e) &&
          bind(lib, so, "xcb_get_property_value_length", a.get_property_value_length, e) &&
          bind(lib, so, "xcb_send_event", a.send_event, e) && bind(lib, so, "xcb_map_window", a.map_window, e) &&
          bind(lib, so, "xcb_flush", a.flush, e)))
      return nullptr;
    return &a;
  }();
  return loaded;
}

// Only called once load_xcb() has answered.
const XcbApi& xcb() { return *load_xcb(); }

// The program's own display connection for fronting, made on first use and
// kept; every use holds the lock.
struct DisplayLink {
  std::mutex lock;
  xcb_connection_t* conn = nullptr;
  xcb_screen_t* screen = nullptr;
  // Set once a connection has been attempted, so that a failure is not repeated on each call. Only
  // the loss of a working connection clears it.
  bool tried = false;
};

DisplayLink& display_link() {
  static DisplayLink link;
  return link;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  // The 0 asks the server to create the atom if it does not exist yet, so XCB_ATOM_NONE below
  // means that the request failed.
  auto cookie = xcb().intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb().intern_atom_reply(c, cookie, nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t a = r->atom;
  // XCB allocates replies with malloc and leaves them to the caller, hence free and not delete.
  std::free(r);
  return a;
}

// A property's bytes (up to 64 KiB), or empty.
std::string property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  if (prop == XCB_ATOM_NONE) return {};
  // The length counts 32-bit units: 16384 times 4 is 65536 bytes, and a longer value is cut there.
  // If the property has another type than asked for, the value comes back empty.
  auto cookie = xcb().get_property(c, 0, w, prop, type, 0, 16384);
  xcb_get_property_reply_t* r = xcb().get_property_reply(c, cookie, nullptr);
  if (r == nullptr) return {};
  // The value's length is already in bytes.
  std::string out(static_cast<const char*>(xcb().get_property_value(r)),
                  static_cast<size_t>(xcb().get_property_value_length(r)));
  std::free(r);
  return out;
}

std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop) {
  std::string v = property(c, w, prop, XCB_ATOM_CARDINAL);
  // A missing property arrives as an empty string and ends here; memcpy then avoids reading an
  // integer from an unaligned address.
  if (v.size() < 4) return std::nullopt;
  uint32_t x;
  std::memcpy(&x, v.data(), 4);
  return x;
}

// Sends a request about window w to the window manager. A client message has room for five 32-bit
// values, so data must not hold more; slots left out stay zero.
void client_message(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t type,
                    std::initializer_list<uint32_t> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = type;
  size_t i = 0;
  for (uint32_t d : data) ev.data.data32[i++] = d;
  // Requests of this kind go to the root window with these two masks, because that is where the
  // window manager listens.
  xcb().send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

}  // namespace

// True means that a request was sent for a matching window, not that the window has already come
// forward. The link's lock is held from the connection check to the end, so two callers cannot
// share the connection halfway through.
bool bring_lightroom_to_front() {
  std::vector<uint32_t> pids = lightroom_process_ids();
  if (pids.empty()) return false;
  DisplayLink& link = display_link();
  std::lock_guard guard(link.lock);
  // A connection breaks when the X server goes away. Dropping it and clearing tried lets this same
  // call connect anew.
  if (link.conn != nullptr && xcb().connection_has_error(link.conn)) {
    xcb().disconnect(link.conn);
    link.conn = nullptr;
    link.tried = false;
  }
  if (!link.tried) {
    // Set before the first step that can fail, so each early return below leaves the attempt
    // marked as made.
    link.tried = true;
    if (load_xcb() == nullptr) return false;
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || display[0] == '\0') return false;
    int screen_number = 0;
    xcb_connection_t* c = xcb().connect(display, &screen_number);
    // xcb_connect does not return null on failure. It returns a connection in an error state,
    // which still has to be disconnected to free it.
    if (xcb().connection_has_error(c)) {
      xcb().disconnect(c);
      return false;
    }
    auto it = xcb().setup_roots_iterator(xcb().get_setup(c));
    // The display name selects a screen by number, but the setup offers only a list to walk:
    // screen 1 is one step from the start.
    for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb().screen_next(&it);
    if (it.rem == 0) {
      xcb().disconnect(c);
      return false;
    }
    link.conn = c;
    // Points into the setup data owned by the connection, so it is valid only as long as conn is.
    link.screen = it.data;
  }
  xcb_connection_t* c = link.conn;
  if (c == nullptr) return false;
  const xcb_window_t root = link.screen->root;
  const xcb_atom_t client_list = atom(c, "_NET_CLIENT_LIST");
  const xcb_atom_t wm_pid = atom(c, "_NET_WM_PID");
  const xcb_atom_t net_name = atom(c, "_NET_WM_NAME");
  const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
  const xcb_atom_t wm_state = atom(c, "WM_STATE");
  const xcb_atom_t active = atom(c, "_NET_ACTIVE_WINDOW");
  const xcb_atom_t change_state = atom(c, "WM_CHANGE_STATE");
  std::string list = property(c, root, client_list, XCB_ATOM_WINDOW);
  // The list is packed 4-byte window ids: 12 bytes give windows at offsets 0, 4 and 8. The first
  // one that passes the tests is fronted and ends the search.
  for (size_t off = 0; off + 4 <= list.size(); off += 4) {
    xcb_window_t w;
    std::memcpy(&w, list.data() + off, 4);
    auto pid = cardinal(c, w, wm_pid);
    // Windows without a process id cannot be matched to Lightroom and are passed over.
    if (!pid || !std::binary_search(pids.begin(), pids.end(), *pid)) continue;
    // Managed and not withdrawn (WM_STATE 1 normal or 3 iconic), with a title.
    std::string state = property(c, w, wm_state, wm_state);
    uint32_t st = 0;
    if (state.size() >= 4) std::memcpy(&st, state.data(), 4);
    if (st != 1 && st != 3) continue;
    // The UTF-8 title is tried first, then the older plain one; a window with neither is taken for
    // a helper window.
    if (property(c, w, net_name, utf8).empty() && property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING).empty()) continue;
    if (st == 3) {
      xcb().map_window(c, w);  // the ICCCM way back from iconic
      client_message(c, root, w, change_state, {1});
    }
    // Under the window manager conventions a leading 2 marks a request made on the user's direct
    // action, as a pager would send it.
    client_message(c, root, w, active, {2, XCB_CURRENT_TIME, 0, 0, 0});
    // XCB queues requests in memory; without the flush they could stay there after the return.
    xcb().flush(c);
    return true;
  }
  return false;
}

// Asks each process to end and does not wait for it. True means that at least one signal was
// delivered.
bool close_lightroom_windows() {
  bool sent = false;
  for (uint32_t pid : lightroom_process_ids())
    if (::kill(static_cast<pid_t>(pid), SIGTERM) == 0) sent = true;
  return sent;
}

// Starts Lightroom as a detached child and returns as soon as it is spawned; success says nothing
// about whether it finishes starting up.
IoResult<void> launch_lightroom() {
  auto exe = find_lightroom_exe();
  if (!exe) return std::unexpected(io_error(IoErrorKind::not_found, std::string(kLightroomNotFoundText)));
  std::string program = exe->native();
  char* argv[] = {program.data(), nullptr};
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own separates Lightroom from the program's terminal, so a Ctrl-C there does
  // not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  // Lightroom gets none of the program's standard streams.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error code itself, so rc is used here and not errno.
  if (rc != 0) return std::unexpected(os_error(rc));
  try {
    // Lightroom is a child of this process and would stay a zombie after its exit unless someone
    // waits for it. The thread is detached because that wait can last as long as Lightroom runs.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a reaper Lightroom still runs; its exit stays unreaped.
  }
  return {};
}

IoResult<DispatchOutcome> dispatch_transfer(const fs::path& lightroom_root, std::string_view request_id,
                                            bool plugin_changed) {
  // These states come from an earlier attempt at the same request. Left in place, the old result
  // would be read as the answer to the new one. A result in another state, such as "complete", is
  // kept.
  if (auto state = transfer_result_state(lightroom_root, request_id);
      state && (*state == "busy" || *state == "blocked" || *state == "partial"))
    ::unlink(transfer_result_path(lightroom_root, request_id).c_str());
  DispatchOutcome outcome;
  if (!lightroom_is_running()) {
    // The trigger is written before the launch so that it is already there when Lightroom starts.
    // If the launch fails, the trigger stays on disk.
    ZS_TRY_VOID(write_pending_trigger(lightroom_root, request_id));
    ZS_TRY_VOID(launch_lightroom());
    return DispatchOutcome{true, true, false};
  }
  outcome.running = true;
  // A running Lightroom that has not loaded a suitable plug-in cannot take the request. This
  // returns without writing a trigger and leaves the restart to the caller.
  if (plugin_changed || !plugin_version_loaded(read_plugin_version(lightroom_root))) {
    outcome.needs_restart = true;
    return outcome;
  }
  // Once the trigger is written the request counts as dispatched; a failure to bring the window
  // forward is ignored.
  ZS_TRY_VOID(write_pending_trigger(lightroom_root, request_id));
  (void)bring_lightroom_to_front();
  return outcome;
}

// Closes Lightroom if it is running, then dispatches. When it is not running, the wait is skipped.
IoResult<void> restart_lightroom_and_dispatch(const fs::path& lightroom_root, std::string_view request_id) {
  if (lightroom_is_running()) {
    (void)close_lightroom_windows();
    // Test builds: ZS_TEST_SET=lightroom_close_poll_ms=N shortens the interval.
    const long long poll_ms = seams::test_int("lightroom_close_poll_ms").value_or(kClosePollMs);
    // Sleeps before each check, since closing takes a moment, and leaves as soon as no process
    // remains.
    for (int i = 0; i < kClosePolls; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
      if (!lightroom_is_running()) break;
    }
    // The loop may have ended by success or by running out of polls, so the state is checked once
    // more. If Lightroom is still open, for instance at a save prompt, nothing is dispatched and
    // the caller gets the error.
    if (lightroom_is_running())
      return std::unexpected(io_error(IoErrorKind::other, std::string(kLightroomStillOpenText)));
  }
  // Normally Lightroom is gone by now, so this writes the trigger and launches it. Passing false
  // is right because a new process loads the plug-in afresh.
  ZS_TRY_VOID(dispatch_transfer(lightroom_root, request_id, false));
  return {};
}

// Takes the process and plug-in state once, so that the whole scan works with the same answer.
std::optional<std::string> find_pending_transfer(const fs::path& lightroom_root) {
  const bool running = lightroom_is_running();
  const bool loaded = plugin_version_loaded(read_plugin_version(lightroom_root));
  return find_pending_transfer_in(lightroom_root, running, loaded, static_cast<int64_t>(std::time(nullptr)));
}

}  // namespace zs
