// fake-lightroom: what the program sees of a running Lightroom. Installed as
// "Lightroom.exe" its process name is that of Lightroom.
//   ZS_FAKE_LR_MODE=idle (default)  waits for SIGTERM, then exits;
//                   stubborn        ignores SIGTERM;
//                   announce:N      also writes Plugin.json with pluginVersion N
//                                   into the root the installed Config.lua names,
//                                   and removes it again at SIGTERM.
//                   plugin          runs the installed plug-in against the mock SDK
//                                   of $ZS_FAKE_LR_SDK (lightroom-plugin/tests) on
//                                   the real clock: Init.lua at start, Shutdown.lua
//                                   at SIGTERM (see fake_host.lua there for
//                                   $ZS_FAKE_LR_CATALOG and $ZS_FAKE_LR_EXPORT).
//   ZS_FAKE_LR_LOG=FILE             appends {"pid":…,"argv":[…]} as one line.
// Under DISPLAY it maps a small window titled "Lightroom Classic" with _NET_WM_PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <lua5.1/lua.hpp>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <time.h>

namespace fs = std::filesystem;

namespace {

// SIGTERM reaches the rest of the program through this one flag: on_term sets it, the loop at the
// end of main polls it, and in plugin mode the Lua script reads it through l_stopped. main picks
// the mode, installs the handler, then either hands over to run_plugin_mode or shows its window
// and waits. The handler does nothing but this store, as volatile sig_atomic_t is what a signal
// handler may portably write; the clean-up runs later in normal code.
volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

// Relative and empty values count as unset, so plugin_dir goes on to its next candidate.
std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

// The first absolute path among APPDATA, XDG_CONFIG_HOME and HOME wins. With none of them, base
// stays empty and the result is a relative path.
fs::path plugin_dir() {
  fs::path base;
  if (auto a = env_dir("APPDATA")) base = *a;
  else if (auto x = env_dir("XDG_CONFIG_HOME")) base = *x;
  else if (auto h = env_dir("HOME")) base = *h / ".config";
  return base / "Adobe" / "Lightroom" / "Modules" / "Zelnor Select.lrplugin";
}

// The root of Config.lua's `root = "…",` line, its Lua escapes undone.
std::optional<std::string> config_root() {
  std::ifstream in(plugin_dir() / "Config.lua");
  std::string line;
  // The match is on exact text, four spaces of indent included, so a change in how Config.lua is
  // laid out makes config_root return nullopt.
  const std::string lead = "    root = \"";
  while (std::getline(in, line)) {
    if (!line.starts_with(lead)) continue;
    std::string out;
    for (size_t i = lead.size(); i < line.size(); ++i) {
      char c = line[i];
      // Only an unescaped quote ends the value, because an escaped one is consumed by the branch
      // below. A line without a closing quote yields nothing and the search goes on.
      if (c == '"') return out;
      if (c == '\\' && i + 1 < line.size()) {
        char n = line[++i];
        out.push_back(n == 'n' ? '\n' : n == 'r' ? '\r' : n);
      } else {
        out.push_back(c);
      }
    }
  }
  return std::nullopt;
}

// Writes beside the target and renames over it, so a reader of p finds the old content or the new,
// not a half-written file. The inner block closes the stream, and so flushes it, before the
// rename.
void write_whole(const fs::path& p, const std::string& bytes) {
  fs::path tmp = p;
  tmp += ".fake.writing";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  std::error_code ec;
  fs::rename(tmp, p, ec);
}

// The host functions of the plug-in mode: the real disk, clock and SIGTERM.
int l_kind(lua_State* L) {
  struct stat st {};
  if (::stat(luaL_checkstring(L, 1), &st) != 0) {
    lua_pushboolean(L, 0);
  } else if (S_ISDIR(st.st_mode)) {
    lua_pushstring(L, "directory");
  } else if (S_ISREG(st.st_mode)) {
    lua_pushstring(L, "file");
  } else {
    lua_pushboolean(L, 0);
  }
  return 1;
}
int l_mkdirs(lua_State* L) {
  std::error_code ec;
  fs::path p(luaL_checkstring(L, 1));
  fs::create_directories(p, ec);
  // The answer comes from a fresh look at the disk, since create_directories returns false when
  // the directory was already there.
  lua_pushboolean(L, fs::is_directory(p, ec));
  return 1;
}
int l_write(lua_State* L) {
  size_t n = 0;
  const char* data = luaL_checklstring(L, 2, &n);
  std::ofstream out(luaL_checkstring(L, 1), std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(n));
  // Closing first flushes the buffer, so a write that fails only at that point still turns the
  // result false.
  out.close();
  lua_pushboolean(L, out.good());
  return 1;
}
int l_read(lua_State* L) {
  const char* p = luaL_checkstring(L, 1);
  struct stat st {};
  if (::stat(p, &st) != 0 || !S_ISREG(st.st_mode)) {
    lua_pushnil(L);
    return 1;
  }
  std::ifstream in(p, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The explicit length keeps zero bytes inside the data, which l_write preserves in the same way.
  lua_pushlstring(L, bytes.data(), bytes.size());
  return 1;
}
int l_remove(lua_State* L) {
  std::error_code ec;
  // remove_all returns the number of entries removed, so a missing path gives 0 and false. On
  // error it returns the largest integer, which is why ec is tested as well.
  lua_pushboolean(L, fs::remove_all(luaL_checkstring(L, 1), ec) > 0 && !ec);
  return 1;
}
// Returns the full paths of the regular files directly inside the directory, or an empty table
// when it can't be opened. Directory order is unspecified; sorting makes the result repeatable.
int l_list(lua_State* L) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(luaL_checkstring(L, 1), ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) names.push_back(it->path().native());
  std::sort(names.begin(), names.end());
  lua_createtable(L, static_cast<int>(names.size()), 0);
  for (size_t i = 0; i < names.size(); ++i) {
    lua_pushstring(L, names[i].c_str());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}
// Returns size and modification time in seconds with a fraction, or no values at all for anything
// but a regular file.
int l_stat(lua_State* L) {
  struct stat st {};
  if (::stat(luaL_checkstring(L, 1), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  lua_pushnumber(L, static_cast<lua_Number>(st.st_size));
  lua_pushnumber(L, static_cast<lua_Number>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
  return 2;
}
int l_rename(lua_State* L) {
  const char* from = luaL_checkstring(L, 1);
  const char* to = luaL_checkstring(L, 2);
  struct stat st {};
  // rename would silently replace an existing file, so the target is checked first. lstat also
  // sees a symbolic link whose own target is missing. Both failures return nil and a message.
  if (::lstat(to, &st) == 0) {
    lua_pushnil(L);
    lua_pushfstring(L, "move: target exists %s", to);
    return 2;
  }
  if (::rename(from, to) != 0) {
    lua_pushnil(L);
    lua_pushstring(L, std::strerror(errno));
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}
int l_now(lua_State* L) {
  lua_pushnumber(L, std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
  return 1;
}
int l_sleep(lua_State* L) {
  double s = luaL_checknumber(L, 1);
  // Splits the seconds into whole and nanosecond parts: 1.25 becomes 1 and 250000000. SIGTERM cuts
  // the sleep short and the remainder is not resumed, so the script can soon ask l_stopped.
  struct timespec ts {static_cast<time_t>(s), static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
  ::nanosleep(&ts, nullptr);
  return 0;
}
int l_stopped(lua_State* L) {
  lua_pushboolean(L, g_stop != 0);
  return 1;
}

// Runs fake_host.lua of $ZS_FAKE_LR_SDK until SIGTERM; its failures go to stderr.
int run_plugin_mode() {
  const char* sdk = std::getenv("ZS_FAKE_LR_SDK");
  if (sdk == nullptr) {
    std::fprintf(stderr, "fake-lightroom: plugin mode needs ZS_FAKE_LR_SDK\n");
    return 2;
  }
  ::setenv("ZS_FAKE_LR_PLUGIN", plugin_dir().c_str(), 1);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  static const luaL_Reg host[] = {{"kind", l_kind},     {"mkdirs", l_mkdirs}, {"write", l_write},   {"read", l_read},
                                  {"remove", l_remove}, {"list", l_list},     {"stat", l_stat},     {"rename", l_rename},
                                  {"now", l_now},       {"sleep", l_sleep},   {"stopped", l_stopped}, {nullptr, nullptr}};
  luaL_register(L, "host", host);
  const std::string script = std::string(sdk) + "/fake_host.lua";
  int rc = 0;
  // Blocks until the script returns. Nothing here ends it on SIGTERM; the script has to poll
  // host.stopped() itself.
  if (luaL_dofile(L, script.c_str()) != 0) {
    std::fprintf(stderr, "fake-lightroom: %s\n", lua_tostring(L, -1));
    rc = 1;
  }
  lua_close(L);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // A mode that matches none of the names below behaves like idle.
  const std::string mode = std::getenv("ZS_FAKE_LR_MODE") ? std::getenv("ZS_FAKE_LR_MODE") : "idle";
  if (const char* log = std::getenv("ZS_FAKE_LR_LOG")) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream out(log, std::ios::app);
    out << nlohmann::json{{"pid", static_cast<long>(::getpid())}, {"argv", args}}.dump() << "\n";
  }
  if (mode == "stubborn") {
    // With the signal ignored g_stop stays 0, so the wait loop never ends.
    std::signal(SIGTERM, SIG_IGN);
  } else {
    // Installed before Plugin.json is written, so a SIGTERM that arrives right after the
    // announcement still leads to its removal.
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
  }
  if (mode == "plugin") return run_plugin_mode();
  std::optional<fs::path> announced;
  if (mode.starts_with("announce:")) {
    if (auto root = config_root()) {
      // Skips the 9 characters of "announce:", so "announce:12" gives 12; without digits the
      // version is 0.
      long version = std::strtol(mode.c_str() + 9, nullptr, 10);
      double started = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                       978307200.0;
      nlohmann::json doc{{"version", 1},
                         {"pluginVersion", version},
                         {"pluginPath", plugin_dir().native()},
                         {"startedAt", started}};
      announced = fs::path(*root) / "Plugin.json";
      write_whole(*announced, doc.dump());
    }
  }

  // If the display can't be opened the program carries on without a window.
  Display* dpy = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (dpy != nullptr) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 120, 0, 0, 0xffffff);
    XStoreName(dpy, w, "Lightroom Classic");
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const char title[] = "Lightroom Classic";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), sizeof title - 1);
    // Xlib takes format 32 data as an array of long, even where long has 64 bits, so the pid must
    // not be held in an int.
    long pid = ::getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(dpy, w);
    XFlush(dpy);
  }
  while (!g_stop) {
    // Without a display poll watches nothing and is just a 100 ms pause. The timeout also bounds
    // the delay when SIGTERM arrives between the test of g_stop and the call.
    struct pollfd pfd {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0};
    ::poll(&pfd, dpy ? 1 : 0, 100);
    // Drains the queue, as unread events would keep the connection readable and turn the loop into
    // a busy one.
    while (dpy != nullptr && XPending(dpy) > 0) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
  }
  if (announced) {
    std::error_code ec;
    fs::remove(*announced, ec);
  }
  if (dpy != nullptr) XCloseDisplay(dpy);
  return 0;
}
