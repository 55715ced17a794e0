/*
 * Runs the program's GTK windows and WebKit views and joins the page to the native code. run_host
 * fills the single Host, registers the two URI schemes, builds the main window, loads the page and
 * stays in gtk_main until that window is destroyed. Page messages enter at on_script_message and
 * go to Host::host_command or the command handler; answers and events return through the main
 * loop. Other threads post tasks with post_main, and those tasks check g_host and the window flags
 * again when they run. The portal window shares the web context but has no bridge and follows its
 * own navigation rule.
 */
#include "zs/host/host.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <map>
#include <shared_mutex>
#include <thread>

#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/launch.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/gallery/portal.hpp"
#include "gtk_platform.hpp"
#include "zs/win32/folders.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

struct Host;
// Set at the start of run_host and null again once the main loop has ended, so callbacks and
// posted tasks that may run late test it first.
Host* g_host = nullptr;

// Runs `fn` once on the main loop.
void post_main(std::function<void()> fn) {
  // The heap copy is freed by the destroy callback, even when the task is dropped unrun. Waiters
  // such as MainWait depend on this, because destroying the captures is what answers them.
  auto* heap = new std::function<void()>(std::move(fn));
  // Called on the thread that owns the main context, this runs the task at once, before post_main
  // returns; from other threads the task is queued.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The main window exists and has not been destroyed.
std::atomic<bool> g_window_alive{false};
// The portal window exists and has not been destroyed.
std::atomic<bool> g_portal_alive{false};

// Runs a dialog on the main loop for a command and waits for its value; a
// dialog that never runs (the loop has ended) answers "Main window unavailable".
Decoded<nlohmann::json> run_dialog_on_main(const std::string& name, const nlohmann::json& args);

// Defines the frozen window.__zs object that Host::emit calls into. Failed calls reject with plain
// text and not with an Error object. __emit walks a copy of the listeners, so one may remove
// itself while being called, and an exception in one does not stop the others.
constexpr const char* kBridgeScript = R"JS((() => {
  const h = window.webkit.messageHandlers.zs;
  const listeners = new Map();
  let next = 1;
  const text = (e) => (typeof e === "string" ? e : e && e.message !== undefined ? e.message : String(e));
  const post = (kind, name, args) =>
    h.postMessage({ kind, name, args: args === undefined ? {} : args }).then(
      (v) => v, (e) => Promise.reject(text(e)));
  const api = {
    invoke: (cmd, args) => post("cmd", cmd, args),
    host: (name, args) => post("host", name, args),
    listen: (event, fn) => {
      const id = next++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, fn);
      return () => { const m = listeners.get(event); if (m) m.delete(id); };
    },
    platform: Object.freeze(@PLATFORM@),
    __emit: (event, payload) => {
      const m = listeners.get(event);
      if (!m) return;
      for (const fn of [...m.values()]) { try { fn({ event, payload }); } catch (e) { console.error(e); } }
    },
  };
  Object.defineProperty(window, "__zs", { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";

// The bridge script with the platform record in place.
const std::string& bridge_script() {
  // Built once, on first use. The platform record is inserted as JavaScript source, so its JSON
  // text becomes an object literal in the script.
  static const std::string script = [] {
    std::string s = kBridgeScript;
    const std::string_view mark = "@PLATFORM@";
    s.replace(s.find(mark), mark.size(), platform_record_json(std::nullopt));
    return s;
  }();
  return script;
}

#if ZS_TEST_SEAMS
// Test builds with ZS_TEST_SET=dialog_widgets=1: once the dialog window titled
// `title` is mapped and drawn, every combo box shown in it is logged with its
// active text and its place on the screen ("dialog widget combo 'TEXT' at X,Y WxH"),
// so a test can find it on a screenshot; button labels and a message dialog's
// type are logged too ("dialog widget button 'TEXT'", "dialog widget message-type N").
void collect_combos(GtkWidget* w, std::vector<std::string>& out) {
  // The widget must be drawable, which leaves out combo boxes that are hidden or not yet mapped.
  if (GTK_IS_COMBO_BOX_TEXT(w) && gtk_widget_is_drawable(w)) {
    GtkAllocation a;
    gtk_widget_get_allocation(w, &a);
    GtkWidget* top = gtk_widget_get_toplevel(w);
    int x = 0, y = 0, ox = 0, oy = 0;
    if (a.width > 0 && gtk_widget_translate_coordinates(w, top, 0, 0, &x, &y)) {
      // The screen place is the window's origin plus the offset inside it: an origin of 100,50 and
      // an offset of 20,30 are logged as 120,80.
      gdk_window_get_origin(gtk_widget_get_window(top), &ox, &oy);
      char* text = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
      out.push_back(fmt::format("dialog widget combo '{}' at {},{} {}x{}", text ? text : "", ox + x, oy + y,
                                a.width, a.height));
      g_free(text);
    }
  }
  // A button whose parent is a combo box is that box's own arrow, so it is left out.
  if (GTK_IS_BUTTON(w) && !GTK_IS_COMBO_BOX(gtk_widget_get_parent(w)) && gtk_widget_is_drawable(w)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(w));
    if (label) out.push_back(fmt::format("dialog widget button '{}'", label));
  }
  if (GTK_IS_MESSAGE_DIALOG(w)) {
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(w, "message-type", &type, nullptr);
    out.push_back(fmt::format("dialog widget message-type {}", static_cast<int>(type)));
  }
  if (GTK_IS_CONTAINER(w)) {
    // forall also visits a container's internal children, which foreach would pass over.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* c, gpointer p) { collect_combos(c, *static_cast<std::vector<std::string>*>(p)); }, &out);
  }
}
// Has to be called before the dialog runs, since the dialog call blocks its caller; the timer set
// here then fires inside the dialog's own loop.
void log_dialog_widgets_when_drawn(const std::string& title) {
  if (seams::test_value("dialog_widgets") != "1") return;
  struct Wanted {
    std::string name;
    // Counts the ticks on which the window was found mapped; the widgets are logged on the third.
    int drawn = 0;
    // Counts all ticks, found or not, so a title that never appears does not leave the timer
    // running.
    int ticks = 0;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 100,
      [](gpointer p) -> gboolean {
        auto& [name, drawn, ticks] = *static_cast<Wanted*>(p);
        if (++ticks > 1200) return G_SOURCE_REMOVE;  // never shown (2 minutes)
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* found = nullptr;
        for (GList* l = tops; l; l = l->next) {
          // A window may have no title, so the pointer is tested before it is compared.
          const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
          if (t && name == t && gtk_widget_get_mapped(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
        }
        g_list_free(tops);
        // A few ticks after mapping, so the first frame is on the screen.
        if (!found || ++drawn < 3) return G_SOURCE_CONTINUE;
        std::vector<std::string> lines;
        collect_combos(found, lines);
        for (const auto& line : lines) spdlog::info("{}", line);
        spdlog::info("dialog widgets of '{}' logged", name);
        return G_SOURCE_REMOVE;
      },
      new Wanted{title}, [](gpointer p) { delete static_cast<Wanted*>(p); });
}
#else
void log_dialog_widgets_when_drawn(const std::string&) {}
#endif

// State of the running program's windows. It is used on the main thread, and the lambdas stored in
// present_ops and window_ops capture this, so the object must stay at one address; run_host keeps
// it in a static.
struct Host {
  // A reference, so the caller's options have to outlive the host.
  HostOptions& opt;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Gives each view the name under which its commands and scheme requests are judged. The portal's
  // entry is removed when its window is destroyed, before the pointer goes stale.
  std::map<WebKitWebView*, std::string> labels;
  // Changed at once when the program asks for fullscreen, and then kept in step with the window
  // manager by on_window_state.
  bool fullscreen = false;
  bool maximized = false;
  bool iconified = false;
  // What save_state writes. Its size and position are those of the normal window, since
  // track_geometry leaves them alone while the window is maximized or fullscreen.
  WindowState current;
  // Shared, because each command call from the page receives a copy of this pointer in its caller
  // record.
  std::shared_ptr<WindowOps> window_ops;
  PresentOps present_ops;

  // The portal window, its view, and the view's own copy of the service
  // origin for its navigation rule.
  GtkWidget* portal_window = nullptr;
  WebKitWebView* portal_view = nullptr;
  GalleryOrigin portal_origin;
  // The hand-off POST waiting for the view to finish loading "about:blank"
  // (and for cookie deletions that started before it).
  std::optional<PortalOpenRequest> handoff;
  bool portal_blank = false;  // the view's finished load is "about:blank"
  int cookie_clears = 0;      // deletions still running
  int portal_snapshots = 0;   // test builds: portal-<n>.png written so far

  explicit Host(HostOptions& o) : opt(o) {}

  // An unknown view gets the empty string and not an error.
  std::string label_of(WebKitWebView* v) {
    auto it = labels.find(v);
    return it == labels.end() ? std::string() : it->second;
  }

  // None, or the desktop's reason when it could not open the URL.
  std::optional<std::string> open_url(const std::string& url) {
    // A caller-supplied opener comes before the desktop and is taken to have succeeded, as it
    // returns nothing to check.
    if (opt.open_external) {
      opt.open_external(url);
      return std::nullopt;
    }
#if ZS_TEST_SEAMS
    // Test builds with ZS_TEST_SET=opener_log=1: the URL is printed, not opened.
    if (seams::test_value("opener_log") == "1") {
      std::printf("OPENER %s\n", url.c_str());
      std::fflush(stdout);
      return std::nullopt;
    }
#endif
    // The error may stay unset, which is why the reason has a fallback text.
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
      std::string reason = err ? err->message : "unknown error";
      spdlog::warn("opening {} failed: {}", url, reason);
      g_clear_error(&err);
      return reason;
    }
    return std::nullopt;
  }

  // ---- state file ----
  void save_state() {
    // The file is read again and only this window's entry is replaced, so entries under other
    // labels survive.
    auto states = read_window_states(opt.folders.window_state);
    states[opt.context.window.label] = current;
    if (!write_window_states(opt.folders.window_state, states))
      spdlog::warn("window state could not be written");
  }
  // Records the normal size and position. Skipping the maximized and fullscreen states keeps the
  // geometry the window should return to.
  void track_geometry() {
    if (window == nullptr || maximized || fullscreen) return;
    int w, h, x, y;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    current.width = w;
    current.height = h;
    current.x = x;
    current.y = y;
  }
  // Applies the saved geometry and states, or the configured defaults when the file has no entry
  // for this label. The window must already exist.
  void restore_state() {
    const auto& wc = opt.context.window;
    auto states = read_window_states(opt.folders.window_state);
    auto it = states.find(wc.label);
    GdkDisplay* display = gdk_display_get_default();
    std::vector<Rect> monitors;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle g;
      gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
      monitors.push_back({g.x, g.y, g.width, g.height});
    }
    // Without a saved entry the window is centred. The zeros stored as its position are replaced
    // when track_geometry next runs.
    if (it == states.end()) {
      gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
      gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
      current = {wc.width, wc.height, 0, 0, false, wc.decorations, false};
      return;
    }
    current = it->second;
    // The rectangle is worked out from the saved geometry, the minimum size and the monitors
    // connected now, which may differ from those at the time of saving.
    Rect r = restored_rect(current, wc.min_width, wc.min_height, monitors);
    current.width = r.width;
    current.height = r.height;
    current.x = r.x;
    current.y = r.y;
    gtk_window_set_default_size(GTK_WINDOW(window), r.width, r.height);
    gtk_window_move(GTK_WINDOW(window), r.x, r.y);
    gtk_window_set_decorated(GTK_WINDOW(window), current.decorated);
    // Size and position are set first, so the window has a normal geometry to go back to when it
    // leaves the maximized or fullscreen state.
    if (current.maximized) gtk_window_maximize(GTK_WINDOW(window));
    if (current.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    // Set here without waiting for on_window_state: a configure event that came first would
    // otherwise store the enlarged size as the normal one.
    maximized = current.maximized;
    fullscreen = current.fullscreen;
  }

  // ---- presentation ----
  void make_present_ops() {
    // Cloaking makes the window fully transparent while it stays mapped. Without a compositor
    // opacity has no effect, so the request is refused with a reason.
    present_ops.set_cloaked = [this](bool cloak) -> std::optional<std::string> {
      if (!gdk_screen_is_composited(gtk_widget_get_screen(window)))
        return std::string("the window cannot be cloaked without a compositor");
      gtk_widget_set_opacity(window, cloak ? 0.0 : 1.0);
      return std::nullopt;
    };
    present_ops.is_visible = [this]() -> std::optional<bool> {
      return gtk_widget_get_visible(window) != FALSE;
    };
    present_ops.is_maximized = [this]() -> std::optional<bool> { return maximized; };
    present_ops.show = [this]() -> std::optional<std::string> {
      gtk_widget_show_all(window);
      return std::nullopt;
    };
    present_ops.focus = [this] { gtk_window_present(GTK_WINDOW(window)); };
    window_ops = std::make_shared<WindowOps>();
    // Answers none on success and a reason otherwise; both the launch guard and the window
    // operations use this path.
    window_ops->present = [this]() -> std::optional<std::string> {
      auto r = present_main_window(*opt.launch, opt.context.window.label, present_ops);
      if (!r) spdlog::info("main window presented");
      return r;
    };
    window_ops->minimize = [this]() -> std::optional<std::string> {
      gtk_window_iconify(GTK_WINDOW(window));
      return std::nullopt;
    };
    window_ops->toggle_fullscreen = [this]() -> Decoded<bool> {
      // Decides by the last known state and stores the new one at once, so a second toggle before
      // the window manager answers goes the other way.
      bool next = !fullscreen;
      if (next)
        gtk_window_fullscreen(GTK_WINDOW(window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(window));
      fullscreen = next;
      return next;
    };
  }

  // Presents the main window after 2 s if nothing else has done so by then, so a page that does
  // not come up cannot leave the program without a visible window.
  void start_launch_guard() {
    // The detached thread gets this pointer and not the Host, so the launch record has to stay
    // valid for at least the 2 s of sleep.
    LaunchWindow* lw = opt.launch;
    // Starting a thread can throw; the program then goes on without the guard.
    try {
      std::thread([lw] {
        pthread_setname_np(pthread_self(), "zs-launch-guard");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        if (lw->presented) return;
        post_main([] {
          // Tested again on the main loop, because the window may have been presented between the
          // thread's check and this task.
          if (g_host == nullptr || g_host->opt.launch->presented) return;
          spdlog::info("zs-launch-guard presents the main window");
          (void)g_host->window_ops->present();
        });
      }).detach();
    } catch (const std::exception&) {
      spdlog::warn("the launch guard could not start");
    }
  }

  // ---- events ----
  void emit(std::string_view event, const std::string& payload) {
    // Events sent before the main view exists are dropped.
    if (view == nullptr) return;
    // Text that does not parse as JSON is dropped here, since JSON.parse in the page would throw
    // on it.
    if (!json::parse_bridge_json(payload)) return;
    // The payload's own text, handed to JSON.parse as an ASCII string literal:
    // exact file names (lone surrogate escapes) reach the page unchanged.
    std::string script = "window.__zs && window.__zs.__emit(" +
                         nlohmann::json(std::string(event)).dump(-1, ' ', true) + ",JSON.parse(" +
                         nlohmann::json(payload).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + "));";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // ---- host commands ----
  std::optional<nlohmann::json> host_command(const std::string& name, const nlohmann::json& args,
                                             std::string& error) {
    // Splits at the first dot: "window.set_title" gives the group "window" and the command
    // "set_title". A name without a dot is all group, with an empty command.
    auto dot = name.find('.');
    std::string group = dot == std::string::npos ? name : name.substr(0, dot);
    std::string cmd = dot == std::string::npos ? "" : name.substr(dot + 1);
    // The check comes before any command is looked at. The bridge is installed only in the main
    // view, so the main window's label stands for the sender, together with the address it shows
    // now.
    if (auto refused =
            check_grant(opt.context, group, cmd, opt.context.window.label,
                        webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "")) {
      error = *refused;
      return std::nullopt;
    }
    // A missing argument and one of the wrong type both read as the empty string, so the branches
    // below need no checks of their own.
    auto str = [&](const char* k) {
      return args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : "";
    };
    // Only a JSON true counts; a missing value, a number or a string reads as false.
    auto flag = [&](const char* k) {
      return args.contains(k) && args[k].is_boolean() && args[k].get<bool>();
    };
    GtkWindow* w = GTK_WINDOW(window);
    if (group == "window") {
      if (cmd == "is_fullscreen") return fullscreen;
      if (cmd == "set_title")
        gtk_window_set_title(w, str("title").c_str());
      else if (cmd == "close")
        gtk_window_close(w);
      else if (cmd == "minimize")
        gtk_window_iconify(w);
      else if (cmd == "unminimize")
        gtk_window_deiconify(w);
      else if (cmd == "show")
        gtk_widget_show_all(window);
      else if (cmd == "set_focus")
        gtk_window_present(w);
      else if (cmd == "set_fullscreen") {
        // The wanted state is recorded right away, so an is_fullscreen that follows directly
        // already sees it.
        fullscreen = flag("fullscreen");
        if (fullscreen)
          gtk_window_fullscreen(w);
        else
          gtk_window_unfullscreen(w);
      }
      // JSON null is the success answer of commands that have no value; an empty optional would
      // mean failure.
      return nullptr;
    }
    if (group == "window_state") {
      if (cmd == "save") {
        // Takes the present geometry first, so the file does not depend on the last configure
        // event.
        track_geometry();
        save_state();
      } else {
        restore_state();
      }
      return nullptr;
    }
    if (group == "opener") {
      if (cmd == "reveal") {
        // The path goes to the shell helper as given; on failure its error text becomes the
        // rejection the page sees.
        if (auto r = reveal_in_explorer(fs::path(str("path"))); !r) {
          error = r.error().to_string();
          return std::nullopt;
        }
        return nullptr;
      }
      std::string url = str("url");
      // The URL is parsed and written out again, so the scope check and the opener both work on
      // the same normalized text.
      GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
      std::string normal;
      if (uri != nullptr) {
        char* s = g_uri_to_string(uri);
        normal = s;
        g_free(s);
        g_uri_unref(uri);
      }
      // Text that is not a URI leaves normal empty and is refused in the same way as a URL outside
      // the scope.
      if (normal.empty() || !opener_scope_allows(opt.context, normal)) {
        error = fmt::format("Not allowed to open url {}", url);
        return std::nullopt;
      }
      (void)open_url(normal);
      return nullptr;
    }
    if (group == "dialog") {
      // A configured answer can stand in for the dialog; when it gives none, the real dialog
      // opens.
      if (opt.dialog_answer) {
        if (auto a = opt.dialog_answer(name, args)) return *a;
      }
      return run_dialog(cmd, args);
    }
    error = fmt::format("{} is not allowed", name);
    return std::nullopt;
  }

  // Shows a message box or a file chooser and blocks until it is answered. The dialog runs a
  // nested main loop, so posted tasks and events are still handled meanwhile and may change the
  // host's state.
  nlohmann::json run_dialog(const std::string& cmd, const nlohmann::json& args) {
    auto str = [&](const char* k) {
      return args.contains(k) && args[k].is_string() ? args[k].get<std::string>() : "";
    };
    auto flag = [&](const char* k) {
      return args.contains(k) && args[k].is_boolean() && args[k].get<bool>();
    };
    if (cmd == "message") {
      // A confirmation when it asks or names its buttons: okLabel and cancelLabel
      // replace OK and Cancel; kind "warning" or "error" picks the icon.
      const std::string ok_label = str("okLabel"), cancel_label = str("cancelLabel"), kind = str("kind");
      // One label of its own is enough to turn a plain message into a question with two buttons.
      bool ask = kind == "question" || args.contains("buttons") || !ok_label.empty() || !cancel_label.empty();
      GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                            : kind == "error" ? GTK_MESSAGE_ERROR
                            : kind == "question" ? GTK_MESSAGE_QUESTION
                                                 : GTK_MESSAGE_INFO;
      // The text is passed through "%s", so percent signs in a message are not read as format
      // directives.
      GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                            str("message").c_str());
      if (ask)
        gtk_dialog_add_button(GTK_DIALOG(d), cancel_label.empty() ? "_Cancel" : cancel_label.c_str(), GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(d), ok_label.empty() ? "_OK" : ok_label.c_str(), GTK_RESPONSE_OK);
      gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
      gtk_window_set_title(GTK_WINDOW(d), str("title").c_str());
      log_dialog_widgets_when_drawn(str("title"));
      int r = gtk_dialog_run(GTK_DIALOG(d));
      gtk_widget_destroy(d);
      // Closing the box by other means gives a different response code and so counts as a no.
      return r == GTK_RESPONSE_OK;
    }
    // Commands other than "message" and "save" open a chooser for existing files, or for a folder
    // when "directory" is set.
    bool save = cmd == "save";
    bool directory = flag("directory");
    GtkFileChooserNative* d = gtk_file_chooser_native_new(
        str("title").c_str(), GTK_WINDOW(window),
        save ? GTK_FILE_CHOOSER_ACTION_SAVE
             : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        nullptr, nullptr);
    // Filters as the page gives them: {name, extensions, mimeTypes}.
    if (args.contains("filters") && args["filters"].is_array()) {
      for (const auto& f : args["filters"]) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        if (f.contains("name") && f["name"].is_string()) gtk_file_filter_set_name(filter, f["name"].get<std::string>().c_str());
        for (const char* key : {"extensions", "mimeTypes"}) {
          if (!f.contains(key) || !f[key].is_array()) continue;
          for (const auto& v : f[key]) {
            if (!v.is_string()) continue;
            // Extensions arrive without the dot: "jpg" becomes the pattern "*.jpg".
            if (std::string_view(key) == "extensions")
              gtk_file_filter_add_pattern(filter, ("*." + v.get<std::string>()).c_str());
            else
              gtk_file_filter_add_mime_type(filter, v.get<std::string>().c_str());
          }
        }
        // The chooser takes over the new filter's floating reference, so nothing is released here.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(d), filter);
      }
    }
    // A save dialog names one file, so "multiple" is ignored for it.
    bool multiple = flag("multiple") && !save;
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d), multiple);
    if (!str("defaultPath").empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(d), str("defaultPath").c_str());
    // Stays null when the dialog is dismissed, which is how the page tells a cancel from a choice.
    nlohmann::json out = nullptr;
    log_dialog_widgets_when_drawn(str("title"));
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d)) == GTK_RESPONSE_ACCEPT) {
      GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
      nlohmann::json list = nlohmann::json::array();
      // The list and the strings in it belong to the caller; each string is copied into the JSON
      // before it is freed.
      for (GSList* f = files; f; f = f->next) {
        list.push_back(static_cast<char*>(f->data));
        g_free(f->data);
      }
      g_slist_free(files);
      // With "multiple" the answer is an array even for one file; without it the answer is the
      // bare path.
      if (multiple)
        out = list;
      else if (!list.empty())
        out = list[0];
    }
    // A native chooser is a plain object and not a widget, so it is released with an unref and not
    // destroyed.
    g_object_unref(d);
    return out;
  }
};

// The value a task on the main loop hands to a waiting thread; a task dropped
// unrun answers `unrun`.
template <class T>
struct MainWait {
  std::promise<T> value;
  // Moved into the promise by the destructor, so it must be a value the waiting side can report.
  T unrun;
  bool answered = false;
  explicit MainWait(T dropped) : unrun(std::move(dropped)) {}
  // The first call wins. The check is needed because the destructor calls this as well, and a
  // promise may be set only once.
  void answer(T v) {
    if (answered) return;
    answered = true;
    value.set_value(std::move(v));
  }
  // Runs when the last holder lets go, which includes a task that returned early without
  // answering.
  ~MainWait() { answer(std::move(unrun)); }
};

Decoded<nlohmann::json> run_dialog_on_main(const std::string& name, const nlohmann::json& args) {
  // A quick refusal that saves the post; the same test is repeated in the task, where it counts.
  if (!g_window_alive.load()) return std::unexpected(std::string(kNoMainWindowText));
  auto wait = std::make_shared<MainWait<Decoded<nlohmann::json>>>(std::unexpected(std::string(kNoMainWindowText)));
  auto value = wait->value.get_future();
  post_main([wait, name, args] {
    // The window may have been destroyed while the task was queued. Returning without an answer
    // releases the wait object, which then reports that the window is unavailable.
    if (g_host == nullptr || !g_window_alive.load()) return;
    Host& h = *g_host;
    if (h.opt.dialog_answer) {
      if (auto a = h.opt.dialog_answer(name, args)) return wait->answer(*a);
    }
    auto dot = name.find('.');
    // Takes the part after the dot, so "dialog.open" runs as "open", just as it does when
    // host_command calls.
    wait->answer(h.run_dialog(dot == std::string::npos ? name : name.substr(dot + 1), args));
  });
  // The task must be the only holder before the wait starts. With this copy still alive, a dropped
  // task would leave the thread waiting forever.
  wait.reset();
  return value.get();
}

// ---- script messages ----

struct PendingReply {
  // Holds a reference of its own, as does the context below, because an answer may come long after
  // the message handler has returned. finish_reply releases both.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Answers the page's promise and gives the references back, so it may run only once per reply, on
// the main thread. On success the text has to be JSON; on failure it is a plain message.
void finish_reply(std::shared_ptr<PendingReply> p, bool ok, std::string text) {
  if (ok) {
    JSCValue* v = jsc_value_new_from_json(p->context, text.c_str());
    webkit_script_message_reply_return_value(p->reply, v);
    g_object_unref(v);
  } else {
    // The error arrives as a UTF-8 message (a file name's stray bytes as U+FFFD).
    webkit_script_message_reply_return_error_message(p->reply, text::utf8_lossy(text).c_str());
  }
  webkit_script_message_reply_unref(p->reply);
  g_object_unref(p->context);
}

// Reads a string property. A missing property or one of another type gives the empty string, and
// the value is released either way.
std::string js_string(JSCValue* obj, const char* key) {
  JSCValue* v = jsc_value_object_get_property(obj, key);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    char* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// Entry point for messages posted through the bridge. It returns TRUE on all paths, which tells
// WebKit that the reply is taken care of now or later.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  Host& h = *g_host;
  // The references are taken before anything can fail, so that finish_reply can release them on
  // each path.
  auto pending = std::make_shared<PendingReply>(
      PendingReply{webkit_script_message_reply_ref(reply),
                   static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))});
  if (!jsc_value_is_object(value)) {
    finish_reply(pending, false, "bridge message is not an object");
    return TRUE;
  }
  std::string kind = js_string(value, "kind");
  std::string name = js_string(value, "name");
  JSCValue* args = jsc_value_object_get_property(value, "args");
  // Holds either JSON or raw bytes. Without arguments it stays an empty object, so commands see an
  // object and not null.
  std::variant<nlohmann::json, std::string> payload = nlohmann::json::object();
  // Typed arrays are tested first; as JSON their bytes would turn into an object of numbered
  // entries.
  if (args != nullptr && jsc_value_is_typed_array(args)) {
    gsize len = 0;
    auto* bytes = static_cast<const char*>(jsc_value_typed_array_get_data(args, &len));
    // Copied, since the bytes belong to the JavaScript value that is released below.
    payload = std::string(bytes, len);
  } else if (args != nullptr && !jsc_value_is_undefined(args)) {
    char* text = jsc_value_to_json(args, 0);
    if (text != nullptr) {
      // Read as the page's JSON: exact file names that are not UTF-8 come back as their bytes.
      auto j = json::parse_bridge_json(text);
      g_free(text);
      if (j) {
        payload = std::move(*j);
      } else if (j.error() == json::BridgeParseError::inexact_text) {
        if (args != nullptr) g_object_unref(args);
        finish_reply(pending, false, std::string(json::kInexactBridgeText));
        return TRUE;
      }
    }
  }
  if (args != nullptr) g_object_unref(args);

  // Host commands run right here on the main thread and are answered before the handler returns.
  if (kind == "host") {
    std::string error;
    auto result =
        h.host_command(name,
                       std::get_if<nlohmann::json>(&payload) ? std::get<nlohmann::json>(payload)
                                                             : nlohmann::json::object(),
                       error);
    if (result)
      finish_reply(pending, true, result->dump());
    else
      finish_reply(pending, false, error);
    return TRUE;
  }
  CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  // The caller's name and address come from the view itself and not from the message, so the page
  // has no say in them.
  call.caller.label = h.label_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  call.caller.page_uri = uri ? uri : "";
  call.caller.window = h.window_ops;
  // Test builds: ZS_TEST_SET log_commands=1 logs every command answered for the page.
  bool log = seams::test_int("log_commands").value_or(0) != 0;
  // The answer may be given on another thread. Script values belong to the main thread, so the
  // finish is posted there and the pending reply is kept alive by the captures.
  call.responder = Responder([pending, log, name, label = call.caller.label](CommandAnswer a) {
    if (log) spdlog::info("command {} from {} answered {}", name, label, a.ok ? "ok" : "error");
    post_main(
        [pending, a = std::move(a)]() mutable { finish_reply(pending, a.ok, std::move(a.text)); });
  });
  handle_command(*h.opt.commands, std::move(call));
  return TRUE;
}

// ---- schemes ----

void finish_scheme(WebKitURISchemeRequest* req, SchemeAnswer a) {
  GBytes* bytes;
  // When a shared body is present it is used and the string body is ignored.
  if (a.shared_body) {
    // The stream reads the shared buffer itself and holds it until WebKit is done.
    auto* keep = new std::shared_ptr<const std::vector<uint8_t>>(std::move(a.shared_body));
    bytes = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::vector<uint8_t>>*>(p); },
        keep);
  } else {
    // The string moves to the heap and is owned by the byte block, so the content is not copied
    // and lives until the stream is done with it.
    auto* body = new std::string(std::move(a.body));
    bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference, so the body now lives as long as the stream does.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(resp, a.status, nullptr);
  webkit_uri_scheme_response_set_content_type(resp, a.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", a.content_type.c_str());
  for (const auto& [k, v] : a.headers) soup_message_headers_append(headers, k.c_str(), v.c_str());
  // The response takes over the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// A reply whose finish runs on the main loop, once.
SchemeReply main_loop_reply(WebKitURISchemeRequest* req) {
  // Keeps the request alive until an answer comes, from whatever thread; the posted task drops the
  // reference after finishing it.
  g_object_ref(req);
  return SchemeReply([req](SchemeAnswer a) {
    post_main([req, a = std::move(a)]() mutable {
      finish_scheme(req, std::move(a));
      g_object_unref(req);
    });
  });
}

// Copies what the handlers need out of the WebKit request, so that they can work without touching
// it on other threads.
SchemeRequest describe(WebKitURISchemeRequest* req) {
  SchemeRequest r;
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req);
  // The label comes from the view that made the request; without a host, or for an unknown view,
  // it is empty.
  r.view_label = g_host ? g_host->label_of(v) : "";
  r.uri = webkit_uri_scheme_request_get_uri(req);
  r.path = webkit_uri_scheme_request_get_path(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  auto q = r.uri.find('?');
  // The part after the first question mark: "x=1&y=2" for an address ending in "?x=1&y=2". Without
  // a question mark the query stays empty.
  if (q != std::string::npos) r.query = r.uri.substr(q + 1);
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req)) {
    if (const char* o = soup_message_headers_get_one(hs, "Origin")) r.origin = o;
  }
  return r;
}

#if ZS_TEST_SEAMS
// Test builds with ZS_TEST_SET=static_control=1: "/__static/<key>" of the page's own
// scheme is a plain in-memory file server, the benchmark's control for the image
// scheme inside the program. A POST stores its body under the key (its
// Content-Type kept); a GET answers it as stored, 404 when nothing is.
struct StaticBody {
  std::string type;
  std::shared_ptr<const std::vector<uint8_t>> bytes;
};
// Reached only from scheme handlers and stream callbacks on the main loop, so the map has no lock.
std::map<std::string, StaticBody>& static_bodies() {
  static std::map<std::string, StaticBody> bodies;
  return bodies;
}

// Returns true when it has taken the request. The reply may have been moved away by then, so the
// caller must not use it after a true result.
bool static_control_request(WebKitURISchemeRequest* req, const SchemeRequest& r, SchemeReply& reply) {
  constexpr std::string_view prefix = "/__static/";
  if (!r.path.starts_with(prefix) || seams::test_value("static_control") != "1") return false;
  std::string key = r.path.substr(prefix.size());
  // Methods other than POST are handled as reads.
  if (r.method != "POST") {
    auto it = static_bodies().find(key);
    if (it == static_bodies().end()) {
      reply.respond(text_answer(404, "not found"));
    } else {
      // The answer shares the stored bytes, so a later POST under the same key can replace the
      // entry while this one is still being sent.
      reply.respond(SchemeAnswer{200, it->second.type, {{"Cache-Control", "no-store"}}, {}, it->second.bytes});
    }
    return true;
  }
  std::string type = "application/octet-stream";
  if (SoupMessageHeaders* hs = webkit_uri_scheme_request_get_http_headers(req))
    if (const char* t = soup_message_headers_get_one(hs, "Content-Type")) type = t;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(req);
  // A POST without a body stores an empty entry, so a later GET finds the key and does not get a
  // 404.
  if (!body) {
    static_bodies()[key] = StaticBody{type, std::make_shared<const std::vector<uint8_t>>()};
    reply.respond(text_answer(200, "stored"));
    return true;
  }
  struct Job {
    std::string key, type;
    SchemeReply reply;
  };
  GOutputStream* sink = g_memory_output_stream_new_resizable();
  // The body is read asynchronously, so a large upload does not hold up the main loop; the job
  // carries the key, the type and the reply to the callback.
  g_output_stream_splice_async(
      sink, body, GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        GError* err = nullptr;
        g_output_stream_splice_finish(G_OUTPUT_STREAM(src), res, &err);
        if (err) {
          job->reply.respond(text_answer(500, err->message));
          g_error_free(err);
        } else {
          auto* m = G_MEMORY_OUTPUT_STREAM(src);
          auto* data = static_cast<const uint8_t*>(g_memory_output_stream_get_data(m));
          const gsize n = g_memory_output_stream_get_data_size(m);
          // The bytes are copied because the memory stream that owns them is released just below.
          static_bodies()[job->key] =
              StaticBody{job->type, std::make_shared<const std::vector<uint8_t>>(data, data + n)};
          job->reply.respond(text_answer(200, "stored"));
        }
        // The source object of this callback is the memory stream created above, and this drops
        // the reference from its creation.
        g_object_unref(src);
      },
      new Job{std::move(key), std::move(type), std::move(reply)});
  return true;
}
#endif

// Serves the page's own files from the embedded assets; unknown paths get a 404.
void on_zsapp_request(WebKitURISchemeRequest* req, gpointer) {
  SchemeReply reply = main_loop_reply(req);
  SchemeRequest r = describe(req);
#if ZS_TEST_SEAMS
  if (static_control_request(req, r, reply)) return;
#endif
  // An empty path and "/" both mean the start page, so the type and the policy below are chosen
  // for "/index.html".
  std::string path = r.path.empty() || r.path == "/" ? "/index.html" : r.path;
  auto content = asset_content(g_host->opt.context.assets, path);
  if (!content) {
    reply.respond(text_answer(404, "not found"));
    return;
  }
  SchemeAnswer a{200, std::string(asset_mime_type(path)), {}, std::move(*content), nullptr};
  // The policy header goes on HTML documents only, since it governs the document that loads the
  // other files.
  if (path.ends_with(".html"))
    a.headers.emplace_back("Content-Security-Policy", g_host->opt.context.csp);
  reply.respond(std::move(a));
}

// Hands the request to the image handler, which may answer later and on another thread because the
// reply posts its finish to the main loop.
void on_zsimg_request(WebKitURISchemeRequest* req, gpointer) {
  SchemeReply reply = main_loop_reply(req);
  g_host->opt.zsimg(describe(req), std::move(reply));
}

#if ZS_TEST_SEAMS
// The visible part of a view as a PNG file; `done` gets none, or the reason.
void write_view_png(WebKitWebView* view, std::string path, std::function<void(std::optional<std::string>)> done) {
  // Takes the picture asynchronously, so a failure shows up only through done, which is called
  // once in the callback on the main thread.
  struct Job {
    std::string path;
    std::function<void(std::optional<std::string>)> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<Job> job(static_cast<Job*>(p));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (surface == nullptr) {
          std::string why = err ? err->message : "snapshot failed";
          if (err) g_error_free(err);
          return job->done(why);
        }
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path.c_str());
        cairo_surface_destroy(surface);
        if (st != CAIRO_STATUS_SUCCESS) return job->done("cannot write " + job->path);
        job->done(std::nullopt);
      },
      new Job{std::move(path), std::move(done)});
}
#endif

// Test builds with ZS_TEST_SET=snapshot_dir=DIR: the portal view as painted
// after each of its loads and refusals, as DIR/portal-<n>.png (n from 1), with
// a log line naming the occasion; the portal's pages get no handler for it.
void snapshot_portal(Host& h, std::string_view occasion, const std::string& uri) {
#if ZS_TEST_SEAMS
  auto dir = seams::test_value("snapshot_dir");
  // Does nothing without a directory or an open portal view, so callers need not check either.
  if (!dir || h.portal_view == nullptr) return;
  // The number is taken when the picture is requested, so the files follow the order of the
  // occasions even if one takes longer to write.
  int n = ++h.portal_snapshots;
  std::string path = (std::filesystem::path(*dir) / fmt::format("portal-{}.png", n)).string();
  write_view_png(h.portal_view, path, [n, path, what = fmt::format("{} {}", occasion, uri)](std::optional<std::string> failed) {
    if (failed)
      spdlog::error("portal snapshot {} after {} failed: {}", n, what, *failed);
    else
      spdlog::info("portal snapshot {} after {} written to {}", n, what, path);
  });
#else
  (void)h, (void)occasion, (void)uri;
#endif
}

// The portal view's navigations, new windows too: checkout and mail links go
// to the desktop, the rest proceeds only when the rule allows it (in place;
// a new window is never made). True when the navigation may go on.
bool portal_navigation_proceeds(Host& h, const std::string& uri, bool new_window) {
  PortalNavigation d = check_portal_navigation(uri, h.portal_origin);
  // An allowed address goes on only in the same view. Asked for as a new window it falls through
  // to the refusal below.
  if (d.kind == PortalNavigationKind::allow && !new_window) return true;
  if (d.kind == PortalNavigationKind::open_outside) {
    (void)h.open_url(d.open_url);
  } else {
    spdlog::info("portal view refused {}", uri);
  }
  // Reached for addresses sent to the desktop as well as for refused ones, as the view stays where
  // it is in both cases.
  snapshot_portal(h, "refusal of", uri);
  return false;
}

// ---- navigation ----

bool external_scheme(const std::string& uri) {
  // A search backwards from position 0 can match only at the start, so an "https:" later in the
  // address does not count.
  for (const char* s : {"http:", "https:", "mailto:", "tel:"})
    if (uri.rfind(s, 0) == 0) return true;
  return false;
}

// Decides each navigation of each view. TRUE means that it was settled here, FALSE leaves it to
// WebKit, which then lets it proceed.
gboolean on_decide_policy(WebKitWebView* v, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  // Response decisions are of a different class, so the navigation cast below would be wrong for
  // them.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  // The portal view is handled first and by its own rule; the label tests further down are not
  // reached for it.
  if (v == g_host->portal_view && v != nullptr) {
    // Sub-frames too: a frame of another host stays empty.
    if (portal_navigation_proceeds(*g_host, uri, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool is_main = g_host->label_of(v) == g_host->opt.context.window.label;
  guint mods = webkit_navigation_action_get_modifiers(action);
  // A primary click with Ctrl or Shift asks for a new tab or window; with Alt or Meta also held it
  // is left as an ordinary click.
  bool modified_click = webkit_navigation_action_get_mouse_button(action) == 1 &&
                        (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) &&
                        !(mods & (GDK_META_MASK | GDK_MOD1_MASK));
  // No new window is made for any view here. Web, mail and phone links go to the desktop and other
  // schemes are just dropped.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (is_main && modified_click)) {
    if (external_scheme(uri)) (void)g_host->open_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The slash belongs to the compared prefix, so an address that merely begins with the same
  // letters as the origin does not pass.
  if (is_main && uri.rfind(std::string(kAppOrigin) + "/", 0) != 0) {
    spdlog::info("main view stays on its page; refused {}", uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// TRUE suppresses the menu, so it appears only over editable fields.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit,
                         gpointer) {
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

#if ZS_TEST_SEAMS
// Test builds with ZS_TEST_SET=snapshot_dir=DIR: the page posts a name to the
// "zssnapshot" handler; the visible view is written to DIR/NAME.png and the
// reply is that PNG in base64, so an in-page check can sample its pixels.
gboolean on_snapshot_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  std::string name;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    name = s;
    g_free(s);
  }
  // A plain pointer carries the reply into the callback; whichever path answers wraps it in a
  // shared_ptr, which frees it.
  auto pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                  static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(value)))};
  // Letters, digits, "-" and "_" leave no way to write a slash or a dot, so the file stays inside
  // the snapshot directory.
  bool valid = !name.empty() && name.size() <= 64 &&
               std::all_of(name.begin(), name.end(), [](char c) {
                 // The cast is needed because isalnum is undefined for negative values, which a
                 // plain char can hold.
                 return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
               });
  if (!valid) {
    finish_reply(std::shared_ptr<PendingReply>(pending), false, "snapshot name must be [A-Za-z0-9_-]{1,64}");
    return TRUE;
  }
  // The value can be dereferenced because make_view registers this handler only when a snapshot
  // directory is set.
  std::string path = (std::filesystem::path(*seams::test_value("snapshot_dir")) / (name + ".png")).string();
  write_view_png(view, path, [pending, path](std::optional<std::string> failed) {
    std::shared_ptr<PendingReply> reply(pending);
    gchar* bytes = nullptr;
    gsize len = 0;
    // The file is read back only after a successful write, and a failed read is reported in the
    // same way.
    if (failed || !g_file_get_contents(path.c_str(), &bytes, &len, nullptr)) {
      finish_reply(reply, false, failed.value_or("cannot write " + path));
      return;
    }
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), len);
    g_free(bytes);
    spdlog::info("snapshot written to {}", path);
    // A successful reply must be JSON, so the base64 text is wrapped as a JSON string.
    finish_reply(reply, true, nlohmann::json(std::string(b64)).dump());
    g_free(b64);
  });
  return TRUE;
}
#endif

// Page zoom, however the view would start it (Ctrl+wheel, Ctrl + / − / 0), is
// undone here; the events themselves reach the page, whose grid and viewer
// resize and zoom with them.
void on_zoom(WebKitWebView* v, GParamSpec*, gpointer) {
  // Setting the level raises this same signal again; the comparison ends the loop once the level
  // is 1.0.
  if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
}

// Builds a view in the shared web context and records its label. The bridge script and its handler
// are added only on request, while the extra handlers, settings and signals apply to all views
// made here. The caller has to put the view into a window.
WebKitWebView* make_view(Host& h, const std::string& label, bool bridge) {
  // Created first, because a view accepts its content manager only at construction.
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  WebKitWebView* v = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", h.context,
                                                  "user-content-manager", ucm, nullptr));
  // Recorded before anything is loaded, so the view's first scheme request already carries its
  // label.
  h.labels[v] = label;
  if (bridge) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zs", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::zs", G_CALLBACK(on_script_message),
                     v);
    // Injected at document start, so window.__zs exists before the page's own scripts run, and
    // into the top frame alone, so embedded frames do not get it.
    WebKitUserScript* s =
        webkit_user_script_new(bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    // The content manager holds its own reference to the script.
    webkit_user_script_unref(s);
#if ZS_TEST_SEAMS
    // Test builds: ZS_TEST_SET=page_script=FILE runs FILE in the main page once
    // it has loaded (the culling benchmark's driver for this engine).
    if (auto file = seams::test_value("page_script")) {
      gchar* text = nullptr;
      if (g_file_get_contents(file->c_str(), &text, nullptr, nullptr)) {
        WebKitUserScript* d = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, d);
        webkit_user_script_unref(d);
        g_free(text);
      } else {
        spdlog::error("page_script {} cannot be read", *file);
      }
    }
    // Without a snapshot directory the page finds no such handler, and on_snapshot_message can
    // rely on the setting being there.
    if (seams::test_value("snapshot_dir")) {
      webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zssnapshot", nullptr);
      g_signal_connect(ucm, "script-message-with-reply-received::zssnapshot",
                       G_CALLBACK(on_snapshot_message), v);
    }
#endif
  }
  for (auto& [name, fn] : h.opt.extra_handlers) {
    webkit_user_content_manager_register_script_message_handler(ucm, name.c_str());
    // The signal keeps a pointer to the function inside the options, so the handler container must
    // not change while a view is alive.
    auto* cb = &fn;
    g_signal_connect(
        ucm, ("script-message-received::" + name).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer p) {
          char* json = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
          (*static_cast<std::function<void(const std::string&)>*>(p))(json ? json : "null");
          g_free(json);
        }),
        cb);
  }
  // The view keeps the manager alive from here on.
  g_object_unref(ucm);
  WebKitSettings* st = webkit_web_view_get_settings(v);
  webkit_settings_set_enable_developer_extras(st, FALSE);
#if ZS_TEST_SEAMS
  // Test builds: the page's console (errors and policy violations too) goes to stdout.
  webkit_settings_set_enable_write_console_messages_to_stdout(st, TRUE);
#endif
  webkit_settings_set_enable_javascript(st, TRUE);
  // New-window requests reach the navigation policy, which hands them to the opener.
  webkit_settings_set_javascript_can_open_windows_automatically(st, TRUE);
  // 30 of 255 is hexadecimal 1e, the same grey the windows' style sheets use, so no other colour
  // shows before the page paints.
  GdkRGBA bg{30 / 255.0, 30 / 255.0, 30 / 255.0, 1.0};
  webkit_web_view_set_background_color(v, &bg);
  g_signal_connect(v, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(v, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(v, "notify::zoom-level", G_CALLBACK(on_zoom), nullptr);
  return v;
}

// ---- the portal window ----

// Submits a POST form of the one field "code" to `url`; both are arguments
// of the function, never part of its text.
constexpr const char* kHandoffFunction = R"JS(const form = document.createElement("form");
form.method = "post";
form.enctype = "application/x-www-form-urlencoded";
form.action = url;
const field = document.createElement("input");
field.type = "hidden";
field.name = "code";
field.value = code;
form.appendChild(field);
(document.body || document.documentElement).appendChild(form);
form.submit();)JS";

// A failed hand-off is only logged: open_portal_on_main has returned long before the POST is
// tried.
void handoff_failed(const std::string& why) { spdlog::error("Portal POST handoff failed: {}", why); }

// Sends the waiting hand-off once the view shows "about:blank" and no cookie
// deletion that started before it is still running.
void run_handoff(Host& h) {
  // Called when the blank page has loaded and again when a cookie deletion ends; whichever comes
  // last finds all conditions met and sends.
  if (!h.handoff || h.portal_view == nullptr || !h.portal_blank || h.cookie_clears > 0) return;
  PortalOpenRequest r = std::move(*h.handoff);
  // Emptied before the call, so a second trigger cannot send the same code again.
  h.handoff.reset();
  // The form takes the view away from the blank page, so a later hand-off has to wait for a new
  // load of it.
  h.portal_blank = false;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "url", g_variant_new_string(r.url.c_str()));
  g_variant_builder_add(&args, "{sv}", "code", g_variant_new_string(r.code.c_str()));
  webkit_web_view_call_async_javascript_function(
      h.portal_view, kHandoffFunction, -1, g_variant_builder_end(&args), nullptr, nullptr, nullptr,
      +[](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(src), res, &err);
        if (v != nullptr) g_object_unref(v);
        // Reports only whether the script ran; how the submitted page loads is followed by the
        // load signals.
        if (err != nullptr) {
          handoff_failed(err->message);
          g_error_free(err);
        }
      },
      nullptr);
}

void on_portal_load_changed(WebKitWebView* v, WebKitLoadEvent event, gpointer) {
  Host* h = g_host;
  // Ignores signals that come after the host has ended or for a view that is no longer the
  // portal's.
  if (h == nullptr || v != h->portal_view) return;
  // A new load means that the blank page is being left, so a hand-off must not start on the
  // strength of an earlier finish.
  if (event == WEBKIT_LOAD_STARTED) h->portal_blank = false;
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(v);
  // The address can be null, which is read as empty and so never as the blank page.
  std::string at = uri ? uri : "";
  snapshot_portal(*h, "load of", at);
  if (at == "about:blank") {
    h->portal_blank = true;
    run_handoff(*h);
  }
}

gboolean on_portal_load_failed(WebKitWebView* v, WebKitLoadEvent, gchar* uri, GError* err, gpointer) {
  Host* h = g_host;
  // Only a failure of the blank page matters to the hand-off; other failures are left to WebKit,
  // as FALSE means not handled.
  if (h == nullptr || v != h->portal_view || uri == nullptr || std::string_view(uri) != "about:blank") return FALSE;
  // A load replaced by a newer one (a second hand-off) keeps the waiting POST.
  if (g_error_matches(err, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  // The waiting code is thrown away, so a blank page loaded later for another reason does not send
  // it.
  if (h->handoff) {
    h->handoff.reset();
    handoff_failed(err ? err->message : "about:blank did not load");
  }
  return FALSE;
}

// A new view asked for by the page: the rule decides whether the desktop
// gets the URL; no view is made.
GtkWidget* on_portal_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  // Returning null tells WebKit that no view was made, so the page's request for a window ends
  // here.
  if (g_host == nullptr) return nullptr;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  (void)portal_navigation_proceeds(*g_host, uri ? uri : "", true);
  return nullptr;
}

// Builds the portal window or shows it again, and queues the hand-off: it
// runs once the view has loaded "about:blank". Main thread.
std::optional<std::string> open_portal_on_main(Host& h, const PortalOpenRequest& r) {
  // The window is built once and reused until it is closed; the destroy handler sets the pointer
  // back to null.
  if (h.portal_window == nullptr) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (w == nullptr) return std::string("Failed to open portal window: the window could not be created");
    gtk_window_set_title(GTK_WINDOW(w), r.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(w), 1140, 800);
    GdkGeometry geo{};
    geo.min_width = 760;
    geo.min_height = 560;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geo, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window { background-color: #1e1e1e; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // No bridge: the pages shown here come from outside the program and get no window.__zs.
    WebKitWebView* v = make_view(h, std::string(kPortalWindowLabel), false);
    g_signal_connect(v, "load-changed", G_CALLBACK(on_portal_load_changed), nullptr);
    g_signal_connect(v, "load-failed", G_CALLBACK(on_portal_load_failed), nullptr);
    g_signal_connect(v, "create", G_CALLBACK(on_portal_create), nullptr);
    gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
    // Clears all that refers to the window. The label is erased while portal_view still holds its
    // key, and a waiting hand-off is dropped with the view it was meant for.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                       if (g_host == nullptr) return;
                       g_host->labels.erase(g_host->portal_view);
                       g_host->portal_window = nullptr;
                       g_host->portal_view = nullptr;
                       g_host->handoff.reset();
                       g_host->portal_blank = false;
                       g_portal_alive.store(false);
                       spdlog::info("portal window closed");
                     }),
                     nullptr);
    h.portal_window = w;
    h.portal_view = v;
    // Copied when the window is built, so the navigation rule of an open portal does not shift
    // with the state. Without a state the origin is empty.
    h.portal_origin = h.opt.state ? h.opt.state->gallery_origin : GalleryOrigin{};
    g_portal_alive.store(true);
    gtk_widget_show_all(w);
    gtk_window_present(GTK_WINDOW(w));
    spdlog::info("portal window opened");
  } else {
    // A window that is already open gets the new title and is brought forward; its view and its
    // origin stay the same.
    GtkWindow* w = GTK_WINDOW(h.portal_window);
    gtk_window_set_title(w, r.title.c_str());
    gtk_window_deiconify(w);
    gtk_widget_show_all(h.portal_window);
    gtk_window_present(w);
    spdlog::info("portal window shown again");
  }
  // Replaces a hand-off that is still waiting, so only the latest code is sent.
  h.handoff = r;
  // Reset before the load is requested: even if the view already shows a blank page, the POST
  // waits for this new load to finish.
  h.portal_blank = false;
  webkit_web_view_load_uri(h.portal_view, "about:blank");
  return std::nullopt;
}

// Null means an unknown label or a window that is not there, and callers then do nothing.
GtkWindow* window_of(Host& h, const std::string& label) {
  if (label == h.opt.context.window.label) return h.window ? GTK_WINDOW(h.window) : nullptr;
  if (label == kPortalWindowLabel) return h.portal_window ? GTK_WINDOW(h.portal_window) : nullptr;
  return nullptr;
}

// The commands' window requests (CommandHost::windows).
WindowRequests host_window_requests() {
  // Fills the table through which commands reach the windows. open_portal waits for its result;
  // close, focus and cookie deletion are posted without waiting, so their callers learn nothing of
  // the outcome.
  WindowRequests w;
  w.open_portal = [](const PortalOpenRequest& r) -> std::optional<std::string> {
    const std::string dropped = fmt::format("Failed to open portal window: {}", kNoMainWindowText);
    // On the main thread the work is done directly, since waiting for a task there would block the
    // loop that has to run it.
    if (g_main_context_is_owner(g_main_context_default()))
      return g_host != nullptr ? open_portal_on_main(*g_host, r) : std::optional<std::string>(dropped);
    if (!g_window_alive.load()) return dropped;
    auto wait = std::make_shared<MainWait<std::optional<std::string>>>(dropped);
    auto value = wait->value.get_future();
    post_main([wait, r] {
      // If the window has gone in the meantime the task ends without an answer, and the wait
      // object then delivers the dropped text.
      if (g_host != nullptr && g_window_alive.load()) wait->answer(open_portal_on_main(*g_host, r));
    });
    // Leaves the task as the only holder, so dropping it ends the wait below.
    wait.reset();
    return value.get();
  };
  w.close = [](const std::string& label) {
    post_main([label] {
      if (g_host == nullptr) return;
      // Asks the window to close as a user would, so the main window still passes through
      // on_delete and saves its state.
      if (GtkWindow* win = window_of(*g_host, label)) gtk_window_close(win);
    });
  };
  w.unminimize_and_focus = [](const std::string& label) {
    post_main([label] {
      if (g_host == nullptr) return;
      if (GtkWindow* win = window_of(*g_host, label)) {
        gtk_window_deiconify(win);
        gtk_window_present(win);
      }
    });
  };
  // One web context serves every view: deleting its cookies signs the portal
  // out whichever window asks.
  w.clear_cookies = [](const std::string&) {
    post_main([] {
      if (g_host == nullptr || g_host->context == nullptr) return;
      // Counted before the deletion starts, so a hand-off queued from now on waits and its new
      // session cookie is not wiped.
      ++g_host->cookie_clears;
      // The time span of 0 covers cookies of any age.
      webkit_website_data_manager_clear(
          webkit_web_context_get_website_data_manager(g_host->context), WEBKIT_WEBSITE_DATA_COOKIES, 0, nullptr,
          +[](GObject* src, GAsyncResult* res, gpointer) {
            GError* err = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res, &err)) {
              spdlog::warn("cookies not deleted: {}", err ? err->message : "unknown error");
              g_clear_error(&err);
            } else {
              spdlog::info("cookies deleted");
            }
            if (g_host == nullptr) return;
            // Lowered after a failed deletion too; otherwise a waiting hand-off would never be
            // sent.
            --g_host->cookie_clears;
            // The blank page may have finished loading while the deletion ran, and in that case
            // this call sends the code.
            run_handoff(*g_host);
          },
          nullptr);
    });
  };
  // Reads the alive flags directly without a trip through the main loop, so the answer describes
  // this moment and may be outdated soon after.
  w.exists = [](const std::string& label) {
    if (g_host != nullptr && label == g_host->opt.context.window.label) return g_window_alive.load();
    if (label == kPortalWindowLabel) return g_portal_alive.load();
    return false;
  };
  return w;
}

// ---- file drops on main: events in physical pixels, WebKit's own drop suppressed ----

bool g_drag_inside = false;
// Kept from on_drag_drop until the data arrives, because on_drag_data reports the drop at this
// place.
int g_drop_x = 0, g_drop_y = 0;

// GTK gives logical units. At a scale factor of 2, the point 100,40 is reported as 200,80.
nlohmann::json drop_position(GtkWidget* w, int x, int y) {
  int scale = gtk_widget_get_scale_factor(w);
  return {{"x", x * scale}, {"y", y * scale}};
}

// GTK has no separate enter signal, so the first motion after a leave or a drop sends drag-enter,
// and then drag-over like the others.
gboolean on_drag_motion(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  auto pos = drop_position(w, x, y).dump();
  if (!g_drag_inside) {
    g_drag_inside = true;
    g_host->emit("drag-enter", nlohmann::json{{"position", nlohmann::json::parse(pos)}}.dump());
  }
  g_host->emit("drag-over", nlohmann::json{{"position", nlohmann::json::parse(pos)}}.dump());
  // The widget is registered without default behaviour, so the handler itself must tell the source
  // that a copy would be accepted.
  gdk_drag_status(ctx, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* w, GdkDragContext*, guint, gpointer) {
  // Stopping the signal keeps WebKit's own handler from running, here and in on_drag_data.
  g_signal_stop_emission_by_name(w, "drag-leave");
  // A leave that no enter came before is not reported. GTK also signals a leave just before a
  // drop, so the page sees drag-leave and then drag-drop.
  if (!g_drag_inside) return;
  g_drag_inside = false;
  g_host->emit("drag-leave", "null");
}

// Only asks for the file list; the drop is reported and finished in on_drag_data when the list has
// arrived. TRUE accepts the drop.
gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer) {
  g_drop_x = x;
  g_drop_y = y;
  gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint,
                  guint time, gpointer) {
  g_signal_stop_emission_by_name(w, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  // When the source sends no URI list the paths stay empty, and the event is sent all the same.
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u; ++u) {
      // URIs that do not name a file are skipped.
      if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(std::string(file));
        g_free(file);
      }
    }
    g_strfreev(uris);
  }
  g_drag_inside = false;
  // File names may hold bytes that are not UTF-8; replacing them keeps dump from throwing.
  g_host->emit(
      "drag-drop",
      nlohmann::json{{"paths", paths}, {"position", drop_position(w, g_drop_x, g_drop_y)}}.dump(
          -1, ' ', false, nlohmann::json::error_handler_t::replace));
  // Ends the drag as successful and without asking the source to delete its files, as this was a
  // copy.
  gtk_drag_finish(ctx, TRUE, FALSE, time);
}

void install_file_drops(GtkWidget* view) {
  static GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  // No default behaviour is requested, so the four handlers below do all the work of motion, drop
  // and finish.
  gtk_drag_dest_set(view, GtkDestDefaults(0), targets, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
}

// ---- the main window ----

gboolean on_window_state(GtkWidget*, GdkEventWindowState* e, gpointer) {
  Host& h = *g_host;
  // Takes over what the window manager reports, which may come from the user and not from the
  // program. Being iconified is not saved, so the window does not come back minimized.
  h.maximized = e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  h.fullscreen = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  h.iconified = e->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  h.current.maximized = h.maximized;
  h.current.fullscreen = h.fullscreen;
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer) {
  // Runs on moves and resizes alike; track_geometry itself leaves out the maximized and fullscreen
  // ones.
  g_host->track_geometry();
  return FALSE;
}

// Runs while the window still exists, which the geometry calls need. Returning FALSE lets GTK
// destroy it, and the destroy handler in run_host then ends the main loop.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  Host& h = *g_host;
  if (h.opt.state) on_main_window_close(*h.opt.state, h.opt.context.window.label);
  h.track_geometry();
  // Decoration has no event that keeps it current, so it is read just before saving.
  h.current.decorated = gtk_window_get_decorated(GTK_WINDOW(h.window));
  h.save_state();
  return FALSE;
}

// Handles a start of the program that was passed on to this running one. It keeps watching the
// socket even when a message could not be read.
gboolean on_instance_message(gint fd, GIOCondition, gpointer) {
  auto msg = accept_instance_message(fd);
  if (!msg || g_host == nullptr) return G_SOURCE_CONTINUE;
  Host& h = *g_host;
  std::vector<std::string> args = msg->first;
  std::optional<fs::path> cwd;
  // The sender's working directory is passed on so that relative paths can be read against it; an
  // empty one is treated as not given.
  if (!msg->second.empty()) cwd = fs::path(msg->second);
  auto target = parse_launch_target(args, cwd);
  // Stored as well as emitted below, because an event sent before the page listens is lost.
  if (target && h.opt.state) h.opt.state->launch_target.set(*target);
  // A window that has not been presented yet is left alone; its first showing belongs to the
  // launch steps.
  if (h.opt.launch->presented && gtk_widget_get_visible(h.window)) {
    if (h.iconified) gtk_window_deiconify(GTK_WINDOW(h.window));
    gtk_window_present(GTK_WINDOW(h.window));
  }
  if (target) h.emit("open-external-path", nlohmann::json(*target).dump());
  return G_SOURCE_CONTINUE;
}

}  // namespace

void post_to_main(std::function<void()> fn) { post_main(std::move(fn)); }

// False when GTK cannot start, for instance without a display.
bool host_init(int* argc, char*** argv) { return gtk_init_check(argc, argv) != FALSE; }

// Takes copies of both texts, so the caller's buffers may go as soon as this returns. The event is
// dropped if the host has ended by then.
void host_emit(std::string_view event, std::string payload_json) {
  post_main([e = std::string(event), p = std::move(payload_json)] {
    if (g_host != nullptr) g_host->emit(e, p);
  });
}

void host_run_script(std::string script) {
  post_main([s = std::move(script)] {
    // The view is looked up when the task runs, so a script sent before it exists does nothing.
    if (g_host != nullptr && g_host->view != nullptr)
      webkit_web_view_evaluate_javascript(g_host->view, s.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

// Touches GTK directly without posting, so it has to be called on the main thread. The view gets
// no bridge.
void open_test_view_window(const std::string& label, const std::string& uri) {
  if (g_host == nullptr) return;
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
  WebKitWebView* v = make_view(*g_host, label, false);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(v));
  webkit_web_view_load_uri(v, uri.c_str());
  gtk_widget_show_all(w);
}

// Returns false when the web context or the window cannot be created, and otherwise true after the
// main loop has ended. host_init must have succeeded first. The order matters: schemes before the
// first view, signals before the saved state is applied, and the page load last.
bool run_host(HostOptions& options) {
  static Host host(options);
  g_host = &host;
  Host& h = host;
  if (options.commands != nullptr)
    options.commands->open_url = [](const std::string& url) { return g_host->open_url(url); };
  const auto& wc = options.context.window;

  std::error_code ec;
  // Errors are ignored here, and an existing directory is not one; the code goes on with the paths
  // either way.
  fs::create_directories(options.folders.data, ec);
  fs::create_directories(options.folders.cache, ec);
  WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
      "base-data-directory", options.folders.data.c_str(), "base-cache-directory",
      options.folders.cache.c_str(), nullptr);
  h.context = webkit_web_context_new_with_website_data_manager(dm);
  // The context keeps its own reference to the data manager.
  g_object_unref(dm);
  if (h.context == nullptr) return false;
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(h.context);
  for (const char* scheme : {"zsapp", "zsimg"}) {
    // The page's own schemes are marked as secure and open to cross-origin requests, so the page
    // can use them as it would https addresses.
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  }
  webkit_web_context_register_uri_scheme(h.context, "zsapp", on_zsapp_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(h.context, "zsimg", on_zsimg_request, nullptr, nullptr);

  h.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (h.window == nullptr) return false;
  gtk_window_set_title(GTK_WINDOW(h.window), wc.title.c_str());
  GdkGeometry geo{};
  geo.min_width = wc.min_width;
  geo.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(h.window), nullptr, &geo, GDK_HINT_MIN_SIZE);
  gtk_window_set_decorated(GTK_WINDOW(h.window), wc.decorations);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #1e1e1e; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(h.window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  // The only view that gets the bridge; host_command relies on that when it checks grants under
  // the main window's label.
  h.view = make_view(h, wc.label, true);
  g_signal_connect(
      h.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer) {
        if (e == WEBKIT_LOAD_COMMITTED && g_host != nullptr && g_host->opt.page_committed)
          g_host->opt.page_committed();
      }),
      nullptr);
  gtk_container_add(GTK_CONTAINER(h.window), GTK_WIDGET(h.view));
  // Shows the view inside a window that is still hidden, so nothing appears on the screen yet.
  gtk_widget_show(GTK_WIDGET(h.view));
  install_gtk_clipboard();
  install_gtk_drag(GTK_WIDGET(h.view));
  h.make_present_ops();
  if (options.commands != nullptr) {
    options.commands->emit = host_emit;
    options.commands->run_on_main = [](std::function<void()> task) -> std::optional<std::string> {
      // Refuses early with a reason. Once a task is posted its caller hears no more of it, even if
      // the window goes before it runs.
      if (!g_window_alive.load()) return std::string(kNoMainWindowText);
      post_main([task = std::move(task)] {
        if (g_host != nullptr && g_window_alive.load()) task();
      });
      return std::nullopt;
    };
    options.commands->dialog = [](const std::string& name, const nlohmann::json& args) -> Decoded<nlohmann::json> {
      return run_dialog_on_main(name, args);
    };
    options.commands->windows = host_window_requests();
    // The parent is looked up for each print job and may be null, in which case the dialog opens
    // without one.
    options.commands->print = gtk_print_backend(options.commands->runtime, [] {
      return g_host != nullptr && g_window_alive.load() ? GTK_WINDOW(g_host->window) : nullptr;
    });
  }

  g_signal_connect(h.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(h.window, "configure-event", G_CALLBACK(on_configure), nullptr);
  g_signal_connect(h.window, "delete-event", G_CALLBACK(on_delete), nullptr);
  // The flag falls before the loop is told to quit, so tasks that still run see that the window is
  // gone.
  g_signal_connect(h.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     g_window_alive.store(false);
                     gtk_main_quit();
                   }),
                   nullptr);
  g_window_alive.store(true);
  // WebKit's own file drop stays off; drops reach the page as events.
  if (wc.file_drop) install_file_drops(GTK_WIDGET(h.view));

  // Applied while the window is still hidden, so it first appears in its saved place.
  h.restore_state();
  // Creates the native window without showing it; that is left to the present operations or the
  // launch guard.
  gtk_widget_realize(h.window);
  spdlog::info("main window created");
  if (on_main_window_ready(*options.launch, wc.label, h.present_ops)) h.start_launch_guard();

  if (options.instance_listen_fd >= 0)
    g_unix_fd_add(options.instance_listen_fd, G_IO_IN, on_instance_message, nullptr);

  std::string page = std::string(kAppOrigin) + "/" + wc.url;
  webkit_web_view_load_uri(h.view, page.c_str());
  gtk_main();
  // From here on, tasks that run late find no host and return.
  g_host = nullptr;
  return true;
}

}  // namespace zs
