/*
 * Trades photo transfer requests and results with a Lightroom plug-in through JSON files below one
 * root folder. A request file lists the photos, Pending.json names the request to pick up, and a
 * result file with the same id is read back into a status. Files are written through
 * write_file_if_changed and read through read_exchange_file, and a reader treats absent or
 * malformed content as no answer instead of an error. find_pending_transfer_in joins both halves:
 * it looks up the result of each request and removes old completed pairs.
 */
#include "zs/win32/lightroom_exchange.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "zs/win32/file_primitives.hpp"
#include "zs/win32/uuid.hpp"

namespace zs {

namespace {

constexpr int64_t kLightroomEpochUnixSecs = 978307200;  // 2001-01-01 00:00:00 UTC

IoError not_found(std::string text) { return io_error(IoErrorKind::not_found, std::move(text)); }

IoResult<void> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error(ec.value()));
  return {};
}

// Takes JSON integers only: 3 gives 3, while -1, 3.0 and "3" give nullopt. The signed branch
// serves values that were built in code from a signed type.
std::optional<uint64_t> non_negative_integer(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// Parses with exceptions turned off. Broken text and valid JSON that is no object, such as [1],
// both come back as a null value, so callers need only test is_object().
nlohmann::json parse_object(std::string_view bytes) {
  auto doc = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return nlohmann::json();
  return doc;
}

// Both "C:\a\b.jpg" and "/a/b.jpg" give "b.jpg"; a path that ends in a separator gives an empty
// string.
std::string last_component(const std::string& path) {
  // Either separator: the plug-in writes the request's own path back.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Whole seconds are subtracted as integers before the conversion, which keeps more precision for
// the fraction. Example: 978307201 s and 500000000 ns give 1.5. Times before 2001 come out
// negative.
double lightroom_date_seconds(int64_t unix_secs, int64_t nanos) {
  return static_cast<double>(unix_secs - kLightroomEpochUnixSecs) + static_cast<double>(nanos) / 1e9;
}

uint64_t unix_millis_now() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives a negative count, which the cast would turn into a huge number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Escapes just the characters that would end or break a quoted Lua string; other bytes, UTF-8
// included, pass unchanged. The text a"b becomes "a\"b" with its outer quotes.
std::string lua_string_literal(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

namespace {
// dump throws when a string is not valid UTF-8; the catch turns that into an invalid_data error.
// An indent of -1 puts the document on one line.
IoResult<std::string> dump_json(const nlohmann::json& value, int indent) {
  try {
    return value.dump(indent);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(io_error(IoErrorKind::invalid_data, e.what()));
  }
}
}  // namespace

IoResult<std::string> to_pretty_json_bytes(const nlohmann::json& value) { return dump_json(value, 2); }
IoResult<std::string> to_compact_json_bytes(const nlohmann::json& value) { return dump_json(value, -1); }

// The temporary file sits in the target's own folder, and its random part keeps two writers apart.
// Only the last extension is replaced: "x.request.json" becomes "x.request.tmp-" plus the id,
// which the scan in find_pending_transfer_in skips because the ending no longer matches.
fs::path exchange_temp_path(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("tmp-" + random_uuid_v4_simple());
  return temp;
}

// Returns true when the new bytes are in place and false when the file already held them, in which
// case it is not touched and keeps its modification time.
IoResult<bool> write_file_if_changed(const fs::path& path, std::string_view bytes) {
  struct stat st {};
  // The cheap size test comes first, so the content is read only when the lengths agree. A file
  // that cannot be read counts as changed.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == bytes.size()) {
    auto current = read_file_bytes(path);
    if (current && *current == bytes) return false;
  }
  if (path.has_parent_path()) ZS_TRY_VOID(create_folders(path.parent_path()));
  const fs::path temp = exchange_temp_path(path);
  auto written = replace_file_with_bytes(path, temp, bytes);
  if (!written) {
    if (written.error().in_place) return true;  // the new bytes are in place; only the folder sync failed
    ::unlink(temp.c_str());
    return std::unexpected(std::move(written).error());
  }
  return true;
}

std::optional<std::string> read_exchange_file(const fs::path& path) {
  // O_NONBLOCK keeps the open from hanging when the path is a named pipe without a writer; the
  // S_ISREG test below then turns the pipe away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  FileHandle file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kLightroomReadLimit)
    return std::nullopt;
  std::string out;
  out.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  // A read may deliver fewer bytes than asked for, so the loop goes on until the size from fstat
  // is reached or the file ends.
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  // If the file shrank after the fstat, this drops the zero bytes that resize had put at the end.
  out.resize(got);
  // A file that grew since the fstat is read to the limit only.
  char extra[4096];
  while (true) {
    ssize_t n = ::read(fd, extra, sizeof extra);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Growth beyond the limit rejects the whole file, since a cut-off JSON text would be of no
    // use.
    if (out.size() + static_cast<size_t>(n) > kLightroomReadLimit) return std::nullopt;
    out.append(extra, static_cast<size_t>(n));
  }
  return out;
}

// An id becomes part of a file name. A slash would lead into another folder, and a NUL would cut
// the path short in the system calls.
bool is_exchange_file_id(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
         id.find('\0') == std::string_view::npos;
}

// {"pluginVersion": 12} gives 12. A missing key, "12", -1, 1.5 or 4294967296, one above the 32-bit
// range, gives nullopt.
std::optional<uint32_t> parse_plugin_version(std::string_view bytes) {
  nlohmann::json doc = parse_object(bytes);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("pluginVersion");
  if (it == doc.end()) return std::nullopt;
  auto v = non_negative_integer(*it);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::optional<uint32_t> read_plugin_version(const fs::path& lightroom_root) {
  auto bytes = read_exchange_file(lightroom_root / "Plugin.json");
  if (!bytes) return std::nullopt;
  return parse_plugin_version(*bytes);
}

std::string pending_trigger_bytes(uint64_t nonce, std::string_view request_id) {
  nlohmann::json doc{{"nonce", nonce}, {"requestId", std::string(request_id)}};
  // The replace handler swaps invalid UTF-8 for the replacement character, so unlike
  // to_compact_json_bytes this does not fail on a bad id.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

IoResult<void> write_pending_trigger(const fs::path& lightroom_root, std::string_view request_id) {
  const fs::path transfers = lightroom_root / "Transfers";
  ZS_TRY_VOID(create_folders(transfers));
  // The time in the nonce makes the bytes differ from an earlier trigger for the same request.
  // Without it write_file_if_changed would find equal content and leave the file alone.
  auto bytes = to_compact_json_bytes(nlohmann::json{{"nonce", unix_millis_now()}, {"requestId", std::string(request_id)}});
  if (!bytes) return std::unexpected(std::move(bytes).error());
  ZS_TRY_VOID(write_file_if_changed(transfers / "Pending.json", *bytes));
  return {};
}

nlohmann::json transfer_request_json(std::string_view id, std::string_view store,
                                     const std::optional<std::string>& folder,
                                     const std::vector<TransferRequestPhoto>& photos, bool copies, bool develop,
                                     bool selected_only) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : photos) {
    list.push_back({{"identity", {{"created", p.created}, {"modified", p.modified}, {"size", p.size}}},
                    {"path", p.input.path},
                    {"picked", p.input.picked},
                    {"pickedRevision", p.input.picked_revision},
                    {"rating", p.input.rating},
                    {"ratingRevision", p.input.rating_revision}});
  }
  nlohmann::json doc{{"id", std::string(id)}, {"photos", std::move(list)}, {"store", std::string(store)}};
  // selected_only wins over folder: with both given, the version is 3 and no folder is written.
  // The folder key goes with version 2 only.
  if (selected_only) {
    doc["version"] = 3;
  } else if (folder) {
    doc["version"] = 2;
    doc["folder"] = *folder;
  } else {
    doc["version"] = 1;
  }
  // These keys are written only when true; a reader has to take their absence as false.
  if (develop) doc["develop"] = true;
  if (copies) doc["copies"] = true;
  return doc;
}

// Reads the size and dates that identify the photo. Links are followed, and a path that cannot be
// examined or is no regular file gives nullopt, which write_transfer_request counts as missing.
std::optional<TransferRequestPhoto> transfer_request_photo(const TransferPhotoInput& input) {
  struct statx stx {};
  if (::statx(AT_FDCWD, input.path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return std::nullopt;
  if (!S_ISREG(stx.stx_mode)) return std::nullopt;
  TransferRequestPhoto photo;
  photo.input = input;
  photo.size = stx.stx_size;
  const auto& m = stx.stx_mtime;
  // Dates before 1970 become 0.0, while those from 1970 to 2001 stay as negative seconds:
  // 978307100 gives -100.
  photo.modified = m.tv_sec < 0 ? 0.0 : lightroom_date_seconds(m.tv_sec, m.tv_nsec);
  // Creation time falls back to the modification time when the file system reports none or reports
  // a later one. A copied file shows the second case: it is born today but may keep an old
  // modification time, and created must not end up after modified.
  statx_timestamp born = m;
  if ((stx.stx_mask & STATX_BTIME) != 0) {
    const auto& b = stx.stx_btime;
    bool later = b.tv_sec > m.tv_sec || (b.tv_sec == m.tv_sec && b.tv_nsec > m.tv_nsec);
    if (!later) born = b;
  }
  photo.created = born.tv_sec < 0 ? photo.modified : lightroom_date_seconds(born.tv_sec, born.tv_nsec);
  return photo;
}

IoResult<TransferRequestWritten> write_transfer_request(const fs::path& lightroom_root, std::string_view store,
                                                        const std::optional<std::string>& folder,
                                                        const std::vector<TransferPhotoInput>& photos, bool copies,
                                                        bool develop, bool selected_only) {
  const fs::path transfers = lightroom_root / "Transfers";
  ZS_TRY_VOID(create_folders(transfers));
  TransferRequestWritten written;
  written.request_id = random_uuid_v4();
  std::vector<TransferRequestPhoto> listed;
  listed.reserve(photos.size());
  // Missing photos are counted, not fatal; the request goes on with the rest.
  for (const auto& p : photos) {
    auto photo = transfer_request_photo(p);
    if (!photo) {
      ++written.skipped_missing;
      continue;
    }
    listed.push_back(std::move(*photo));
  }
  // An empty photo list ends here as well. No request file has been written at this point, though
  // the Transfers folder now exists.
  if (listed.empty()) return std::unexpected(not_found("None of the selected photo files exist on disk."));
  auto bytes = to_pretty_json_bytes(
      transfer_request_json(written.request_id, store, folder, listed, copies, develop, selected_only));
  if (!bytes) return std::unexpected(std::move(bytes).error());
  ZS_TRY_VOID(write_file_if_changed(transfer_request_path(lightroom_root, written.request_id), *bytes));
  return written;
}

// Copies what is usable from a result into status. Content that is no object leaves status as it
// was; otherwise state and error change only when they are strings, while the three counts are
// overwritten, with 0 for a missing or unfit value.
void apply_transfer_result(std::string_view bytes, LrTransferStatus& status) {
  nlohmann::json doc = parse_object(bytes);
  if (!doc.is_object()) return;
  if (auto it = doc.find("state"); it != doc.end() && it->is_string()) status.state = it->get<std::string>();
  auto count = [&](const char* key) -> uint64_t {
    auto it = doc.find(key);
    if (it == doc.end()) return 0;
    return non_negative_integer(*it).value_or(0);
  };
  status.added = count("added");
  status.existing = count("existing");
  status.failed = count("failed");
  if (auto it = doc.find("error"); it != doc.end() && it->is_string()) status.error = it->get<std::string>();
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return;
  for (const auto& f : *files) {
    // Checked before each entry, so the list stops growing at the limit however many files failed.
    if (status.file_errors.size() >= kTransferFileErrorLimit) break;
    if (!f.is_object()) continue;
    auto error = f.find("error");
    // Entries without an error text are skipped; only failures reach the list.
    if (error == f.end() || !error->is_string() || error->get_ref<const std::string&>().empty()) continue;
    std::string name = "file";
    if (auto path = f.find("path"); path != f.end() && path->is_string())
      name = last_component(path->get<std::string>());
    // An entry with path "/a/b.jpg" and error "denied" gives "b.jpg: denied"; without a path
    // string it gives "file: denied".
    status.file_errors.push_back(name + ": " + error->get<std::string>());
  }
}

fs::path transfer_request_path(const fs::path& lightroom_root, std::string_view request_id) {
  return lightroom_root / "Transfers" / (std::string(request_id) + ".request.json");
}
fs::path transfer_result_path(const fs::path& lightroom_root, std::string_view request_id) {
  return lightroom_root / "Transfers" / (std::string(request_id) + ".result.json");
}

std::optional<std::string> transfer_result_state(const fs::path& lightroom_root, std::string_view request_id) {
  // The id is tested before it goes into a path, so a malformed one reads no file at all.
  if (!is_exchange_file_id(request_id)) return std::nullopt;
  auto bytes = read_exchange_file(transfer_result_path(lightroom_root, request_id));
  if (!bytes) return std::nullopt;
  nlohmann::json doc = parse_object(*bytes);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("state");
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Combines the result file with what the caller knows about the plug-in and Lightroom. With an
// unfit id or no readable result, state keeps the value a new LrTransferStatus starts with.
LrTransferStatus read_transfer_status(const fs::path& lightroom_root, std::string_view request_id,
                                      bool plugin_installed, bool lightroom_running, bool plugin_loaded) {
  LrTransferStatus status;
  status.request_id = std::string(request_id);
  if (is_exchange_file_id(request_id)) {
    if (auto bytes = read_exchange_file(transfer_result_path(lightroom_root, request_id)))
      apply_transfer_result(*bytes, status);
  }
  status.plugin_installed = plugin_installed;
  status.plugin_loaded = plugin_loaded;
  status.lightroom_running = lightroom_running;
  // Has to follow apply_transfer_result, because it depends on the state read there.
  status.needs_restart = lightroom_running && !plugin_loaded && status.state == "queued";
  return status;
}

// Returns the id of the most recently modified request whose state is not "complete", and cleans
// up on the way. A Transfers folder that is missing or cannot be opened gives nullopt.
std::optional<std::string> find_pending_transfer_in(const fs::path& lightroom_root, bool running, bool loaded,
                                                    int64_t now_unix_secs) {
  constexpr std::string_view kEnding = ".request.json";
  const fs::path transfers = lightroom_root / "Transfers";
  std::error_code ec;
  fs::directory_iterator it(transfers, ec);
  if (ec) return std::nullopt;
  std::optional<std::string> kept;
  int64_t kept_ns = 0;
  // If stepping to the next entry fails, the loop ends and the best id found so far is still
  // returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // The name must be longer than the ending, so a file called just ".request.json" is skipped
    // instead of giving an empty id. "ab.request.json" gives "ab".
    if (name.size() <= kEnding.size() || !name.ends_with(kEnding)) continue;
    const std::string id = name.substr(0, name.size() - kEnding.size());
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0) continue;
    // Nanoseconds tell apart two requests written within the same second.
    const int64_t mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    // Only state is used from this status, so the flags passed here do not affect the choice.
    LrTransferStatus status = read_transfer_status(lightroom_root, id, true, running, loaded);
    if (status.state != "complete") {
      if (!kept || mtime_ns > kept_ns) {
        kept = id;
        kept_ns = mtime_ns;
      }
      continue;
    }
    // Age is taken from the request file, not the result. Both files go together; a request left
    // without its result would no longer read as complete and could be offered again.
    if (now_unix_secs - static_cast<int64_t>(st.st_mtim.tv_sec) > kFinishedRequestRetentionSecs) {
      ::unlink(it->path().c_str());
      ::unlink(transfer_result_path(lightroom_root, id).c_str());
    }
  }
  return kept;
}

}  // namespace zs
