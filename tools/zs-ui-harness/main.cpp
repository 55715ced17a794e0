// zs-ui-harness: serves the web interface over HTTP on 127.0.0.1 for browser
// tests, with the real AppState and dispatcher behind POST /__zs/invoke and
// events as server-sent events. Desktop operations are scripted fakes that the
// /__test/ endpoints expose. Every request must name the random token in its
// host name ("t<token>.localhost"), which an <img> request carries as well.
// Window requests of commands are logged as {"kind":"window","op":…}; as the
// portal window's stand-in the harness makes the hand-off POST itself, to a
// loopback URL, or to the service's web host over TLS when ZS_TEST_SET names
// https_connect_to (the port on 127.0.0.1) and https_ca_file, and logs its
// status as the op "handoff".
#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/native_drag.hpp"
#include "zs/app/printing.hpp"
#include "zs/app/launch.hpp"
#include "zs/app/test_clipboard.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/url.hpp"
#include "zs/win32/seams.hpp"
#if ZS_HARNESS_EMBEDDED
#include "zs/config/app_config.hpp"
namespace zs {
// Two HTTP listeners share one Harness: one serves the page, commands and test controls, the other
// passes image requests to the program's scheme handler. A command or image first waits out its
// hold pattern, then runs asynchronously while a promise blocks the HTTP handler until the answer
// comes. Fakes for windows, dialogs, drags and printing append to a shared log that tests read
// back; scripted answers, events and holds arrive through test endpoints. main binds both ports
// before composing the origins and policy that contain them, and shuts down in a fixed order once
// stdin ends.
const AssetTable& app_page_assets();
}
#endif

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The base policy; main widens a copy with the image listener's origin, whose port is known only
// after binding.
constexpr std::string_view kProductCsp =
    "default-src 'self'; img-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:";

// Compact, on one line. Invalid UTF-8 becomes the replacement character; the default handler would
// throw on a file name that is not UTF-8.
std::string dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// 16 random bytes as 32 lower-case hex digits. With the leading "t" the host label has 33
// characters, within the DNS limit of 63.
std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so the loop continues at the offset reached;
    // an error aborts rather than leaving a token partly unfilled.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) std::abort();
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // High nibble first: byte 0xA7 gives "a", then "7".
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

// Everything the test endpoints read or script.
struct Harness {
  // Guards the log, dialog answers, events, hold patterns and fullscreen flag. It is not
  // recursive, so code holding it must not call record, emit or wait_released.
  std::mutex lock;
  // Shared by event streams and held requests, which wait for different conditions; hence
  // notify_all throughout.
  std::condition_variable changed;
  json log = json::array();
  std::deque<json> dialog_answers;
  // Only ever appended to, so the index each event stream keeps as its cursor stays valid.
  std::vector<std::string> events;  // SSE data lines, in order
  // No value means nothing of that kind is held.
  std::optional<std::regex> hold_commands, hold_images;
  std::string hold_commands_text, hold_images_text;
  // Atomic because main sets it without taking the lock.
  std::atomic<bool> stopping{false};
  bool fullscreen = false;

  void record(json entry) {
    std::lock_guard g(lock);
    log.push_back(std::move(entry));
    changed.notify_all();
  }
  // Builds one SSE data line: event "x" with payload "1" becomes {"event":"x","payload":1}. A
  // payload that does not parse is sent as null, so it cannot break the surrounding JSON.
  void emit(std::string_view event, std::string payload_json) {
    // The payload's own text goes on, so exact file names stay exact.
    if (!zs::json::parse_bridge_json(payload_json)) payload_json = "null";
    std::string line = R"({"event":)" + *zs::json::encode_answer(std::string(event)) + R"(,"payload":)" + payload_json + "}";
    std::lock_guard g(lock);
    events.push_back(std::move(line));
    changed.notify_all();
  }
  // Blocks while `text` matches the hold pattern of its kind. `gone`, checked
  // while waiting, ends the wait early and makes it answer false.
  bool wait_released(bool image, const std::string& text, const std::function<bool()>& gone = {}) {
    std::unique_lock g(lock);
    // Evaluated with the lock held, and again on each wake-up, so a changed pattern applies to
    // requests already waiting. regex_search accepts a partial match: the pattern "load" also
    // holds "reload".
    auto released = [&] {
      const auto& re = image ? hold_images : hold_commands;
      return stopping || !re || !std::regex_search(text, *re);
    };
    while (!released()) {
      // The short timeout makes `gone` a poll, since a client hanging up notifies nobody. `gone`
      // runs under the lock and so must not use the Harness.
      changed.wait_for(g, std::chrono::milliseconds(20));
      if (gone && gone()) return false;
    }
    return true;
  }
};

void answer_json(httplib::Response& res, const json& j, int status = 200) {
  res.status = status;
  res.set_content(dump(j), "application/json");
}

// Reads in binary, unchanged; nullopt when the file cannot be opened, which serve_ui turns into a
// 404.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string content_type_for(const std::string& name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

// Admits a single plain file name: the character set leaves out "/", and refusing a leading dot
// rules out "." and "..".
bool safe_asset_name(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.')) return false;
  return true;
}

// Whether the client of the loopback connection local_port <- remote_port has
// hung up: the kernel then holds our end in CLOSE_WAIT. cpp-httplib gives a
// handler no other view of its socket.
bool peer_closed(int local_port, int remote_port) {
  // If the table cannot be opened the loop finds no row and the answer is false, so the client
  // counts as still connected.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  // Skips the column headings.
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state;
    f >> slot >> local >> remote >> state;
    // The table writes addresses as HEXIP:HEXPORT, so "0100007F:1F90" yields port 8080.
    auto port_of = [](const std::string& a) { return std::stoi(a.substr(a.find(':') + 1), nullptr, 16); };
    if (local.find(':') == std::string::npos || remote.find(':') == std::string::npos) continue;
    // Both ends of a loopback connection have a row, with the ports swapped. Matching local and
    // remote in this order picks the server's end; 08 is the kernel's code for CLOSE_WAIT.
    if (port_of(local) == local_port && port_of(remote) == remote_port) return state == "08";
  }
  return false;
}

// The portal's hand-off as its view would send it: a form POST of the code,
// to http://127.0.0.1, or to https on the service's web host when the test
// settings send that host to 127.0.0.1:Q with their own CA (the certificate is
// checked for the host name). The status, or the reason nothing was sent.
json post_handoff(const zs::PortalOpenRequest& r) {
  auto u = zs::parse_url(r.url);
  if (!u) return {{"sent", false}, {"reason", "not a URL"}};
  // The "?" is added only when the URL has a query, even an empty one.
  std::string target = u->path + (u->query ? "?" + *u->query : std::string());
  std::string body = zs::form_urlencode({{"code", r.code}});
  // A result without a response is a transport failure and reports its reason; any HTTP status,
  // error statuses included, counts as sent.
  auto sent = [](const httplib::Result& res) -> json {
    if (!res) return {{"sent", false}, {"reason", httplib::to_string(res.error())}};
    return {{"sent", true}, {"status", res->status}};
  };
  if (u->scheme == "http" && u->host == "127.0.0.1") {
    httplib::Client client("127.0.0.1", u->port_or_default());
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return sent(client.Post(target, body, "application/x-www-form-urlencoded"));
  }
  auto port = zs::seams::test_int("https_connect_to");
  auto ca = zs::seams::test_value("https_ca_file");
  // An https URL must carry no port of its own, because the connection goes to the port from the
  // test settings; both settings have to be present.
  if (u->scheme != "https" || u->port || !zs::is_gallery_web_host(u->host) || !port || !ca)
    return {{"sent", false}, {"reason", "not a loopback URL"}};
  httplib::SSLClient client(u->host, static_cast<int>(*port));
  // Only the address is redirected. The client keeps the real host name, which the certificate is
  // checked against.
  client.set_hostname_addr_map({{u->host, "127.0.0.1"}});
  client.set_ca_cert_path(*ca);
  client.enable_server_certificate_verification(true);
  client.set_connection_timeout(5);
  client.set_read_timeout(10);
  // Host is given explicitly because the library would otherwise append the non-default port to
  // it.
  return sent(client.Post(target, {{"Host", u->host}}, body, "application/x-www-form-urlencoded"));
}

int usage() {
  std::fputs("usage: zs-ui-harness --work-root DIR [--ui-dir DIR] [-- LAUNCH ARGS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> work_root;
  std::optional<fs::path> ui_dir;
  // The first element stands in for argv[0], so the launch parser sees an ordinary argument
  // vector.
  std::vector<std::string> launch_args{"zelnor-select"};
  bool have_launch = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--work-root" && i + 1 < argc) {
      work_root = argv[++i];
    } else if (a == "--ui-dir" && i + 1 < argc) {
      ui_dir = argv[++i];
    } else if (a == "--") {
      have_launch = true;
      // Takes everything after "--" unchanged, options included, and thereby ends the outer loop
      // too.
      for (++i; i < argc; ++i) launch_args.emplace_back(argv[i]);
    } else {
      return usage();
    }
  }
  if (!work_root) return usage();
  fs::create_directories(*work_root);
  // Must precede new_app_state so that the state starts under this folder, and comes before the
  // server threads, since changing the environment is not thread-safe. An inherited value is
  // overwritten.
  setenv("QUILLMAR_GALLERY_WORK_ROOT", fs::absolute(*work_root).c_str(), 1);

  const std::string token = random_token();
  const std::string host_name = "t" + token + ".localhost";

  // Declared before the host, servers and callbacks that refer to it, so it is destroyed after
  // them.
  Harness h;
  auto ops = std::make_shared<zs::WindowOps>();
  ops->minimize = [&h] {
    h.record({{"kind", "window"}, {"op", "minimize"}});
    return std::optional<std::string>();
  };
  ops->toggle_fullscreen = [&h] {
    bool now;
    {
      // The scope releases the lock before record takes it again; holding it across that call
      // would deadlock.
      std::lock_guard g(h.lock);
      now = h.fullscreen = !h.fullscreen;
    }
    h.record({{"kind", "window"}, {"op", "toggle_fullscreen"}, {"fullscreen", now}});
    return zs::Decoded<bool>(now);
  };
  ops->present = [&h] {
    h.record({{"kind", "window"}, {"op", "present"}});
    return std::optional<std::string>();
  };
  zs::Caller caller;  // the main window's own page
  caller.window = ops;

  // Stays empty without "--", whereas a bare "--" still runs the parser, with the program name
  // alone.
  std::optional<std::string> launch_target;
  if (have_launch) launch_target = zs::parse_launch_target(launch_args, fs::current_path());
  auto state = zs::new_app_state(launch_target, zs::AppStateOptions{});
  for (const auto& warning : state->startup_warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  auto images = zs::start_image_scheme(*state);
  zs::install_test_clipboard();
  zs::Runtime runtime(4, 4);
  zs::CommandHost host;
  host.state = state.get();
  host.images = images->image_queue.get();
  host.runtime = &runtime;
  host.emit = [&h](std::string_view event, std::string payload) { h.emit(event, std::move(payload)); };
  // A command's own dialogs take the next scripted answer, as the page's do.
  host.dialog = [&h](const std::string& name, const json& args) -> zs::Decoded<json> {
    // Null is the answer when no scripted one is left. Answers are used up in the order they were
    // queued, from the same queue as the page's own dialogs.
    json value = nullptr;
    {
      std::lock_guard g(h.lock);
      if (!h.dialog_answers.empty()) {
        value = h.dialog_answers.front();
        h.dialog_answers.pop_front();
      }
    }
    h.record({{"kind", "host"}, {"name", name}, {"args", args}, {"value", value}, {"native", true}});
    return value;
  };
  // ZS_TEST_SET drag=… and print_backend=fake|fake_cancel choose the doubles.
  if (auto runner = zs::test_drag_runner([&h](const json& d) {
        // The entry is a copy because the callback's argument is const; "kind" is set last and so
        // wins over a member of that name.
        json entry = d;
        entry["kind"] = "drag";
        h.record(std::move(entry));
      }))
    host.run_on_main = std::move(*runner);
  if (auto backend = zs::test_print_backend([&h](const json& c) {
        json entry = c;
        entry["kind"] = "print";
        h.record(std::move(entry));
      }))
    host.print = std::move(*backend);
  // Only records the URL; no browser is started.
  host.open_url = [&h](const std::string& url) -> std::optional<std::string> {
    h.record({{"kind", "host"}, {"name", "opener.open_url"}, {"args", {{"url", url}}}, {"native", true}});
    return std::nullopt;
  };

  // The windows that commands reach: "main" always, the portal once opened.
  auto portal_open = std::make_shared<std::atomic<bool>>(false);
  host.windows.open_portal = [&h, portal_open](const zs::PortalOpenRequest& r) -> std::optional<std::string> {
    // exchange sets the flag and returns its earlier value in one step: the first opening logs
    // reused false, a second one true, until close clears it.
    bool reused = portal_open->exchange(true);
    h.record({{"kind", "window"}, {"op", "open_portal"}, {"label", std::string(zs::kPortalWindowLabel)}, {"title", r.title},
              {"url", r.url}, {"reused", reused}});
    // Runs synchronously, so the command waits for the POST or its timeouts. The outcome goes only
    // to the log; the command is answered the same either way.
    json sent = post_handoff(r);
    sent["kind"] = "window";
    sent["op"] = "handoff";
    sent["url"] = r.url;
    h.record(std::move(sent));
    return std::nullopt;
  };
  host.windows.close = [&h, portal_open](const std::string& label) {
    // Closing another label is logged but leaves the portal marked as open.
    if (label == zs::kPortalWindowLabel) portal_open->store(false);
    h.record({{"kind", "window"}, {"op", "close"}, {"label", label}});
  };
  host.windows.unminimize_and_focus = [&h](const std::string& label) {
    h.record({{"kind", "window"}, {"op", "unminimize_and_focus"}, {"label", label}});
  };
  host.windows.clear_cookies = [&h](const std::string& label) {
    h.record({{"kind", "window"}, {"op", "clear_cookies"}, {"label", label}});
  };
  host.windows.exists = [portal_open](const std::string& label) {
    return label == "main" || (label == zs::kPortalWindowLabel && portal_open->load());
  };

  httplib::Server app, img;
  auto token_gate = [&](const httplib::Request& req, httplib::Response& res) {
    std::string host_header = req.get_header_value("Host");
    // Cuts the port off: "tab12.localhost:5000" becomes "tab12.localhost". Without a colon rfind
    // gives npos and substr keeps the whole name.
    std::string name = host_header.substr(0, host_header.rfind(':'));
    // Host names are case-insensitive, while the token is generated in lower case.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name != host_name) {
      res.status = 403;
      res.set_content("forbidden", "text/plain");
      // Handled ends the request here, before any route runs; Unhandled lets routing go on.
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  };
  app.set_pre_routing_handler(token_gate);
  img.set_pre_routing_handler(token_gate);

  // Binding is separate from listening so that the kernel-chosen ports are known before the
  // origins, policy and routes are put together.
  const int app_port = app.bind_to_any_port("127.0.0.1");
  const int img_port = img.bind_to_any_port("127.0.0.1");
  if (app_port <= 0 || img_port <= 0) {
    std::fputs("zs-ui-harness: cannot bind 127.0.0.1\n", stderr);
    return 1;
  }
  const std::string app_origin = "http://" + host_name + ":" + std::to_string(app_port);
  const std::string image_origin = "http://" + host_name + ":" + std::to_string(img_port);
  // Set before the listener threads start, so handlers can read it without a lock.
  images->page_origin = app_origin;  // the origin the scheme's CORS answers name
  std::string csp(kProductCsp);
  for (std::string_view d : {"img-src 'self'", "connect-src 'self'"}) {
    size_t at = csp.find(d);
    csp.insert(at + d.size(), " " + image_origin);
  }

  // --ui-dir serves a folder (the test bundle); the default is the program's own table.
  auto serve_ui = [&](const std::string& rel, httplib::Response& res) {
    std::optional<std::string> body;
    if (ui_dir) {
      body = read_file(*ui_dir / rel);
    } else {
#if ZS_HARNESS_EMBEDDED
      body = zs::asset_content(zs::app_page_assets(), "/" + rel);
#else
      body = read_file(fs::path(ZS_UI_DIST_DIR) / rel);
#endif
    }
    if (!body) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    // Only the document carries the policy; the browser applies it to whatever the page loads.
    if (rel == "index.html") res.set_header("Content-Security-Policy", csp);
    // Keeps the browser from reusing files of an earlier build.
    res.set_header("Cache-Control", "no-store");
    res.set_content(*body, content_type_for(rel));
  };
  app.Get("/", [&](const httplib::Request&, httplib::Response& res) { serve_ui("index.html", res); });
  app.Get("/index.html", [&](const httplib::Request&, httplib::Response& res) { serve_ui("index.html", res); });
  app.Get(R"(/assets/([^/]+))", [&](const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1];
    if (!safe_asset_name(name)) {
      res.status = 404;
      return;
    }
    serve_ui("assets/" + name, res);
  });

  // The browser asks for an icon on its own; the page has none.
  app.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });

  app.Get("/__zs/platform", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(zs::platform_record_json(image_origin), "application/json");
  });

  app.Post("/__zs/invoke", [&](const httplib::Request& req, httplib::Response& res) {
    // The page's JSON as the program reads it: exact file names that are not UTF-8 too.
    auto parsed = zs::json::parse_bridge_json(req.body);
    // Text that cannot be represented exactly is answered like a failed command, with status 200,
    // while a malformed request gets 400.
    if (!parsed && parsed.error() == zs::json::BridgeParseError::inexact_text) {
      res.set_content(R"({"ok":false,"error":)" + *zs::json::encode_answer(std::string(zs::json::kInexactBridgeText)) + "}",
                      "application/json");
      return;
    }
    json in = parsed ? std::move(*parsed) : json();
    if (!parsed || !in.is_object() || !in.contains("cmd") || !in["cmd"].is_string()) {
      answer_json(res, {{"ok", false}, {"error", "request is not {cmd, args}"}}, 400);
      return;
    }
    std::string cmd = in["cmd"];
    json args = in.contains("args") ? in["args"] : json::object();
    // The hold comes before dispatch, so a held command has had no effect yet. With no `gone`
    // check, only a release or shutdown ends the wait.
    h.wait_released(false, cmd);
    // Shared because the responder may run on another thread and its callable must be copyable. It
    // has to answer exactly once: a second set_value throws, and without an answer the get below
    // never returns.
    auto promise = std::make_shared<std::promise<zs::CommandAnswer>>();
    auto answer = promise->get_future();
    zs::CommandCall call;
    call.name = cmd;
    call.payload = args;
    call.caller = caller;
    call.responder = zs::Responder([promise](zs::CommandAnswer a) { promise->set_value(std::move(a)); });
    zs::handle_command(host, std::move(call));
    zs::CommandAnswer a = answer.get();
    json out;
    if (a.ok) {
      // Parsed only for the log, where an unparsable answer shows as null; the reply itself uses
      // the original text.
      auto v = zs::json::parse_bridge_json(a.text);
      out = {{"ok", true}, {"value", v ? std::move(*v) : json()}};
    } else {
      out = {{"ok", false}, {"error", a.text}};
    }
    // Logged before the handler returns, so a client that has its answer will find the entry in
    // /__test/log.
    h.record({{"kind", "command"}, {"cmd", cmd}, {"args", args}, {"answer", out}});
    // The value is spliced in as text so member order and number forms stay the dispatcher's.
    res.set_content(a.ok ? R"({"ok":true,"value":)" + a.text + "}"
                         : R"({"ok":false,"error":)" + *zs::json::encode_answer(a.text) + "}",
                    "application/json");
  });

  // Framework operations of the host, as scripted fakes.
  app.Post("/__zs/host", [&](const httplib::Request& req, httplib::Response& res) {
    // With exceptions off, bad JSON comes back as a discarded value, which must be tested before
    // use.
    json in = json::parse(req.body, nullptr, false);
    if (in.is_discarded() || !in.is_object() || !in.contains("name") || !in["name"].is_string()) {
      answer_json(res, {{"ok", false}, {"error", "request is not {name, args}"}}, 400);
      return;
    }
    std::string name = in["name"];
    json args = in.contains("args") ? in["args"] : json::object();
    // Remains null for operations without a scripted result and for dialogs once the queue is
    // empty.
    json value = nullptr;
    if (name.starts_with("dialog.")) {
      std::lock_guard g(h.lock);
      if (!h.dialog_answers.empty()) {
        value = h.dialog_answers.front();
        h.dialog_answers.pop_front();
      }
    } else if (name == "window.is_fullscreen") {
      std::lock_guard g(h.lock);
      value = h.fullscreen;
    }
    h.record({{"kind", "host"}, {"name", name}, {"args", args}, {"value", value}});
    answer_json(res, {{"ok", true}, {"value", value}});
  });

  app.Get("/__zs/events", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    // The provider is copied and keeps running after this handler returns, so the position cannot
    // be a local variable.
    auto cursor = std::make_shared<size_t>(0);
    {
      std::lock_guard g(h.lock);
      *cursor = h.events.size();  // a new listener sees what is sent from now on
    }
    res.set_chunked_content_provider("text/event-stream", [&h, cursor](size_t, httplib::DataSink& sink) {
      std::vector<std::string> batch;
      {
        std::unique_lock g(h.lock);
        // Wakes on a new event, on shutdown, or after half a second, when an empty batch leads to
        // a keep-alive.
        h.changed.wait_for(g, std::chrono::milliseconds(500),
                           [&] { return h.stopping || h.events.size() > *cursor; });
        // Returning false ends the stream and frees its server thread.
        if (h.stopping) return false;
        // Copies the new lines under the lock and writes them after releasing it, so a slow client
        // does not hold up emit. With the cursor at 3 and 5 events stored, the batch holds the
        // last two.
        batch.assign(h.events.begin() + static_cast<long>(*cursor), h.events.end());
        *cursor = h.events.size();
      }
      // A line starting with a colon is an SSE comment that the page never sees, yet writing it
      // reveals a client that has left.
      std::string out = batch.empty() ? std::string(": keep-alive\n\n") : std::string();
      // The blank line is what makes the browser deliver the event.
      for (const auto& e : batch) out += "data: " + e + "\n\n";
      return sink.write(out.data(), out.size());
    });
  });

  app.Get("/__test/log", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard g(h.lock);
    answer_json(res, h.log);
  });
  app.Post("/__test/dialogs", [&](const httplib::Request& req, httplib::Response& res) {
    json in = json::parse(req.body, nullptr, false);
    if (in.is_discarded() || !in.is_array()) return answer_json(res, {{"ok", false}}, 400);
    std::lock_guard g(h.lock);
    // Appends to answers still waiting from earlier calls; it does not replace them.
    for (auto& a : in) h.dialog_answers.push_back(a);
    answer_json(res, {{"ok", true}});
  });
  app.Post("/__test/emit", [&](const httplib::Request& req, httplib::Response& res) {
    json in = json::parse(req.body, nullptr, false);
    if (in.is_discarded() || !in.is_object() || !in.contains("event") || !in["event"].is_string())
      return answer_json(res, {{"ok", false}}, 400);
    // A missing payload is sent as null.
    h.emit(in["event"].get<std::string>(), dump(in.value("payload", json())));
    answer_json(res, {{"ok", true}});
  });
  // {"commands": regex or "", "images": regex or ""}: hold matching requests; "" releases.
  app.Post("/__test/delay", [&](const httplib::Request& req, httplib::Response& res) {
    json in = json::parse(req.body, nullptr, false);
    if (in.is_discarded() || !in.is_object()) return answer_json(res, {{"ok", false}}, 400);
    // Building a regex throws on a bad pattern. Commands are handled first, so a bad images
    // pattern leaves the new commands hold in force.
    try {
      std::lock_guard g(h.lock);
      for (auto [key, re] : {std::pair{"commands", &h.hold_commands}, std::pair{"images", &h.hold_images}}) {
        // A key that is absent or not a string leaves its hold as it was.
        if (!in.contains(key) || !in[key].is_string()) continue;
        std::string p = in[key];
        if (p.empty()) re->reset();
        else re->emplace(p);
      }
      // Wakes the held requests so they test the new patterns at once.
      h.changed.notify_all();
    } catch (const std::regex_error&) {
      return answer_json(res, {{"ok", false}, {"error", "bad pattern"}}, 400);
    }
    answer_json(res, {{"ok", true}});
  });

  // The image listener: every request goes through the program's scheme handler
  // as the main window's; held paths wait first.
  img.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    auto [path, query] = zs::split_image_uri(req.target);
    const int remote_port = req.remote_port;
    // Logged before the hold, so a test can see that a request has arrived while it is still
    // waiting.
    h.record({{"kind", "image-request"}, {"path", path}, {"query", query ? json(*query) : json()}});
    // The pattern is matched against the whole target, query included. A browser that cancels the
    // image frees this thread through the hang-up check.
    if (!h.wait_released(true, req.target, [&] { return peer_closed(img_port, remote_port); })) {
      h.record({{"kind", "image"}, {"path", path}, {"query", query ? json(*query) : json()}, {"abandoned", true}});
      // A non-standard code for a request the client closed; nobody is left to read it.
      res.status = 499;
      return;
    }
    // No header and an empty header stay distinct for the scheme handler.
    std::optional<std::string> origin;
    if (req.has_header("Origin")) origin = req.get_header_value("Origin");
    auto promise = std::make_shared<std::promise<zs::HttpAnswer>>();
    auto future = promise->get_future();
    zs::handle_image_request(images, "main", zs::ImageRequestInfo{path, query, origin},
                             zs::ImageResponder([promise](zs::HttpAnswer a) { promise->set_value(std::move(a)); }));
    zs::HttpAnswer a = future.get();
    res.status = a.status;
    std::string type = a.header("Content-Type");
    // Content-Type is left out here because set_content sets it below, and it would otherwise be
    // sent twice.
    for (const auto& [k, v] : a.headers)
      if (k != "Content-Type") res.set_header(k, v);
    std::string body = a.body ? std::string(a.body->begin(), a.body->end()) : std::string();
    res.set_content(std::move(body), type.empty() ? "application/octet-stream" : type);
    h.record({{"kind", "image"}, {"path", path}, {"query", query ? json(*query) : json()}, {"status", a.status},
              {"cacheStatus", a.header("X-Cache-Status")}});
  });

  // listen_after_bind blocks until stop, so each server needs its own thread.
  std::thread app_thread([&] { app.listen_after_bind(); });
  std::thread img_thread([&] { img.listen_after_bind(); });
  // The runner learns the random host name and ports from this single JSON line; both sockets are
  // already bound by then.
  std::printf("%s\n", dump(json{{"appUrl", app_origin + "/index.html"}, {"imageOrigin", image_origin},
                                {"appPort", app_port}, {"imagePort", img_port}})
                          .c_str());
  // Output to a pipe is buffered, so without the flush the runner would wait for a line that never
  // comes.
  std::fflush(stdout);

  // Runs until stdin closes (the test runner ends the harness that way or by a signal).
  char buf[256];
  // Whatever arrives on stdin is discarded; only its end matters.
  while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
  }
  // Comes first: held requests and event streams end on this flag, and the joins below wait for
  // their handlers.
  h.stopping = true;
  h.changed.notify_all();
  app.stop();
  img.stop();
  app_thread.join();
  img_thread.join();
  // Last, once no handler is left that could still dispatch a command to the runtime.
  runtime.shutdown();
  return 0;
}
