/*
 * Turns selected photos into an order draft on the server. create_order_draft first renders print
 * masters into a work folder on several threads, then creates the draft, uploads the masters one
 * after another in chunks, and opens a portal session for the order. The preparation threads share
 * an OrderPrep, while OrderUpload carries the state of the single-threaded upload. One progress
 * record passes through both phases: it is guarded by a mutex while the threads run and used
 * without one before and after.
 */
#include "zs/gallery/order_draft.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/imaging/export_batch.hpp"
#include "zs/imaging/gallery_photo.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr unsigned kMaxOrderPrepWorkers = 4;

// A failing sink must not end the order. On a preparation thread an escaping exception would even
// terminate the process.
void emit_quietly(const OrderDraftProgressSink& emit, const OrderDraftProgress& p) {
  if (!emit) return;
  try {
    emit(p);
  } catch (...) {
  }
}

// What the preparation threads share.
struct OrderPrep {
  const std::vector<std::string>* paths = nullptr;
  fs::path work_folder;
  size_t n = 0;
  unsigned workers = 1;
  const UploadControl* control = nullptr;
  // Index of the next photo to take. It runs past n, because each worker that finds nothing left
  // has still added 1.
  std::atomic<size_t> next{0};
  // Counts finished photos. It is kept apart from next, since photos are finished in another order
  // than they are taken.
  std::atomic<uint64_t> prepared{0};
  std::atomic<bool> stop{false};
  std::mutex slots_mutex;
  // One place per photo in the order of selection, empty until that photo is ready.
  std::vector<std::optional<PreparedPhoto>> slots;
  std::mutex error_mutex;
  std::optional<GalleryError> first_error;
  SiblingJpegCache siblings;
  std::mutex progress_mutex;
  // Points to the caller's record. While the threads run it is changed only under progress_mutex.
  OrderDraftProgress* progress = nullptr;
  const OrderDraftProgressSink* emit = nullptr;
};

// The first error wins. It is stored before stop is set, and the other workers finish the photo
// they have in hand before they see the flag.
void fail_prep(OrderPrep& run, GalleryError e) {
  {
    std::lock_guard lock(run.error_mutex);
    if (!run.first_error) run.first_error = std::move(e);
  }
  run.stop = true;
}

// Body of one preparation thread. It takes photos by index until none is left or the run has
// stopped, and leaves results and errors in the shared OrderPrep.
void run_order_prep_worker(OrderPrep& run) {
  while (!run.stop) {
    if (auto w = wait_while_paused(*run.control); !w) {
      fail_prep(run, w.error());
      return;
    }
    // The atomic add gives each index to one worker only, without a lock.
    size_t k = run.next.fetch_add(1);
    if (k >= run.n) return;
    // The name comes from the position, not from the source file, so equal file names in different
    // folders do not collide: index 0 becomes order_0001.
    auto photo = prepare_gallery_photo((*run.paths)[k], fmt::format("order_{:04}", k + 1), run.work_folder,
                                       &run.siblings, false, kOrderMasterQuality);
    if (!photo) {
      fail_prep(run, GalleryError::from_imaging(std::move(photo).error()));
      return;
    }
    {
      // Storing by index keeps the order of selection, whichever thread finishes first.
      std::lock_guard lock(run.slots_mutex);
      run.slots[k] = std::move(*photo);
    }
    uint64_t done = run.prepared.fetch_add(1) + 1;
    // Held during the callback as well, so the sink is called by one thread at a time. A slow sink
    // therefore makes the other workers wait.
    std::lock_guard lock(run.progress_mutex);
    run.progress->stage = "preparing";
    run.progress->currentIndex = done;
    run.progress->message = fmt::format("Preparing photo {} of {} ({} threads)\u2026", done, run.n, run.workers);
    emit_quietly(*run.emit, *run.progress);
  }
}

// Takes the bare value as an operating system error number, so ec has to come from a file system
// call.
GalleryError io_failure(const std::error_code& ec) { return GalleryError::from_io(os_error(ec.value())); }

std::expected<void, GalleryError> segment_ok(std::string_view value, std::string_view label) {
  if (auto ok = check_path_segment(value, label); !ok) return std::unexpected(GalleryError::from_security(ok.error()));
  return {};
}


// One order run's upload state.
struct OrderUpload {
  // The references must outlive this object. progress is the record the preparation threads used
  // before, so they have to be finished by now.
  GalleryContext& ctx;
  const UploadControl& control;
  const OrderDraftProgressSink& emit;
  OrderDraftProgress& progress;
  std::string draft_id;
  // Chunk size for photos whose own registration names no usable one.
  uint64_t draft_chunk = kDefaultOrderChunkBytes;
  // SHA-256 texts of masters the server holds. It starts with the list from the draft's answer and
  // grows with each finished photo, so a photo selected twice is sent once.
  std::set<std::string> uploaded;

  void send() { emit_quietly(emit, progress); }

  // Registers a photo. After an offset mismatch it is called again with the same body to learn how
  // many bytes the server has.
  std::expected<GalleryResponse, GalleryError> init(const Json& body) {
    return call_gallery_api(ctx, "POST", fmt::format("/order-drafts/{}/photos/init", draft_id), body, std::nullopt,
                            std::nullopt, false);
  }

  // Sends one chunk with a bearer token looked up anew each time, as a long upload can outlast a
  // token. A 401 leads to one refresh and one repeat of the same bytes; the second result is
  // returned whatever it is.
  std::expected<GalleryResponse, GalleryError> put_chunk(const std::string& path, uint64_t offset,
                                                         std::span<const uint8_t> bytes) {
    auto token = gallery_access_token(*ctx.connection, false);
    if (!token) return std::unexpected(token.error());
    auto r = put_upload_chunk(*ctx.client, path, token->token, offset, bytes, &control.cancel);
    if (r || r.error().kind != GalleryErrorKind::Api || r.error().status != 401) return r;
    auto fresh = refresh_gallery_session(*ctx.connection, token->is_device, true, token->token);
    if (!fresh) return std::unexpected(fresh.error());
    return put_upload_chunk(*ctx.client, path, fresh->access_token, offset, bytes, &control.cancel);
  }

  // Brings one master to the server: skips it if held, otherwise registers it, sends the chunks
  // from the offset the server names, and completes it. i counts from 1 and is used for display
  // only.
  std::expected<void, GalleryError> photo(const PreparedPhoto& p, size_t i, size_t n) {
    if (auto w = wait_while_paused(control); !w) return w;
    progress.currentIndex = i;
    progress.message = fmt::format("Uploading {} ({} of {})\u2026", p.master_filename, i, n);
    send();
    const uint64_t size = p.master_byte_size;
    // Bytes counted before this photo. Progress is set to base plus the offset, not added up, so
    // it stays right when the offset jumps back.
    const uint64_t base = progress.uploadedBytes;
    auto done_at_once = [&] {
      uploaded.insert(p.master_sha256);
      progress.uploadedBytes = base + size;
      send();
    };
    // Known from the draft or from an earlier photo of this order, so not even a registration is
    // needed.
    if (uploaded.contains(p.master_sha256)) {
      progress.uploadedBytes += size;
      send();
      return {};
    }
    Json body = {{"byte_size", size},           {"filename", p.master_filename}, {"height_px", p.height_px},
                 {"mime_type", p.mime_type},    {"sha256", p.master_sha256},     {"width_px", p.width_px}};
    auto reg = init(body);
    if (!reg) return std::unexpected(reg.error());
    if (order_photo_held(reg->body)) {
      done_at_once();
      return {};
    }
    auto upload_id = answer::text(reg->body, "upload_id");
    if (!upload_id) return std::unexpected(GalleryError::message("Missing order draft upload_id"));
    if (auto ok = segment_ok(*upload_id, "upload_id"); !ok) return ok;
    const uint64_t chunk = order_chunk_size(reg->body).value_or(draft_chunk);
    // Continues an interrupted upload: with 4 of 10 MB received, sending starts at 4 MB. The limit
    // keeps a larger answer from making size - offset wrap around.
    uint64_t offset = std::min(order_received_bytes(reg->body).value_or(0), size);
    progress.uploadedBytes = base + offset;
    send();
    auto file = open_read_shared(p.master_path);
    if (!file) return std::unexpected(GalleryError::from_io(file.error()));
    // Never larger than the file, so a small master does not take a full chunk of memory. For an
    // empty file it has 1 byte, and the loop below does not run.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(chunk, std::max<uint64_t>(size, 1))));
    const std::string base_path = fmt::format("/order-drafts/{}/photos/{}", draft_id, *upload_id);
    // Counts mismatches in a row; an accepted chunk sets it back to 0.
    int mismatches = 0;
    while (offset < size) {
      if (auto w = wait_while_paused(control); !w) return w;
      const uint64_t want = std::min<uint64_t>(buffer.size(), size - offset);
      std::span<uint8_t> bytes(buffer.data(), static_cast<size_t>(want));
      // A master shorter than its prepared size fails here ("failed to fill whole buffer").
      if (auto rd = read_exact_at(*file, std::as_writable_bytes(bytes), offset); !rd)
        return std::unexpected(GalleryError::from_io(rd.error()));
      auto put = put_chunk(fmt::format("{}/chunk?offset={}", base_path, offset), offset, bytes);
      if (put) {
        // Moves on by at least the bytes just sent, even if the answer reports fewer, so the loop
        // makes headway. From offset 0 with 4 sent and a size of 10, a reported 6 gives 6, a
        // reported 2 gives 4, and a reported 12 gives 10.
        offset = std::min(std::max(offset + want, order_received_bytes(put->body).value_or(0)), size);
        progress.uploadedBytes = base + offset;
        send();
        mismatches = 0;
        continue;
      }
      const GalleryError& e = put.error();
      // Only this one conflict can be settled by asking for the offset again; other errors end the
      // photo.
      if (e.kind != GalleryErrorKind::Api || e.status != 409 || e.code != "CHUNK_OFFSET_MISMATCH")
        return std::unexpected(e);
      // Counted before the comparison, so as many mismatches as the constant says are tolerated
      // and the next one fails. Without a limit, two sides that never agree would loop forever.
      if (++mismatches > kMaxOrderOffsetMismatches)
        return std::unexpected(GalleryError::message("Repeated upload offset mismatch on server. Please try again."));
      auto again = init(body);
      if (!again) return std::unexpected(again.error());
      // The photo may have been finished by other means in the meantime; then there is nothing
      // left to send or to complete.
      if (answer::text(again->body, "status") == "complete" || answer::boolean(again->body, "deduplicated") == true) {
        done_at_once();
        return {};
      }
      // May lie before or after the old offset, and is 0 if the answer names none. The next read
      // follows it, since each chunk is read from the file at its offset.
      offset = std::min(order_received_bytes(again->body).value_or(0), size);
      progress.uploadedBytes = base + offset;
      send();
    }
    // Also reached without sending a chunk, when the server already had all bytes but the photo
    // was not yet marked complete.
    auto complete = call_gallery_api(ctx, "POST", base_path + "/complete", Json::object(), std::nullopt, std::nullopt,
                                     false);
    if (!complete) return std::unexpected(complete.error());
    done_at_once();
    return {};
  }
};

}  // namespace

// The general export count depends on processor and memory; the cap of 4 holds on larger machines
// too.
unsigned order_prep_worker_count(size_t photos) {
  return std::min(kMaxOrderPrepWorkers, export_worker_count(photos, logical_cpu_count(), physical_memory_bytes()));
}

// A size outside the limits counts as absent and is not clamped, so callers fall back to their own
// default. This also bounds the upload buffer.
std::optional<uint64_t> order_chunk_size(const Json& answer) {
  const Json* m = answer::member(answer, "chunk_size_bytes");
  auto v = m ? answer::as_u64(*m) : std::nullopt;
  if (!v || *v < kMinOrderChunkBytes || *v > kMaxOrderChunkBytes) return std::nullopt;
  return v;
}

bool order_photo_held(const Json& answer) {
  return answer::text(answer, "status") == "complete" || answer::boolean(answer, "deduplicated") == true ||
         answer::boolean(answer, "already_uploaded") == true;
}

// The number is returned as the server gave it; callers limit it to the size of the file.
std::optional<uint64_t> order_received_bytes(const Json& answer) {
  const Json* m = answer::member(answer, "received_bytes");
  return m ? answer::as_u64(*m) : std::nullopt;
}

// A missing list gives an empty set and entries that are not strings are passed over. The cost is
// an extra registration, where the server can still say that it holds the photo.
std::set<std::string> order_uploaded_hashes(const Json& answer) {
  std::set<std::string> out;
  if (const Json* held = answer::member(answer, "uploaded_sha256"); held && held->is_array())
    for (const auto& h : *held)
      if (h.is_string()) out.insert(h.get<std::string>());
  return out;
}

// "id" is looked up only when there is no draft_id. A draft_id that is not a string is an error
// and does not fall back to "id".
std::expected<std::string, GalleryError> order_draft_id(const Json& answer) {
  const Json* m = answer::member(answer, "draft_id");
  if (!m) m = answer::member(answer, "id");
  if (!m || !m->is_string()) return std::unexpected(GalleryError::message("Server did not return order draft_id"));
  return m->get<std::string>();
}

// Preparation comes before the first request, so a photo that cannot be read leaves no draft
// behind on the server.
std::expected<OrderDraftResult, GalleryError> create_order_draft(GalleryContext& ctx,
                                                                 const std::vector<std::string>& photo_paths,
                                                                 const std::optional<std::string>& title,
                                                                 const UploadControl& control,
                                                                 const OrderDraftProgressSink& emit) {
  if (photo_paths.empty()) return std::unexpected(GalleryError::message("Select at least one photo to order a framed print."));
  // Photos over the limit are left out, not refused; the first progress message tells the user.
  const size_t n = std::min(photo_paths.size(), kMaxOrderPhotos);
  // A random folder name per run keeps two orders made at the same time from writing over each
  // other's masters.
  const fs::path work = ctx.connection->folder / kOrderDraftsFolder / random_uuid_v4_simple();
  std::error_code ec;
  fs::create_directories(work, ec);
  if (ec) return std::unexpected(io_failure(ec));
  TempDirGuard guard(work);

  OrderDraftProgress progress;
  progress.stage = "preparing";
  progress.message = photo_paths.size() <= kMaxOrderPhotos
                         ? std::string("Preparing print-resolution photos\u2026")
                         : fmt::format("Maximum 30 photos per order \u2014 preparing the first 30 of {} selected\u2026",
                                       photo_paths.size());
  progress.totalPhotos = n;
  emit_quietly(emit, progress);
  fs::create_directories(work / "masters", ec);
  if (ec) return std::unexpected(io_failure(ec));

  std::vector<PreparedPhoto> photos;
  {
    OrderPrep run;
    run.paths = &photo_paths;
    run.work_folder = work;
    run.n = n;
    run.workers = order_prep_worker_count(n);
    run.control = &control;
    run.slots.resize(n);
    run.progress = &progress;
    run.emit = &emit;
    progress.currentIndex = 0;
    progress.message = fmt::format("Preparing 0 of {} ({} threads)\u2026", n, run.workers);
    // Sent before the threads start, so the record needs no lock yet.
    emit_quietly(emit, progress);
    {
      // The inner block ends the jthreads, whose destructors join them. After it, errors and slots
      // can be read without locks.
      std::vector<std::jthread> threads;
      threads.reserve(run.workers);
      for (unsigned i = 0; i < run.workers; ++i) threads.emplace_back([&run] { run_order_prep_worker(run); });
    }
    if (run.first_error) return std::unexpected(std::move(*run.first_error));
    for (auto& slot : run.slots)
      if (slot) photos.push_back(std::move(*slot));
    // Guards the match between photos and n that the counts shown during upload rely on.
    if (photos.size() < n)
      return std::unexpected(GalleryError::message("One or more photos failed to prepare for framed print ordering."));
  }
  std::vector<std::string> digests;
  for (const auto& p : photos) {
    // The total has to be known before the first upload report, which sets uploadedBytes against
    // it.
    progress.totalBytes += p.master_byte_size;
    digests.push_back(p.master_sha256);
  }
  // Test builds: ZS_TEST_SET=order_shrink_masters=1 cuts every master to half after preparation.
  if (seams::test_int("order_shrink_masters").value_or(0) != 0)
    for (const auto& p : photos) fs::resize_file(p.master_path, p.master_byte_size / 2, ec);

  Json draft_body = {{"selection_hash", compute_selection_hash(std::move(digests))}};
  if (title) {
    // A title of blanks only is treated like none: the key is left out instead of sent empty.
    std::string_view trimmed = text::trim_unicode_space(*title);
    if (!trimmed.empty()) draft_body["title"] = std::string(trimmed);
  }
  auto draft = call_gallery_api(ctx, "POST", "/order-drafts", draft_body, std::nullopt, std::nullopt, false);
  if (!draft) return std::unexpected(draft.error());
  auto draft_id = order_draft_id(draft->body);
  if (!draft_id) return std::unexpected(draft_id.error());
  // The id comes from the server and becomes part of request paths, so its characters are checked
  // before the first use.
  if (auto ok = segment_ok(*draft_id, "draft_id"); !ok) return std::unexpected(ok.error());

  OrderUpload up{ctx, control, emit, progress, *draft_id, order_chunk_size(draft->body).value_or(kDefaultOrderChunkBytes), {}};
  up.uploaded = order_uploaded_hashes(draft->body);
  progress.stage = "uploading";
  for (size_t i = 0; i < photos.size(); ++i)
    if (auto ok = up.photo(photos[i], i + 1, n); !ok) return std::unexpected(ok.error());

  progress.stage = "opening";
  progress.message = "Opening framed print configurator\u2026";
  emit_quietly(emit, progress);
  auto ticket = open_portal_session(ctx, "create_order", Json{{"order_id", *draft_id}});
  if (!ticket) return std::unexpected(ticket.error());
  // The masters are not read after the uploads, so the folder can go now.
  remove_temp_dir_on_drop(std::move(guard));
  progress.stage = "done";
  emit_quietly(emit, progress);
  return OrderDraftResult{*draft_id, n, std::move(*ticket)};
}

// Clears work folders left behind by earlier runs. started should be a time before this run made
// its first folder, so that the folders in use are newer and stay.
void sweep_stale_order_drafts(const fs::path& connection_folder, fs::file_time_type started) {
  std::error_code ec;
  fs::directory_iterator it(connection_folder / kOrderDraftsFolder, ec);
  // Usually just means that no order was ever made here, so there is nothing to clear.
  if (ec) return;
  for (const auto& entry : it) {
    std::error_code e2;
    if (!entry.is_directory(e2)) continue;
    auto written = fs::last_write_time(entry.path(), e2);
    // A folder whose time cannot be read is kept, as is one written exactly at started.
    if (e2 || written >= started) continue;
    fs::remove_all(entry.path(), e2);
  }
}

}  // namespace zs
