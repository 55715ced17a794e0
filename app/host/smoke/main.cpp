// zs-host-smoke: the program's host on test pages. Pages report through the
// "zstest" handler: a string prints "RESULT <text>", {"portal": uri} opens a
// bridgeless second window. The opener only records "OPENER <url>".
// Scheme answers print "ZSIMG-ANSWER …" lines. {"drag": [paths]} runs the
// file drag-out on the main loop and prints "DRAG <outcome>" or "DRAG-ERR <text>".
// ZS_SMOKE_PAGE picks the page (default index.html); ZS_SMOKE_DIALOG holds a
// JSON answer for every dialog. Lines read from the file ZS_SMOKE_CONTROL (a
// FIFO) run as script in the main view.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include <glib.h>

#include "zs/host/app_main.hpp"
#include "zs/win32/drag.hpp"

namespace zs {
const AssetTable& smoke_page_assets();
}

namespace {
void line(const std::string& s) {
  std::fprintf(stdout, "%s\n", s.c_str());
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  return zs::app_main(argc, argv, zs::smoke_page_assets(), [](zs::HostOptions& o) {
    if (const char* page = std::getenv("ZS_SMOKE_PAGE")) o.context.window.url = page;
    if (const char* control = std::getenv("ZS_SMOKE_CONTROL")) {
      std::thread([path = std::string(control)] {
        std::ifstream in(path);
        std::string script;
        while (std::getline(in, script)) zs::host_run_script(script);
      }).detach();
    }
    o.open_external = [](const std::string& url) { line("OPENER " + url); };
    if (const char* d = std::getenv("ZS_SMOKE_DIALOG")) {
      auto answer = nlohmann::json::parse(d, nullptr, false);
      o.dialog_answer = [answer](const std::string&,
                                 const nlohmann::json&) -> std::optional<nlohmann::json> {
        return answer;
      };
    }
    auto inner = o.zsimg;
    o.zsimg = [inner](zs::SchemeRequest r, zs::SchemeReply reply) {
      line("ZSIMG " + r.path + " origin=" + r.origin.value_or("none"));
      // Every answer as "ZSIMG-ANSWER <path> <status> <X-Cache-Status>[ <text body>]".
      auto out = std::make_shared<zs::SchemeReply>(std::move(reply));
      std::string path = r.path;
      inner(std::move(r), zs::SchemeReply([out, path](zs::SchemeAnswer a) {
              std::string cache = "-";
              for (const auto& [k, v] : a.headers)
                if (k == "X-Cache-Status") cache = v;
              std::string text;
              if (a.content_type.starts_with("text/plain"))
                text =
                    " " + (a.shared_body ? std::string(a.shared_body->begin(), a.shared_body->end())
                                         : a.body);
              line("ZSIMG-ANSWER " + path + " " + std::to_string(a.status) + " " + cache + text);
              out->respond(std::move(a));
            }));
    };
    o.extra_handlers.emplace_back("zstest", [](const std::string& json) {
      auto j = nlohmann::json::parse(json, nullptr, false);
      if (j.is_string())
        line("RESULT " + j.get<std::string>());
      else if (j.is_object() && j.contains("portal"))
        zs::open_test_view_window("second-view", j["portal"].get<std::string>());
      else if (j.is_object() && j.contains("drag") && j["drag"].is_array()) {
        // Outside the script message: the drag runs its own loop until it ends.
        auto* paths = new std::vector<std::string>(j["drag"].get<std::vector<std::string>>());
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
              auto r = zs::run_native_file_drag(*static_cast<std::vector<std::string>*>(p));
              line(r ? "DRAG " + *r : "DRAG-ERR " + r.error());
              return G_SOURCE_REMOVE;
            },
            paths, [](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
      }
    });
  });
}
