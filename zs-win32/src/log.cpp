/*
 * Hands notes and warnings to one process-wide sink under a mutex; without a sink, notes are
 * dropped and warnings go to stderr. Warnings are also added to the calling thread's innermost
 * capture.
 */
#include "zs/win32/log.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace zs {
namespace {

std::mutex& sink_lock() {
  static std::mutex m;
  return m;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

thread_local WarningCapture* t_capture = nullptr;

}  // namespace

// Captures form a per-thread stack, so they must end in reverse order.
WarningCapture::WarningCapture() : outer_(t_capture) { t_capture = this; }
WarningCapture::~WarningCapture() { t_capture = outer_; }

void set_log_sink(LogSink s) {
  std::lock_guard lock(sink_lock());
  sink() = std::move(s);
}

void log_note(std::string_view text) {
  // The sink runs under this lock and must not log itself.
  std::lock_guard lock(sink_lock());
  if (sink()) sink()(text);
}

void log_warning(std::string_view text) {
  if (t_capture) t_capture->texts_.emplace_back(text);
  std::lock_guard lock(sink_lock());
  if (sink()) {
    sink()(text);
    return;
  }
  std::string line(text);
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

}  // namespace zs
