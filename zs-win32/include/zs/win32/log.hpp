#pragma once
// Warnings from the libraries for the program's log: a finished operation
// whose last sync to disk failed, and the like. Without a sink set, each
// warning is one line on standard error.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

using LogSink = std::function<void(std::string_view)>;

// Replaces the sink (an empty function restores standard error).
void set_log_sink(LogSink sink);
void log_warning(std::string_view text);
// A line for the program's log only (never captured for the interface, dropped
// without a sink): the codes behind a failure that the interface shows in words.
void log_note(std::string_view text);

// While one lives, the warnings logged on its thread are also kept in it (for
// a command to hand them to the interface). Captures nest; the innermost keeps them.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  std::vector<std::string> take() { return std::move(texts_); }

 private:
  friend void log_warning(std::string_view text);
// A line for the program's log only (never captured for the interface, dropped
// without a sink): the codes behind a failure that the interface shows in words.
void log_note(std::string_view text);
  WarningCapture* outer_;
  std::vector<std::string> texts_;
};

}  // namespace zs
