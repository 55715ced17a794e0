/*
 * Polls the server until an uploaded gallery is reported ready, rejected or out of time.
 * evaluate_processing turns one JSON answer into a verdict without side effects: ready, failed, or
 * still running with an optional progress text. await_gallery_verification requests answers in a
 * loop, acts on the verdict and sleeps between rounds, passing texts on through
 * set_verifying_progress. Pausing and cancelling come in through the caller's UploadControl.
 */
#include "zs/gallery/verification.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

using nlohmann::json;

std::optional<uint64_t> count(const json& v, std::string_view key) {
  const json* m = answer::member(v, key);
  return m ? answer::as_u64(*m) : std::nullopt;
}

// Counts come from the server, so their sum is pinned at UINT64_MAX instead of wrapping round to a
// small total.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A stage's phase: its "phase", or its "status" when it has no "phase" key.
std::optional<std::string> phase_of(const json& stages, std::string_view kind) {
  const json* s = answer::member(stages, kind);
  if (!s || !s->is_object()) return std::nullopt;
  if (s->contains("phase")) return answer::text(*s, "phase");
  return answer::text(*s, "status");
}

// An explicit non-empty "stage" wins. Otherwise previews are named while unfinished, then
// originals; previews that are "missing" are passed over, so they do not hide the state of the
// originals.
std::optional<std::string> stage_text(const json& a) {
  if (auto stage = answer::text(a, "stage"); stage && !stage->empty()) return stage;
  const json* stages = answer::member(a, "stages");
  if (!stages || !stages->is_object()) return std::nullopt;
  if (auto p = phase_of(*stages, "previews"); p && *p != "missing" && *p != "ready") return "previews: " + *p;
  if (auto o = phase_of(*stages, "originals"); o && *o != "ready") return "originals: " + *o;
  return std::nullopt;
}

}  // namespace

// The order of the tests sets precedence: "ready" beats a rejection, and a rejection beats
// progress. An empty or non-object answer gives an empty verdict, which makes the caller poll
// again.
ProcessingVerdict evaluate_processing(const nlohmann::json& a) {
  ProcessingVerdict v;
  if (!a.is_object() || a.empty()) return v;
  if (answer::boolean(a, "ready") == true) {
    v.ready = true;
    return v;
  }
  if (answer::text(a, "archive_status") == "rejected" || answer::text(a, "preview_archive_status") == "rejected") {
    std::string text = "Uploaded archive failed server integrity verification.";
    // When an "error" key exists, "message" is not consulted, even if "error" yields no text; the
    // default sentence then stands.
    if (a.contains("error")) {
      if (auto e = answer::text(a, "error")) text = *e;
    } else if (auto m = answer::text(a, "message")) {
      text = *m;
    }
    v.failure = GalleryError::message(std::move(text));
    return v;
  }
  auto rejected = count(a, "rejected_assets");
  if (rejected && *rejected > 0) {
    v.failure = GalleryError::message("One or more uploaded photos failed server verification.");
    return v;
  }
  auto ready = count(a, "ready_assets"), pending = count(a, "pending_assets"), total = count(a, "total_assets");
  // Derives a missing total: 7 ready, 2 pending and 1 rejected would make 10, though a non-zero
  // rejected count has already returned above.
  if (!total && ready && pending) total = saturating_add(saturating_add(*ready, *pending), rejected.value_or(0));
  auto stage = stage_text(a);
  if (ready && total) {
    // With a total of zero there is no useful "x of y", so no text is set and the previous message
    // stays.
    if (*total == 0) return v;
    v.text = stage ? fmt::format("Verifying photos on server ({} of {} \u00b7 {})\u2026", *ready, *total, *stage)
                   : fmt::format("Verifying photos on server ({} of {})\u2026", *ready, *total);
  } else if (stage) {
    v.text = fmt::format("Verifying gallery on server ({})\u2026", *stage);
  }
  return v;
}

void set_verifying_progress(GalleryUploadProgress& progress, const GalleryUploadProgressSink& emit, std::string text) {
  progress.stage = "verifying";
  progress.message = std::move(text);
  if (emit) emit(progress);
}

std::expected<void, GalleryError> await_gallery_verification(GalleryContext& ctx, std::string_view gallery_id,
                                                             bool allow_device, const UploadControl& control,
                                                             GalleryUploadProgress& progress,
                                                             const GalleryUploadProgressSink& emit) {
  uint64_t secs = kVerificationDeadlineSecs;
  if (auto seam = seams::test_int("verify_deadline_secs"); seam && *seam >= 0) secs = static_cast<uint64_t>(*seam);
  // Fixed once before the loop, so time spent paused, in requests or asleep counts toward it. A
  // deadline of 0 seconds times out before the first request.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secs);
  // gallery_id must pass this check before it is placed in the request path.
  if (auto ok = check_path_segment(gallery_id, "gallery_id"); !ok)
    return std::unexpected(GalleryError::from_security(ok.error()));
  const std::string path = fmt::format("/galleries/{}/processing?advance=1", gallery_id);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline)
      return std::unexpected(GalleryError::message("Timed out waiting for gallery verification on server."));
    if (auto gate = wait_while_paused(control); !gate) return std::unexpected(gate.error());
    auto answer = call_gallery_api(ctx, "GET", path, std::nullopt, std::nullopt, std::nullopt, allow_device);
    if (!answer) return std::unexpected(answer.error());
    ProcessingVerdict v = evaluate_processing(answer->body);
    if (v.ready) return {};
    if (v.failure) return std::unexpected(std::move(*v.failure));
    if (v.text) set_verifying_progress(progress, emit, std::move(*v.text));
    // The wait watches the cancel flag, so cancelling ends the loop with an error without another
    // request.
    if (auto w = sleep_cancellable(std::chrono::milliseconds(800), &control.cancel); !w) return std::unexpected(w.error());
  }
}

}  // namespace zs
