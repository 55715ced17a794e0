/*
 * Uploads one stored object in parts. upload_storage_object opens a session, works out the part
 * sizes, skips parts the server already holds, then sends the rest batch by batch and completes
 * the session. For each batch it hashes and signs the parts, and worker threads take them from a
 * shared queue. The threads share one PartUploadBatch: the queue cursor, the first error and the
 * progress sink each have their own lock, and the stop flag is atomic. A batch is joined before
 * its result is read and before the next one begins.
 */
#include "zs/gallery/object_upload.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {



// A system clock set before 1970 gives 0, so the expiry arithmetic in resign_due starts from a
// non-negative time.
int64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

// Callers have only learned that the check failed, so it is run again here to fetch its error. The
// empty UploadUrlError is used only if the value passes after all.
GalleryError segment_error(std::string_view value, std::string_view label) {
  auto ok = check_path_segment(value, label);
  return GalleryError::from_security(ok ? UploadUrlError{} : ok.error());
}

// Tells whether the server needs no more bytes. "ready" counts only with after_lost, when a
// completion request has been answered with 404; at the first opening it does not end the upload.
bool stored_status(const nlohmann::json& session, bool after_lost) {
  auto status = answer::text(session, "status");
  if (!status) return false;
  return *status == "complete" || *status == "verifying" || (after_lost && *status == "ready");
}

PartToSign to_sign(const PreparedPart& p) { return {p.part_number, p.length, p.sha256_text, p.content_md5}; }

// Hex digests may differ in letter case between the two sides, so "AB12" equals "ab12". Different
// lengths never match.
bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// One part sent, streamed from the file (read again on every attempt).
std::expected<void, GalleryError> send_part(PartUploadBatch& b, const PreparedPart& part, SignedPartUrl url,
                                            bool resigned) {
  // Runs at most twice. The second pass starts with resigned set, so a further 403 is returned
  // instead of asking for yet another URL.
  for (;;) {
    auto put = put_r2_part(*b.ctx->client, url.url, *b.upload_hosts, part.content_md5, *b.file, part.offset, part.length,
                           &b.control->cancel);
    if (put) {
      // An absent or empty ETag is accepted as it is. Only a non-empty one is compared with the
      // MD5 taken when the part was hashed.
      if (*put && !put->value().empty() && !same_hex(put->value(), part.md5_text))
        return std::unexpected(GalleryError::message(fmt::format("R2 ETag MD5 mismatch for part {} (expected {}, got {})",
                                                                 part.part_number, part.md5_text, put->value())));
      return {};
    }
    // Only a 403 answer is treated as a signature that no longer holds. Other errors go back at
    // once, as does a 403 for a URL that was already renewed.
    if (put.error().kind != GalleryErrorKind::Api || put.error().status != 403 || resigned)
      return std::unexpected(put.error());
    // Signs again with the same length and hashes, so the new URL is for the same bytes as the old
    // one.
    auto again = sign_upload_parts(*b.ctx, b.upload_id, {to_sign(part)}, b.allow_device);
    if (!again) return std::unexpected(again.error());
    auto it = again->find(part.part_number);
    if (it == again->end())
      return std::unexpected(GalleryError::message(fmt::format("Re-sign response missing part {}", part.part_number)));
    url = it->second;
    resigned = true;
  }
}

}  // namespace

// A URL without an expiry time is never due. One that ends exactly kResignMarginSecs from now is
// already due, which leaves the margin for starting the transfer.
bool resign_due(std::optional<int64_t> expires_at, int64_t now_secs) {
  return expires_at && *expires_at <= now_secs + kResignMarginSecs;
}

// The time is held to at least 0.1 s so the first reports do not show absurd rates: 1,000,000
// bytes after 0.05 s give 10,000,000 per second, not 20,000,000.
uint64_t upload_rate(uint64_t total_bytes, double elapsed_secs) {
  double rate = static_cast<double>(total_bytes) / std::max(elapsed_secs, 0.1);
  // Written as a negation so that NaN, which fails every comparison, also ends as 0.
  if (!(rate > 0)) return 0;
  // The literal rounds to 2^64 as a double. Converting a value that large to uint64_t would be
  // undefined, so it is capped before the cast.
  if (rate >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(rate);
}

// Adds finished bytes to the chosen counter and sends the record out. It takes no lock, so callers
// on several threads must hold one, as the workers do with progress_lock. Without a run total the
// rate is reported as 0.
void UploadProgressSink::report(uint64_t bytes) {
  if (record == nullptr) return;
  uint64_t& counter_ref = counter == Counter::Previews ? record->previewsUploadedBytes : record->originalsUploadedBytes;
  counter_ref += bytes;
  uint64_t total = 0;
  if (run_total) total = (*run_total += bytes);
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - run_started;
  record->bytesPerSec = upload_rate(total, elapsed.count());
  if (refresh_paused && pause) record->paused = pause->load();
  if (emit) emit(*record);
}

// All parts have part_size bytes except a shorter last one: at offset 10 of a 12-byte file with
// parts of 5, the length is 2.
uint64_t PartGeometry::length(uint64_t part, uint64_t byte_size) const {
  uint64_t off = offset(part);
  // Must come before the subtraction, which would wrap around for an offset past the end. It also
  // makes the single part of an empty file 0 bytes long.
  if (off >= byte_size) return 0;
  return std::min(byte_size - off, part_size);
}

// Takes the part size from the session if it is above 0, otherwise the default, raised to at least
// 1 so that the divisions below cannot divide by zero.
std::expected<PartGeometry, GalleryError> read_part_geometry(const nlohmann::json& session, uint64_t byte_size,
                                                             uint64_t default_part_size) {
  PartGeometry g;
  const nlohmann::json* size = answer::member(session, "part_size_bytes");
  auto given_size = size ? answer::as_u64(*size) : std::nullopt;
  g.part_size = given_size && *given_size > 0 ? *given_size : std::max<uint64_t>(default_part_size, 1);
  // Counted without overflow: ceil(size / part size), at least 1.
  uint64_t derived = std::max<uint64_t>(1, byte_size / g.part_size + (byte_size % g.part_size ? 1 : 0));
  const nlohmann::json* count = answer::member(session, "part_count");
  auto given_count = count ? answer::as_u64(*count) : std::nullopt;
  g.part_count = given_count.value_or(derived);
  // A count above the derived one would name parts that start past the end of the file. For 12
  // bytes in parts of 5 the derived count is 3, so a session that says 4 is refused.
  if (g.part_count > kMaxStorageParts || g.part_count > derived)
    return std::unexpected(GalleryError::message(fmt::format(
        "Upload session has invalid part geometry (part size {}, part count {}).", g.part_size, g.part_count)));
  return g;
}

// Keeps the first error and drops later ones, which are often only its consequences. The other
// workers notice the flag before taking their next part; a transfer under way is not ended by it.
void PartUploadBatch::record(GalleryError e) {
  {
    std::lock_guard lock(error_lock);
    if (!first_error) first_error = std::move(e);
  }
  stop.store(true);
}

// Body of one upload thread. It takes parts until the queue is empty, another worker has failed,
// or it fails itself, in which case the error goes into the batch because a thread has no return
// value.
void run_part_upload_worker(PartUploadBatch& b) {
  for (;;) {
    if (b.stop.load()) return;
    // Waits before taking a part, so a paused worker does not hold one back from the queue.
    if (auto gate = wait_while_paused(*b.control); !gate) return b.record(gate.error());
    PreparedPart part;
    {
      std::lock_guard lock(b.queue_lock);
      if (b.cursor >= b.parts.size()) return;
      part = b.parts[b.cursor++];
    }
    // Read without a lock: the map is filled before the threads start and is not changed while
    // they run.
    auto found = b.signed_urls.find(part.part_number);
    if (found == b.signed_urls.end())
      return b.record(GalleryError::message(fmt::format("Missing signed URL for part {}", part.part_number)));
    SignedPartUrl url = found->second;
    bool resigned = false;
    // The URLs were signed for the whole batch at once, so one may have come close to its expiry
    // while its part waited in the queue or the upload was paused.
    if (resign_due(url.expires_at, unix_now_secs())) {
      auto again = sign_upload_parts(*b.ctx, b.upload_id, {to_sign(part)}, b.allow_device);
      if (!again) return b.record(again.error());
      // If the answer leaves this part out, the old URL is tried and resigned stays false, so
      // send_part may still renew it once after a 403.
      if (auto it = again->find(part.part_number); it != again->end()) {
        url = it->second;
        resigned = true;
      }
    }
    if (auto sent = send_part(b, part, std::move(url), resigned); !sent) return b.record(sent.error());
    {
      // The sink's counters are plain integers shared by the threads. A part is counted only once
      // it is sent in full, so a failed one adds nothing.
      std::lock_guard lock(b.progress_lock);
      b.progress->report(part.length);
    }
  }
}

// Blocks until the object is stored or an error ends the work. Success also covers an object the
// server already had, and a completion whose 404 turns out to follow an upload that was stored.
std::expected<void, GalleryError> upload_storage_object(GalleryContext& ctx, std::string_view upload_object_id,
                                                        const std::filesystem::path& file_path, uint64_t byte_size,
                                                        uint64_t default_part_size, uint64_t max_parts_per_request,
                                                        const std::vector<std::string>& upload_hosts,
                                                        bool allow_device, const UploadControl& control,
                                                        UploadProgressSink& progress) {
  if (!check_path_segment(upload_object_id, "upload_object_id"))
    return std::unexpected(segment_error(upload_object_id, "upload_object_id"));
  if (auto gate = wait_while_paused(control); !gate) return std::unexpected(gate.error());
  const std::string open_path = fmt::format("/upload-objects/{}/uploads", upload_object_id);
  auto opened = call_gallery_api(ctx, "POST", open_path, nlohmann::json::object(), std::nullopt, std::nullopt, allow_device);
  if (!opened) return std::unexpected(opened.error());
  const nlohmann::json& session = opened->body;
  // The whole size is reported although nothing is sent, so that the totals of the run still add
  // up.
  if (stored_status(session, false)) {
    progress.report(byte_size);
    return {};
  }
  auto upload_id = answer::text(session, "upload_id");
  if (!upload_id) return std::unexpected(GalleryError::message("Missing upload_id"));
  if (!check_path_segment(*upload_id, "upload_id")) return std::unexpected(segment_error(*upload_id, "upload_id"));
  auto geometry = read_part_geometry(session, byte_size, default_part_size);
  if (!geometry) return std::unexpected(geometry.error());
  const PartGeometry g = *geometry;
  const std::string session_path = "/uploads/" + *upload_id;

  // Declared outside the block because confirmed may point into it until the list has been read.
  nlohmann::json status_answer;
  const nlohmann::json* confirmed = answer::member(session, "confirmed_parts");
  // Only an explicit false leads to the extra request. If the field is missing or true, the list
  // in the opening answer is used.
  if (answer::boolean(session, "confirmed_parts_included") == false) {
    auto status = call_gallery_api(ctx, "GET", session_path, std::nullopt, std::nullopt, std::nullopt, allow_device);
    if (!status) return std::unexpected(status.error());
    status_answer = std::move(status->body);
    confirmed = answer::member(status_answer, "confirmed_parts");
  }

  auto file = open_read_shared(file_path);
  if (!file) return std::unexpected(GalleryError::from_io(file.error()));

  std::set<uint64_t> done;
  if (confirmed && confirmed->is_array()) {
    for (const auto& e : *confirmed) {
      if (!e.is_object()) continue;
      const nlohmann::json* number = answer::member(e, "part_number");
      auto n = number ? answer::as_u64(*number) : std::nullopt;
      if (!n || *n < 1 || *n > g.part_count) continue;
      uint64_t offset = g.offset(*n), length = g.length(*n, byte_size);
      const nlohmann::json* size = answer::member(e, "byte_size");
      // A part stored with another size does not fit the current geometry and is sent again.
      if (auto claimed = size ? answer::as_u64(*size) : std::nullopt; claimed && *claimed != length) continue;
      if (auto sha = answer::text(e, "sha256")) {
        // Hashes the local range to see whether the file still holds the bytes the server
        // confirmed. If not, the part stays missing and is sent again.
        auto hashes = hash_file_range(*file, offset, length);
        if (!hashes) return std::unexpected(GalleryError::from_io(hashes.error()));
        if (!same_hex(*sha, hashes->sha256_hex)) continue;
      }
      // A part listed twice is reported once, since the second insert fails.
      if (done.insert(*n).second) progress.report(length);
    }
  }
  std::vector<uint64_t> missing;
  for (uint64_t n = 1; n <= g.part_count; ++n)
    if (!done.contains(n)) missing.push_back(n);

  // A limit of 0 becomes 1, otherwise the loop below would never advance. With 10 missing parts
  // and a limit of 4, the batches hold 4, 4 and 2.
  const uint64_t per_batch = std::clamp<uint64_t>(max_parts_per_request, 1, kMaxPartsPerBatch);
  for (size_t next = 0; next < missing.size();) {
    if (auto gate = wait_while_paused(control); !gate) return std::unexpected(gate.error());
    size_t count = static_cast<size_t>(std::min<uint64_t>(missing.size() - next, per_batch));
    // Holds pointers to locals and arguments of this function, which stay valid because the
    // threads are joined inside the same round.
    PartUploadBatch batch;
    batch.ctx = &ctx;
    batch.upload_id = *upload_id;
    batch.allow_device = allow_device;
    batch.upload_hosts = &upload_hosts;
    batch.file = &*file;
    batch.control = &control;
    batch.progress = &progress;
    std::vector<PartToSign> signing;
    for (size_t i = next; i < next + count; ++i) {
      PreparedPart p;
      p.part_number = missing[i];
      p.offset = g.offset(p.part_number);
      p.length = g.length(p.part_number, byte_size);
      // The hashes are part of the signing request, so the range is read here once and again when
      // it is sent.
      auto hashes = hash_file_range(*file, p.offset, p.length);
      if (!hashes) return std::unexpected(GalleryError::from_io(hashes.error()));
      p.sha256_text = hashes->sha256_hex;
      p.content_md5 = hashes->content_md5;
      p.md5_text = hashes->md5_hex;
      signing.push_back(to_sign(p));
      batch.parts.push_back(std::move(p));
    }
    next += count;
    // Signing one batch at a time keeps the wait between signing a URL and using it short.
    auto signed_urls = sign_upload_parts(ctx, *upload_id, signing, allow_device);
    if (!signed_urls) return std::unexpected(signed_urls.error());
    batch.signed_urls = std::move(*signed_urls);
    std::vector<std::thread> workers;
    unsigned threads = static_cast<unsigned>(std::min<size_t>(count, kPartUploadThreads));
    for (unsigned t = 0; t < std::max(threads, 1u); ++t)
      workers.emplace_back([&batch, t] {
        // Linux takes thread names of up to 15 characters; "zs-upload-12" has 12.
        pthread_setname_np(pthread_self(), fmt::format("zs-upload-{}", t + 1).c_str());
        run_part_upload_worker(batch);
      });
    // After the joins no thread touches the batch, so first_error can be read without its lock.
    for (auto& w : workers) w.join();
    if (batch.first_error) {
      // A cancelled upload also drops its session on the server. The result of that request is
      // ignored so that the caller still gets the cancellation. After other errors the session is
      // left alone, and its confirmed parts may spare a later run some work.
      if (batch.first_error->kind == GalleryErrorKind::Cancelled)
        (void)call_gallery_api(ctx, "DELETE", session_path, nlohmann::json::object(), std::nullopt, std::nullopt, allow_device);
      return std::unexpected(std::move(*batch.first_error));
    }
  }

  if (auto gate = wait_while_paused(control); !gate) return std::unexpected(gate.error());
  auto completed = call_gallery_api(ctx, "POST", session_path + "/complete", nlohmann::json::object(), std::nullopt, std::nullopt,
                                    allow_device);
  if (completed) return {};
  // A 404 can mean that the session is gone because the object is already finished. Opening the
  // upload again shows which it is, and here "ready" counts as stored too.
  if (completed.error().kind != GalleryErrorKind::Api || completed.error().status != 404)
    return std::unexpected(completed.error());
  auto recheck = call_gallery_api(ctx, "POST", open_path, nlohmann::json::object(), std::nullopt, std::nullopt, allow_device);
  if (!recheck) return std::unexpected(recheck.error());
  if (stored_status(recheck->body, true)) return {};
  return std::unexpected(GalleryError::message("Upload session expired on server before completion. Please retry."));
}

}  // namespace zs
