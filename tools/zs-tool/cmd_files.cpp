// File primitive subcommands: identity, moves, positional reads, lock files,
// volume queries and the file-list block.
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "zs/win32/file_primitives.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

// These subcommands expose the file primitives one at a time: each checks its arguments, makes the
// library call and prints a JSON object. Binary results, such as bytes read from a file or the
// dropfiles block, are shown as lowercase hex through to_hex. The lock command differs in that it
// can stay running after its answer, so that the lock is held while another process acts.
std::string to_hex(std::span<const std::byte> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    // The high half of the byte comes first: 0xAF gives 10 and 15, so "af".
    out.push_back(kDigits[static_cast<unsigned>(b) >> 4]);
    out.push_back(kDigits[static_cast<unsigned>(b) & 0xF]);
  }
  return out;
}

// Accepts a plain decimal number that fills the whole string. Signs, spaces and trailing text such
// as "12x" are refused, and so are values above 64 bits. After a false result out may already have
// changed, as "12x" stores 12 before the end test fails.
bool parse_u64(const std::string& s, uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

nlohmann::ordered_json identity_json(const VolumeFileId& id) {
  nlohmann::ordered_json j;
  j["volumeSerial"] = id.volume_serial;
  j["fileIndex"] = id.file_index;
  return j;
}

int cmd_identity(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 1) return usage_error("usage: identity PATH");
  auto id = file_volume_id(p.positional[0]);
  if (!id) return fail(id.error());
  return print_json(identity_json(*id));
}

int cmd_dir_identity(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 1) return usage_error("usage: dir-identity PATH");
  auto id = dir_volume_id(p.positional[0]);
  if (!id) return fail(id.error());
  return print_json(identity_json(*id));
}

int cmd_move(const Args& args) {
  auto p = parse_args(args, {});
  bool replace = p.has_flag("replace");
  bool no_replace = p.has_flag("no-replace");
  // Equal flags mean that neither or both were given; the caller has to choose one, so there is no
  // default that could overwrite a file by surprise.
  if (p.positional.size() != 2 || replace == no_replace)
    return usage_error("usage: move --replace|--no-replace FROM TO");
  const std::string& from = p.positional[0];
  const std::string& to = p.positional[1];
  auto r = replace ? move_file_replace(from, to) : move_file_no_replace(from, to);
  if (!r) return fail(r.error());
  nlohmann::ordered_json j;
  j["from"] = from;
  j["to"] = to;
  j["replace"] = replace;
  return print_json(j);
}

int cmd_read_at(const Args& args) {
  auto p = parse_args(args, {});
  uint64_t offset = 0, length = 0;
  if (p.positional.size() != 3 || !parse_u64(p.positional[1], offset) ||
      !parse_u64(p.positional[2], length))
    return usage_error("usage: read-at FILE OFFSET LEN");
  // The limit is tested before the buffer is allocated, so a mistyped length cannot ask for huge
  // memory. Exactly 1 GiB (1073741824) still passes.
  if (length > (uint64_t{1} << 30)) return usage_error("read-at: LEN above 1 GiB");
  auto file = open_read_shared(p.positional[0]);
  if (!file) return fail(file.error());
  std::vector<std::byte> buf(length);
  auto r = read_exact_at(*file, buf, offset);
  if (!r) return fail(r.error());
  nlohmann::ordered_json j;
  j["offset"] = offset;
  j["length"] = length;
  j["hex"] = to_hex(buf);
  return print_json(j);
}

int cmd_lock(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 1) return usage_error("usage: lock PATH [--hold-stdin]");
  // The lock object lives until this function returns, which is why the wait for stdin has to stay
  // inside it.
  auto lock = lock_file_exclusive(p.positional[0]);
  if (!lock) return fail(lock.error());
  nlohmann::ordered_json j;
  j["locked"] = true;
  j["path"] = p.positional[0];
  // The answer is printed before the wait, so that a parent process can learn that the lock was
  // obtained while this one still holds it.
  print_json(j);
  if (p.has_flag("hold-stdin")) {
    char buf[256];
    while (true) {
      // Input is read and thrown away; what ends the wait is end of file, or an error other than
      // an interrupting signal. A parent ends the hold by closing its end of the pipe.
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
  }
  return 0;
}

int cmd_volume(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 1) return usage_error("usage: volume PATH");
  nlohmann::ordered_json j;
  j["fat"] = is_fat_family_volume(p.positional[0]);
  j["removable"] = is_removable_drive(p.positional[0]);
  return print_json(j);
}

int cmd_dropfiles(const Args& args) {
  // Every argument is a path, even one that begins with "-".
  auto block = build_dropfiles(args);
  nlohmann::ordered_json j;
  j["length"] = block.size();
  j["hex"] = to_hex(block);
  return print_json(j);
}

}  // namespace

ZS_TOOL_COMMAND("identity", cmd_identity, "PATH");
ZS_TOOL_COMMAND("dir-identity", cmd_dir_identity, "PATH");
ZS_TOOL_COMMAND("move", cmd_move, "--replace|--no-replace FROM TO");
ZS_TOOL_COMMAND("read-at", cmd_read_at, "FILE OFFSET LEN");
ZS_TOOL_COMMAND("lock", cmd_lock, "PATH [--hold-stdin]");
ZS_TOOL_COMMAND("volume", cmd_volume, "PATH");
ZS_TOOL_COMMAND("dropfiles", cmd_dropfiles, "[PATH...]");

}  // namespace zs::tool
