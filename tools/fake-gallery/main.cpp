// fake-gallery --port 0 --scenario FILE --log FILE [--tls CERT KEY]
// fake-gallery --make-certs DIR [--host NAME]
// Serves on 127.0.0.1 until stdin closes or SIGTERM; prints one JSON line with
// its origin once it listens.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unistd.h>

#include "zs/fake_gallery/fake_gallery.hpp"
#include "zs/gallery/origin.hpp"

namespace {
// Written by the signal handler and read by the wait loop at the end of main, which leaves once it
// is nonzero.
volatile std::sig_atomic_t stop = 0;
void on_signal(int) { stop = 1; }

int usage() {
  std::fprintf(stderr,
               "usage: fake-gallery --port N [--scenario FILE] [--log FILE] [--tls CERT KEY]\n"
               "       fake-gallery --make-certs DIR [--host NAME]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  zs::fake::Options opt;
  std::string certs_dir, host(zs::kGalleryServiceHost);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the word after the current option and moves i onto it, so the loop goes on behind it;
    // null when argv ends there. For "--port 0" at i = 1 it returns argv[2] and leaves i at 2.
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--port") {
      const char* v = next();
      if (!v) return usage();
      opt.port = static_cast<uint16_t>(std::stoul(v));
    } else if (a == "--scenario") {
      const char* v = next();
      if (!v) return usage();
      std::ifstream in(v);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // With exceptions off, a text that is not JSON gives a discarded value. A file that cannot
      // be opened leaves the stream failed, and reading through buffer iterators does not set that
      // state at the end of the file, so the test below tells the two apart from a good read.
      opt.scenario = nlohmann::json::parse(text, nullptr, false);
      if (!in || opt.scenario.is_discarded()) {
        std::fprintf(stderr, "fake-gallery: the scenario %s is not JSON\n", v);
        return 2;
      }
    } else if (a == "--log") {
      const char* v = next();
      if (!v) return usage();
      opt.log_path = v;
    } else if (a == "--tls") {
      const char* c = next();
      const char* k = next();
      if (!c || !k) return usage();
      opt.tls = std::pair{std::filesystem::path(c), std::filesystem::path(k)};
    } else if (a == "--make-certs") {
      const char* v = next();
      if (!v) return usage();
      certs_dir = v;
    } else if (a == "--host") {
      const char* v = next();
      if (!v) return usage();
      host = v;
    } else {
      return usage();
    }
  }
  // Making certificates ends the run here, so no server starts even when serving options are given
  // as well.
  if (!certs_dir.empty()) {
    auto made = zs::fake::make_certs(certs_dir, host);
    if (!made) {
      std::fprintf(stderr, "fake-gallery: %s\n", made.error().c_str());
      return 1;
    }
    return 0;
  }
  auto fake = zs::fake::FakeGallery::start(std::move(opt));
  if (!fake) {
    std::fprintf(stderr, "fake-gallery: %s\n", fake.error().c_str());
    return 1;
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);
  std::signal(SIGPIPE, SIG_IGN);
  std::printf("%s\n", (*fake)->announcement().dump().c_str());
  // Stdout is fully buffered when it is a pipe, so without the flush a parent waiting for the
  // origin would not see the line while the server runs.
  std::fflush(stdout);
  while (!stop) pause();
  return 0;
}
