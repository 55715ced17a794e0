// Runs commands through the real AppState and dispatcher without a window.
// Input: JSON lines {"id":n,"cmd":name,"args":{...}} (or "bytes":"<base64>"),
// and {"id":n,"register":[paths]}. Output: {"id":n,"ok":<answer>} or
// {"id":n,"err":"..."}; events as {"event":name,"payload":<payload>}.
// --threads N caps the data-parallel pool at N threads.
// --opener-log prints {"opened":url} for each URL the native opener is given;
// --opener-fail TEXT makes it fail with TEXT; without either it fails with "no opener".
// Window requests of commands print as {"window":op,"label":label,...}: op
// "open_portal" (with "title", "url" and "reused"), "close",
// "unminimize_and_focus" and "clear_cookies"; the labels that exist are "main"
// (not with --no-window) and those opened since, until closed.
// --timing adds "elapsed_us" (line read to answer made, monotonic clock) and
// "done_us" (answer time since start) to every answer; timed image answers
// carry status, headers and bytes, without the digest.
// Test builds also read {"id":n,"stats":true}, {"id":n,"idle":true},
// {"id":n,"export_slot":true|false} (fills or empties the export slot) and
// {"id":n,"faults":"rebase"} (answers the hits of each ZS_FAULTS point so far
// as {point: hits} and counts again from zero), {"id":n,"waits":true} (answers
// the gallery waits recorded under ZS_TEST_SET=sleep=record since the last
// such line, in milliseconds) and {"id":n,"dialogs":[values]}
// (queues the answers of the next dialogs; each dialog prints
// {"dialog":{"name","args","value"}}, an empty queue answering null).
// ZS_TEST_SET drag=… and print_backend=fake|fake_cancel choose the main
// thread and printer doubles; their calls print as {"drag":…} and {"print":…}.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>
#include <string>

#include <nlohmann/json.hpp>
#include <tbb/global_control.h>

#include "zs/app/app_state.hpp"
#include "zs/app/background_jobs.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/app/launch.hpp"
#include "zs/app/native_drag.hpp"
#include "zs/app/printing.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/app/test_clipboard.hpp"
#include "zs/core/json_codec.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/win32/allocator.hpp"
#include "zs/win32/seams.hpp"

namespace {

std::mutex g_out_lock;

void emit_line(const std::string& line) {
  std::lock_guard lock(g_out_lock);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

using Clock = std::chrono::steady_clock;
const Clock::time_point g_started = Clock::now();

// ',"elapsed_us":N,"done_us":M' for an answer made now of a line read at `from`.
std::string timing_members(Clock::time_point from) {
  auto now = Clock::now();
  auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  return R"(,"elapsed_us":)" + std::to_string(us(now - from)) + R"(,"done_us":)" + std::to_string(us(now - g_started));
}

std::string json_text(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> base64_decode(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=' || c == '\n' || c == '\r') continue;
    int v = value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

int usage() {
  std::fputs("usage: zs-invoke [--list] [--no-data-root] [--caller LABEL@URI] [--no-window]\n"
             "       [--launch ARG... --cwd DIR] [--timing] [--threads N]\n"
             "       [--opener-log] [--opener-fail TEXT]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zs::tune_process_allocator();
  bool list = false, no_data_root = false, no_window = false, timing = false, opener_log = false;
  std::optional<std::string> opener_fail;
  std::optional<tbb::global_control> threads;
  zs::Caller caller;
  std::optional<std::string> launch_target;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--list") {
      list = true;
    } else if (a == "--no-data-root") {
      no_data_root = true;
    } else if (a == "--no-window") {
      no_window = true;
    } else if (a == "--timing") {
      timing = true;
    } else if (a == "--opener-log") {
      opener_log = true;
    } else if (a == "--opener-fail" && i + 1 < argc) {
      opener_fail = argv[++i];
    } else if (a == "--threads" && i + 1 < argc) {
      // Caps the data-parallel pool (bulk metadata reads, frame comparison).
      int n = std::atoi(argv[++i]);
      if (n < 1) return usage();
      threads.emplace(tbb::global_control::max_allowed_parallelism, size_t(n));
    } else if (a == "--launch") {
      // The launch target as the program finds it: ARG... as its arguments, DIR as its folder.
      std::vector<std::string> args{"zelnor-select"};
      int j = i + 1;
      while (j < argc && std::string(argv[j]) != "--cwd") args.emplace_back(argv[j++]);
      if (j + 1 >= argc) return usage();
      launch_target = zs::parse_launch_target(args, std::filesystem::path(argv[j + 1]));
      i = j + 1;
    } else if (a == "--caller" && i + 1 < argc) {
      std::string v = argv[++i];
      size_t at = v.find('@');
      if (at == std::string::npos) return usage();
      caller.label = v.substr(0, at);
      caller.page_uri = v.substr(at + 1);
    } else {
      return usage();
    }
  }

  if (list) {
    for (const auto& c : zs::command_table()) {
      nlohmann::ordered_json keys = nlohmann::ordered_json::array();
      for (const auto& k : c.keys)
        keys.push_back({{"key", std::string(k.key)}, {"optional", k.optional}, {"type", std::string(k.json_type)}});
      nlohmann::ordered_json j{{"name", std::string(c.name)},
                               {"kind", std::string(zs::to_text(c.kind))},
                               {"status", c.built ? "built" : "pending"},
                               {"keys", std::move(keys)}};
      emit_line(json_text(j));
    }
    return 0;
  }

  if (!no_window) {
    auto ops = std::make_shared<zs::WindowOps>();
    auto fullscreen = std::make_shared<bool>(false);
    ops->minimize = [] {
      emit_line(R"({"window":"minimize"})");
      return std::optional<std::string>();
    };
    ops->toggle_fullscreen = [fullscreen] {
      *fullscreen = !*fullscreen;
      emit_line(R"({"window":"toggle_fullscreen"})");
      return zs::Decoded<bool>(*fullscreen);
    };
    ops->present = [] {
      emit_line(R"({"window":"present"})");
      return std::optional<std::string>();
    };
    caller.window = ops;
  }

  auto state = zs::new_app_state(launch_target, zs::AppStateOptions{.use_data_root = !no_data_root});
  for (const auto& warning : state->startup_warnings) std::fprintf(stderr, "%s\n", warning.c_str());
  auto images = zs::start_image_scheme(*state);
  zs::setup_launch_preview(*state, *images->image_queue);
  zs::install_test_clipboard();
  zs::Runtime runtime(4, 4);
  zs::CommandHost host;
  host.state = state.get();
  host.images = images->image_queue.get();
  host.runtime = &runtime;
  host.emit = [](std::string_view event, std::string payload) {
    emit_line(R"({"event":)" + json_text(std::string(event)) + R"(,"payload":)" + payload + "}");
  };
  host.open_url = [opener_log, opener_fail](const std::string& url) -> std::optional<std::string> {
    if (opener_log) emit_line(R"({"opened":)" + json_text(url) + "}");
    if (opener_fail) return opener_fail;
    if (!opener_log) return std::string("no opener");
    return std::nullopt;
  };

  // The windows that commands reach, by label.
  std::mutex windows_lock;
  std::set<std::string> windows;
  if (!no_window) windows.insert("main");
  auto window_line = [](const char* op, const std::string& label, nlohmann::ordered_json more = {}) {
    nlohmann::ordered_json j{{"window", op}, {"label", label}};
    for (auto& [k, v] : more.items()) j[k] = v;
    emit_line(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  host.windows.open_portal = [&windows_lock, &windows, window_line](const zs::PortalOpenRequest& r) {
    std::string label(zs::kPortalWindowLabel);
    bool reused;
    {
      std::lock_guard g(windows_lock);
      reused = !windows.insert(label).second;
    }
    window_line("open_portal", label, {{"title", r.title}, {"url", r.url}, {"reused", reused}});
    return std::optional<std::string>();
  };
  host.windows.close = [&windows_lock, &windows, window_line](const std::string& label) {
    {
      std::lock_guard g(windows_lock);
      windows.erase(label);
    }
    window_line("close", label);
  };
  host.windows.unminimize_and_focus = [window_line](const std::string& label) {
    window_line("unminimize_and_focus", label);
  };
  host.windows.clear_cookies = [window_line](const std::string& label) { window_line("clear_cookies", label); };
  host.windows.exists = [&windows_lock, &windows](const std::string& label) {
    std::lock_guard g(windows_lock);
    return windows.contains(label);
  };

  std::mutex dialog_lock;
  std::deque<nlohmann::json> dialog_answers;
  host.dialog = [&dialog_lock, &dialog_answers](const std::string& name,
                                                const nlohmann::json& args) -> zs::Decoded<nlohmann::json> {
    nlohmann::json value = nullptr;
    {
      std::lock_guard g(dialog_lock);
      if (!dialog_answers.empty()) {
        value = std::move(dialog_answers.front());
        dialog_answers.pop_front();
      }
    }
    emit_line(json_text({{"dialog", {{"name", name}, {"args", args}, {"value", value}}}}));
    return value;
  };
  if (auto runner = zs::test_drag_runner([](const nlohmann::json& d) { emit_line(json_text({{"drag", d}})); }))
    host.run_on_main = std::move(*runner);
  if (auto backend = zs::test_print_backend([](const nlohmann::json& c) { emit_line(json_text({{"print", c}})); }))
    host.print = std::move(*backend);

  std::mutex pending_lock;
  std::condition_variable pending_cv;
  size_t pending = 0;

  // Test builds: the export job an "export_slot" line holds.
  [[maybe_unused]] std::optional<zs::JobLease> export_slot;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // The page's reading of JSON: the exact form of file names that are not UTF-8 too.
    auto parsed = zs::json::parse_bridge_json(line);
    const Clock::time_point read_at = Clock::now();
    if (!parsed && parsed.error() == zs::json::BridgeParseError::inexact_text) {
      // The refusal goes to the line's id, read with the surrogates defused.
      std::string defused = line;
      for (size_t at = 0; (at = defused.find("\\ud", at)) != std::string::npos; at += 4) defused.replace(at, 4, "\\u00");
      auto again = nlohmann::json::parse(defused, nullptr, false);
      std::string id = again.is_object() && again.contains("id") ? json_text(again["id"]) : "null";
      emit_line(R"({"id":)" + id + R"(,"err":)" + *zs::json::encode_answer(std::string(zs::json::kInexactBridgeText)) + "}");
      continue;
    }
    nlohmann::json in = parsed ? std::move(*parsed) : nlohmann::json();
    if (!parsed || !in.is_object()) {
      emit_line(R"({"id":null,"err":"input line is not a JSON object"})");
      continue;
    }
    std::string id = in.contains("id") ? json_text(in["id"]) : "null";
    if (in.contains("register")) {
      nlohmann::json ids = nlohmann::json::array();
      if (in["register"].is_array()) {
        for (const auto& p : in["register"])
          if (p.is_string()) ids.push_back(zs::register_file_path(*state->file_ids, p.get<std::string>()));
      }
      emit_line(R"({"id":)" + id + R"(,"ok":)" + ids.dump() + "}");
      continue;
    }
    if (in.contains("img") && in["img"].is_string()) {
      // Image request: {"id","img","label","origin"}, answered when the scheme finishes it.
      std::string label = in.contains("label") && in["label"].is_string() ? in["label"].get<std::string>() : "main";
      std::optional<std::string> origin;
      if (in.contains("origin") && in["origin"].is_string()) origin = in["origin"].get<std::string>();
      {
        std::lock_guard lock(pending_lock);
        ++pending;
      }
      if (timing) {
        auto [path, query] = zs::split_image_uri(in["img"].get<std::string>());
        zs::handle_image_request(
            images, label, zs::ImageRequestInfo{path, query, std::move(origin)},
            zs::ImageResponder([id, read_at, &pending_lock, &pending_cv, &pending](zs::HttpAnswer a) {
              std::string times = timing_members(read_at);
              nlohmann::json headers = nlohmann::json::array();
              for (auto& [k, v] : a.headers) headers.push_back({k, v});
              emit_line(R"({"id":)" + id + R"(,"status":)" + std::to_string(a.status) + R"(,"headers":)" +
                        json_text(headers) + R"(,"bytes":)" + std::to_string(a.body ? a.body->size() : 0) + times +
                        "}");
              std::lock_guard lock(pending_lock);
              --pending;
              pending_cv.notify_all();
            }));
        continue;
      }
      zs::invoke_image_line(images, id, in["img"].get<std::string>(), label, origin, emit_line,
                            [&pending_lock, &pending_cv, &pending] {
                              std::lock_guard lock(pending_lock);
                              --pending;
                              pending_cv.notify_all();
                            });
      continue;
    }
#if ZS_TEST_SEAMS
    if (in.contains("stats")) {
      emit_line(R"({"id":)" + id + R"(,"ok":)" + zs::image_stats_json(*images) + "}");
      continue;
    }
    if (in.contains("idle")) {
      // Returns once lanes, in-flight maps and the writer channel are empty.
      for (int quiet = 0; quiet < 3;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        quiet = zs::image_serving_idle(*images) ? quiet + 1 : 0;
      }
      emit_line(R"({"id":)" + id + R"(,"ok":null})");
      continue;
    }
    if (in.contains("faults")) {
      if (in["faults"] != "rebase") {
        emit_line(R"({"id":)" + id + R"(,"err":"faults takes \"rebase\""})");
        continue;
      }
      emit_line(R"({"id":)" + id + R"(,"ok":)" + nlohmann::json(zs::seams::rebase_hits()).dump() + "}");
      continue;
    }
    if (in.contains("waits")) {
      emit_line(R"({"id":)" + id + R"(,"ok":)" + nlohmann::json(zs::take_recorded_waits()).dump() + "}");
      continue;
    }
    if (in.contains("dialogs")) {
      if (!in["dialogs"].is_array()) {
        emit_line(R"({"id":)" + id + R"(,"err":"dialogs takes an array"})");
        continue;
      }
      {
        std::lock_guard g(dialog_lock);
        for (auto& v : in["dialogs"]) dialog_answers.push_back(v);
      }
      emit_line(R"({"id":)" + id + R"(,"ok":null})");
      continue;
    }
    if (in.contains("export_slot")) {
      // Stands for a running background export (true) or none (false).
      export_slot.reset();
      if (in["export_slot"] == true) {
        if (auto lease = zs::start_job(state->jobs, zs::JobKind::export_batch)) export_slot.emplace(std::move(*lease));
      }
      emit_line(R"({"id":)" + id + R"(,"ok":null})");
      continue;
    }
#endif
    if (!in.contains("cmd") || !in["cmd"].is_string()) {
      emit_line(R"({"id":)" + id + R"(,"err":"input line has no cmd"})");
      continue;
    }
    zs::CommandCall call;
    call.name = in["cmd"].get<std::string>();
    if (in.contains("bytes")) {
      auto bytes = in["bytes"].is_string() ? base64_decode(in["bytes"].get<std::string>()) : std::nullopt;
      if (!bytes) {
        emit_line(R"({"id":)" + id + R"(,"err":"bytes is not base64"})");
        continue;
      }
      call.payload = std::move(*bytes);
    } else {
      call.payload = in.contains("args") ? in["args"] : nlohmann::json::object();
    }
    call.caller = caller;
    {
      std::lock_guard lock(pending_lock);
      ++pending;
    }
    call.responder = zs::Responder([id, timing, read_at, &pending_lock, &pending_cv, &pending](zs::CommandAnswer a) {
      std::string times = timing ? timing_members(read_at) : std::string();
      if (a.ok) {
        emit_line(R"({"id":)" + id + R"(,"ok":)" + a.text + times + "}");
      } else {
        emit_line(R"({"id":)" + id + R"(,"err":)" + *zs::json::encode_answer(a.text) + times + "}");
      }
      std::lock_guard lock(pending_lock);
      --pending;
      pending_cv.notify_all();
    });
    zs::handle_command(host, std::move(call));
  }
  {
    std::unique_lock lock(pending_lock);
    pending_cv.wait(lock, [&] { return pending == 0; });
  }
  runtime.shutdown();
  return 0;
}
