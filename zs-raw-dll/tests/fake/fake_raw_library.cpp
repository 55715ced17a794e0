// A stand-in for libzs_raw.so in binding and buffer tests. Behaviour comes from
// ZS_TEST_SET (name=value,...):
//   fake_raw_status=N   status to return (default 0)
//   fake_raw_err=TEXT   message copied into err on a non-zero status
//   fake_raw_bits=N     sample width to report (default 16 when 16 or more was asked, else 8)
//   fake_raw_extra=N    bytes added to the buffer's length
//   fake_raw_null=1     status 0 with a null buffer
//   fake_raw_sample=N   value of every sample (default 0x12AB)
//   fake_raw_log=PATH   appends "load", "alloc" and "free" lines
// The image is 4 x 2 pixels with a sensor depth of 14. Built with
// ZS_FAKE_RAW_NO_FREE it lacks zs_raw_free.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string setting(const char* name) {
  const char* env = std::getenv("ZS_TEST_SET");
  if (!env) return {};
  const std::string all = env, key = std::string(name) + "=";
  size_t at = 0;
  while (at <= all.size()) {
    size_t end = all.find(',', at);
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(at, end - at);
    if (entry.rfind(key, 0) == 0) return entry.substr(key.size());
    at = end + 1;
  }
  return {};
}

long setting_int(const char* name, long fallback) {
  const std::string v = setting(name);
  return v.empty() ? fallback : std::strtol(v.c_str(), nullptr, 0);
}

void log_line(const char* what) {
  const std::string path = setting("fake_raw_log");
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", what);
    std::fclose(f);
  }
}

__attribute__((constructor)) void on_load() { log_line("load"); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t zs_raw_decode(const uint8_t*, size_t, uint32_t requested_bits,
                                                             uint32_t* width, uint32_t* height, uint32_t* bits,
                                                             uint32_t* source_bits, uint8_t** data, size_t* len,
                                                             char* err, size_t err_len) noexcept {
  const long status = setting_int("fake_raw_status", 0);
  if (status != 0) {
    const std::string text = setting("fake_raw_err");
    if (err && err_len) {
      const size_t n = std::min(err_len - 1, text.size());
      std::memcpy(err, text.data(), n);
      err[n] = 0;
    }
    return static_cast<int32_t>(status);
  }
  const uint32_t w = 4, h = 2;
  const uint32_t b = static_cast<uint32_t>(setting_int("fake_raw_bits", requested_bits >= 16 ? 16 : 8));
  *width = w;
  *height = h;
  *bits = b;
  if (source_bits) *source_bits = 14;
  if (setting_int("fake_raw_null", 0) != 0) {
    *data = nullptr;
    *len = 0;
    return 0;
  }
  const size_t n = size_t{w} * h * 3 * (b == 16 ? 2 : 1) + static_cast<size_t>(setting_int("fake_raw_extra", 0));
  auto* p = static_cast<uint8_t*>(std::malloc(n));
  const long sample = setting_int("fake_raw_sample", 0x12AB);
  for (size_t i = 0; i < n; ++i)
    p[i] = b == 16 ? static_cast<uint8_t>(i % 2 ? sample >> 8 : sample) : static_cast<uint8_t>(sample);
  *data = p;
  *len = n;
  log_line("alloc");
  return 0;
}

#ifndef ZS_FAKE_RAW_NO_FREE
__attribute__((visibility("default"))) void zs_raw_free(uint8_t* data, size_t len) noexcept {
  if (data && len) {
    std::free(data);
    log_line("free");
  }
}
#endif

}  // extern "C"
