// fake-lightroom: what the program sees of a running Lightroom. Installed as
// "Lightroom.exe" its process name is that of Lightroom.
//   ZS_FAKE_LR_MODE=idle (default)  waits for SIGTERM, then exits;
//                   stubborn        ignores SIGTERM;
//                   announce:N      also writes Plugin.json with pluginVersion N
//                                   into the root the installed Config.lua names,
//                                   and removes it again at SIGTERM.
//   ZS_FAKE_LR_LOG=FILE             appends {"pid":…,"argv":[…]} as one line.
// Under DISPLAY it maps a small window titled "Lightroom Classic" with _NET_WM_PID.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

volatile std::sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return fs::path(v);
}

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
  const std::string lead = "    root = \"";
  while (std::getline(in, line)) {
    if (!line.starts_with(lead)) continue;
    std::string out;
    for (size_t i = lead.size(); i < line.size(); ++i) {
      char c = line[i];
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

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = std::getenv("ZS_FAKE_LR_MODE") ? std::getenv("ZS_FAKE_LR_MODE") : "idle";
  if (const char* log = std::getenv("ZS_FAKE_LR_LOG")) {
    nlohmann::json args = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    std::ofstream out(log, std::ios::app);
    out << nlohmann::json{{"pid", static_cast<long>(::getpid())}, {"argv", args}}.dump() << "\n";
  }
  if (mode == "stubborn") {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
  }
  std::optional<fs::path> announced;
  if (mode.starts_with("announce:")) {
    if (auto root = config_root()) {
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

  Display* dpy = std::getenv("DISPLAY") ? XOpenDisplay(nullptr) : nullptr;
  if (dpy != nullptr) {
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 120, 0, 0, 0xffffff);
    XStoreName(dpy, w, "Lightroom Classic");
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const char title[] = "Lightroom Classic";
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title), sizeof title - 1);
    long pid = ::getpid();
    XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XMapWindow(dpy, w);
    XFlush(dpy);
  }
  while (!g_stop) {
    struct pollfd pfd {dpy ? ConnectionNumber(dpy) : -1, POLLIN, 0};
    ::poll(&pfd, dpy ? 1 : 0, 100);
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
