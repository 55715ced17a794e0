#pragma once
// Warnings from the libraries for the program's log: a finished operation
// whose last sync to disk failed, and the like. Without a sink set, each
// warning is one line on standard error.
#include <functional>
#include <string_view>

namespace zs {

using LogSink = std::function<void(std::string_view)>;

// Replaces the sink (an empty function restores standard error).
void set_log_sink(LogSink sink);
void log_warning(std::string_view text);

}  // namespace zs
