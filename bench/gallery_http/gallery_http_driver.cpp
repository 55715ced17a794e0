// Driver of bench/gallery_http/run: the client's requests in process, timed.
//   get ORIGIN_TEXT DIAG_FILE TOKEN COUNT THREADS   COUNT GETs of /me per thread (diagnostics written)
//   call ORIGIN_TEXT FOLDER COUNT                    COUNT GETs of /me through call_gallery_api, the
//                                                    session read from FOLDER's session.json each time
//   put URL MD5 FILE COUNT                           COUNT put_r2_part of FILE's bytes
//   replace DIAG_FILE COUNT                          COUNT flushed replacements of a diagnostics-sized file
// Prints the wall time in milliseconds; a failed request ends with status 1.
// The built-in origin over TLS takes ZS_TEST_SET=https_ca_file=...,https_connect_to=Q.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "zs/core/atomic_write.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/uploads.hpp"

namespace {

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "get") {
    auto origin = zs::parse_gallery_origin(a[1]);
    if (!origin) return 2;
    auto client = zs::build_gallery_http_client(*origin, a[2]).value();
    int count = std::stoi(a[4]), threads = std::stoi(a[5]);
    bool failed = false;
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        for (int i = 0; i < count; ++i) {
          auto r = zs::send_gallery_request(*client, "GET", "/me", a[3], std::nullopt, std::nullopt, std::nullopt);
          if (!r) {
            std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
            failed = true;
            return;
          }
        }
      });
    for (auto& t : pool) t.join();
    std::printf("%.3f\n", ms_since(start));
    return failed ? 1 : 0;
  }
  if (a.size() == 4 && a[0] == "call") {
    auto origin = zs::parse_gallery_origin(a[1]);
    if (!origin) return 2;
    std::filesystem::path folder = a[2];
    auto client = zs::build_gallery_http_client(*origin, folder / "upload-diagnostics.json").value();
    auto connection = std::make_shared<zs::GalleryConnection>();
    connection->folder = folder;
    connection->client = client;
    zs::GalleryContext ctx{client, connection};
    auto start = std::chrono::steady_clock::now();
    for (int i = 0, n = std::stoi(a[3]); i < n; ++i) {
      auto r = zs::call_gallery_api(ctx, "GET", "/me", std::nullopt, std::nullopt, std::nullopt, false);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
        return 1;
      }
    }
    std::printf("%.3f\n", ms_since(start));
    return 0;
  }
  if (a.size() == 5 && a[0] == "put") {
    auto bytes = zs::read_file_bytes(a[3]);
    if (!bytes) return 2;
    auto origin = zs::gallery_origin_from_env();
    if (!origin) return 2;
    auto client = zs::build_gallery_http_client(*origin, {}).value();
    std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
    auto start = std::chrono::steady_clock::now();
    for (int i = 0, n = std::stoi(a[4]); i < n; ++i) {
      auto r = zs::put_r2_part(*client, a[1], {"127.0.0.1"}, a[2], span, nullptr);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().to_string().c_str());
        return 1;
      }
    }
    std::printf("%.3f\n", ms_since(start));
    return 0;
  }
  if (a.size() == 3 && a[0] == "replace") {
    std::vector<zs::DiagnosticEntry> list(50, {1766880000000, "GET", "https://zelnor.example/api/v2/me", 200, {}, 3});
    std::string text = zs::serialize_diagnostics(list);
    std::filesystem::path target = a[1];
    auto start = std::chrono::steady_clock::now();
    for (int i = 0, n = std::stoi(a[2]); i < n; ++i) {
      auto bytes = zs::read_file_bytes(target);  // the record reads the file back each time
      std::filesystem::path temp = target;
      temp.replace_extension("tmp-" + std::to_string(i));
      if (!zs::replace_file_with_bytes(target, temp, text)) return 1;
    }
    std::printf("%.3f\n", ms_since(start));
    return 0;
  }
  std::fprintf(stderr, "usage: see the head of gallery_http_driver.cpp\n");
  return 2;
}
