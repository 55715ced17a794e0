// Folder tree, reveal, data protection and system query subcommands.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "zs/win32/folders.hpp"
#include "zs/win32/protect.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// Entries keep the order they arrive in, and the ordered JSON type keeps the keys as inserted, so
// equal input prints equal text.
nlohmann::ordered_json entries_json(const std::vector<FolderEntry>& entries) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["kind"] = e.kind;
    j["hasChildren"] = e.has_children;
    arr.push_back(std::move(j));
  }
  return arr;
}

int cmd_child_folders(const Args& args) {
  if (args.size() != 1) return usage_error("usage: child-folders FOLDER");
  auto r = list_child_folders(args[0]);
  if (!r) return fail(r.error());
  return print_json(entries_json(*r));
}

// A file that cannot be opened gives an empty string, not an error, so callers can't tell it from
// an empty file.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int cmd_roots(const Args& args) {
  auto p = parse_args(args, {"mountinfo", "sys-block", "by-label"});
  // With --mountinfo the drives come from the given files instead of the running system. The other
  // two options matter only then, and their fallback path keeps the live system's directories out
  // of the answer.
  if (auto mi = p.option("mountinfo")) {
    return print_json(entries_json(drive_entries_in(slurp(*mi), p.option("sys-block").value_or("/nonexistent"),
                                                    p.option("by-label").value_or("/nonexistent"))));
  }
  return print_json(entries_json(root_folder_entries()));
}

int cmd_user_profile_folders(const Args&) {
  nlohmann::ordered_json arr = nlohmann::ordered_json::array();
  // native() hands over the path's stored text without any conversion.
  for (const auto& f : user_profile_folders()) arr.push_back(f.native());
  return print_json(arr);
}

int cmd_reveal(const Args& args) {
  if (args.size() != 1) return usage_error("usage: reveal PATH");
  auto r = reveal_in_explorer(args[0]);
  if (!r) return fail(r.error());
  return print_json(nullptr);
}

std::vector<std::byte> read_stdin() {
  std::vector<std::byte> data;
  std::byte buf[65536];
  while (true) {
    ssize_t n = ::read(0, buf, sizeof buf);
    // The count must be tested before the insert: end of input gives 0 and an error gives -1,
    // which would form a backwards range. Either one ends the loop with the bytes gathered so far.
    if (n <= 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  return data;
}

int write_stdout(const std::vector<std::byte>& data) {
  // The bytes go out raw, with no newline, so the output of protect can be piped straight into
  // unprotect. An empty vector may have a null data pointer, hence the test.
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int cmd_protect(const Args&) {
  auto r = dpapi_protect(read_stdin());
  // Errors go to stderr as JSON, so stdout stays empty when protection fails.
  if (!r) return fail(r.error());
  return write_stdout(*r);
}

int cmd_unprotect(const Args&) {
  auto r = dpapi_unprotect(read_stdin());
  if (!r) return fail(r.error());
  return write_stdout(*r);
}

int cmd_cores(const Args& args) {
  auto p = parse_args(args, {"sysfs"});
  if (auto root = p.option("sysfs")) return print_json(physical_core_count_in(*root));
  return print_json(physical_core_count());
}

int cmd_memory(const Args&) {
  auto m = physical_memory_bytes();
  // An unknown amount is printed as null with exit code 0.
  if (!m) return print_json(nullptr);
  return print_json(*m);
}

int cmd_relative_ci(const Args& args) {
  if (args.size() != 2) return usage_error("usage: relative-ci PATH BASE");
  auto r = relative_to_ci(args[0], args[1]);
  // Having no relative path is a valid answer too, printed as null and not as a failure.
  if (!r) return print_json(nullptr);
  return print_json(*r);
}

}  // namespace

ZS_TOOL_COMMAND("child-folders", cmd_child_folders, "FOLDER");
ZS_TOOL_COMMAND("roots", cmd_roots, "[--mountinfo FILE [--sys-block DIR] [--by-label DIR]]  (with --mountinfo: drives of those trees)");
ZS_TOOL_COMMAND("user-profile-folders", cmd_user_profile_folders, "");
ZS_TOOL_COMMAND("reveal", cmd_reveal, "PATH");
ZS_TOOL_COMMAND("protect", cmd_protect, "< plain > protected");
ZS_TOOL_COMMAND("unprotect", cmd_unprotect, "< protected > plain");
ZS_TOOL_COMMAND("cores", cmd_cores, "[--sysfs /sys/devices/system/cpu]");
ZS_TOOL_COMMAND("memory", cmd_memory, "");
ZS_TOOL_COMMAND("relative-ci", cmd_relative_ci, "PATH BASE");

}  // namespace zs::tool
