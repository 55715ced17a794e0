// The export batch: planning, the worker pool, progress and pruning.
#include "zs/imaging/export_batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "zs/core/copying.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/sequences.hpp"
#include "zs/imaging/export.hpp"
#include "zs/win32/log.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {

constexpr uint32_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr unsigned kMaxDigits = 12;
constexpr unsigned kMaxWorkers = 6;
// 4 GiB, the memory reckoned for each photo being exported at the same time.
constexpr uint64_t kMemoryPerWorker = uint64_t{4} << 30;

// Sums in 64 bits and stops at the largest 32-bit value, so sequence numbers near the limit repeat
// it instead of wrapping round to 0.
uint32_t saturating_add(uint32_t a, uint64_t b) {
  uint64_t sum = uint64_t{a} + b;
  return sum > kU32Max ? kU32Max : static_cast<uint32_t>(sum);
}

// The last normal component of the path ("." and trailing separators skipped);
// none for a root, "..", or an empty path.
std::optional<fs::path> source_file_name(const fs::path& source) {
  fs::path last;
  for (const auto& part : source) {
    if (part.empty() || part == ".") continue;  // trailing "/" gives an empty part
    last = part;
  }
  if (last.empty() || last == ".." || last == source.root_directory() || last == source.root_name())
    return std::nullopt;
  return last;
}

ExportProgress progress(uint64_t completed, uint64_t total, std::string file, std::string folder, bool done,
                        bool cancelled) {
  return ExportProgress{completed, total, std::move(file), std::move(folder), done, cancelled};
}

// Progress is only informative: an exception from the sink must not stop a worker or lose the
// results of the batch.
void emit_quietly(const ExportProgressSink& emit, const ExportProgress& p) {
  if (!emit) return;
  try {
    emit(p);
  } catch (...) {
    // A failed emission is ignored.
  }
}

bool exists_now(const fs::path& folder) {
  std::error_code ec;
  return fs::status(folder, ec).type() != fs::file_type::none && !ec;
}

// True when listing the folder succeeds and yields nothing.
bool reads_empty(const fs::path& folder) {
  // A folder that can't be listed counts as not empty, so run_export() leaves it in place.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  return it == fs::directory_iterator();
}

}  // namespace

// Jobs keep the order of photoPaths, one for each path, and run_export() relies on this when it
// uses one index for both. The folder counts are keyed by path_key(), the key it later numbers by.
ExportJobMap map_export_sources_to_jobs(const ExportRequest& request) {
  ExportJobMap map;
  map.jobs.reserve(request.photoPaths.size());
  for (const auto& text : request.photoPaths) {
    ExportJob job;
    job.source = fs::path(text);
    job.output_folder = export_output_folder(request.destination, job.source);
    // Exact bytes: the answers and events write them in their exact form.
    job.output_folder_text = job.output_folder.native();
    auto name = source_file_name(job.source);
    job.file_name_text = (name ? *name : job.source).native();
    ++map.folder_counts[path_key(job.output_folder)];
    map.jobs.push_back(std::move(job));
  }
  return map;
}

unsigned export_sequence_digits(const ExportRequest& request, uint32_t count) {
  unsigned digits = 0;
  if (request.automaticDigits) {
    uint32_t largest = saturating_add(request.sequenceStart, count == 0 ? 0 : count - 1);
    // Wide enough for the last number of the folder: start 98 with five photos reaches 102, so
    // three digits. Two is the least, and an empty folder counts as holding the start number
    // alone.
    digits = std::max(2u, decimal_digits(std::max<uint32_t>(largest, 1)));
  } else {
    // A custom width of 0 is allowed and means no padding, unless the extra zero below raises it
    // to 1.
    digits = request.customDigits ? std::min<unsigned>(*request.customDigits, kMaxDigits) : 3;
  }
  if (request.extraLeadingZero && digits < kMaxDigits) ++digits;
  return digits;
}

std::string export_plain_stem(const fs::path& source, size_t position) {
  auto name = source_file_name(source);
  if (!name) return fmt::format("photo_{:04}", position);
  std::string text = name->native();
  size_t dot = text.rfind('.');
  // Only the last extension goes, so "a.b.cr2" gives "a.b". A name whose only dot is its first
  // character is kept whole, as cutting there would leave nothing.
  if (dot == std::string::npos || dot == 0) return text;
  return text.substr(0, dot);
}

unsigned export_worker_count(size_t photos, std::optional<unsigned> logical_cpus, std::optional<uint64_t> memory) {
  if (photos < 2) return 1;
  uint64_t mem = memory.value_or(0);
  // Unknown memory is taken as 8 GiB, which allows two workers.
  if (mem == 0) mem = 2 * kMemoryPerWorker;
  uint64_t by_memory = std::max<uint64_t>(1, mem / kMemoryPerWorker);
  uint64_t by_cpus = logical_cpus.value_or(0) == 0 ? 4 : *logical_cpus;
  // The tightest limit wins: 20 photos, 8 processors and 16 GiB give min(6, 20, 8, 4) = 4 workers.
  // Every term is at least 1.
  return static_cast<unsigned>(std::min({uint64_t{kMaxWorkers}, uint64_t{photos}, by_cpus, by_memory}));
}

ExportBatchResult run_export(const ExportRequest& request, const std::atomic<bool>& cancelled,
                             const ExportProgressSink& emit) {
  const size_t n = request.photoPaths.size();
  ExportBatchResult result;
  if (n == 0) {
    emit_quietly(emit, progress(0, 0, "", "", true, false));
    return result;
  }
  std::optional<std::string> refusal;
  if (request.useSequence) refusal = validate_sequence_prefix(request.sequencePrefix);
  if (!refusal) refusal = validate_export_destination(request.destination);
  if (refusal) {
    // A refusal covers the whole batch before any folder is made: the sink still gets its closing
    // event, and all photos count as failed under a single error text.
    emit_quietly(emit, progress(n, n, "", "", true, false));
    result.failedCount = n;
    result.errors.push_back(std::move(*refusal));
    return result;
  }

  ExportJobMap map = map_export_sources_to_jobs(request);
  std::vector<ExportJob>& jobs = map.jobs;
  std::unordered_map<std::string, unsigned> digits;
  std::unordered_map<std::string, uint32_t> numbered;
  // Widths are settled from the full count of each folder before any name is made, so all numbers
  // in one folder are padded alike.
  for (const auto& [key, count] : map.folder_counts) digits[key] = export_sequence_digits(request, count);

  std::unordered_set<std::string> prepared;
  std::vector<fs::path> created;
  for (size_t i = 0; i < n; ++i) {
    ExportJob& job = jobs[i];
    std::string key = path_key(job.output_folder);
    // Runs once for each distinct folder, however many photos go there.
    if (prepared.insert(key).second) {
      bool existed = exists_now(job.output_folder);
      std::error_code ec;
      fs::create_directories(job.output_folder, ec);
      // Only folders made by this run are noted for pruning, so a folder that was already there is
      // never removed, even when empty.
      if (!ec && !existed) created.push_back(job.output_folder);
      // The temporary files a killed export left in this output folder.
      if (existed) remove_stale_temp_copies(job.output_folder);
      result.outputFolders.push_back(job.output_folder_text);
    }
    if (request.useSequence) {
      // Each folder counts from sequenceStart on its own. Numbers are given here, before the
      // threads start, so they follow the request's order and not the order in which workers
      // finish.
      uint32_t k = numbered[key]++;
      uint32_t number = saturating_add(request.sequenceStart, k);
      unsigned width = digits[key];
      job.stem = request.sequencePrefix + (width == 0 ? std::to_string(number) : fmt::format("{:0{}}", number, width));
    } else {
      job.stem = export_plain_stem(job.source, i + 1);
    }
  }

  const unsigned workers = export_worker_count(n, logical_cpu_count(), physical_memory_bytes());
  const std::string first_folder = result.outputFolders.empty() ? std::string() : result.outputFolders.front();
  emit_quietly(emit, progress(0, n, fmt::format("Starting ({} threads)\u2026", workers), first_folder, false, false));

  std::vector<std::optional<std::string>> slots(n);
  std::vector<bool> written(n, false);
  std::mutex results_lock, event_lock, fault_lock;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> completed{0};
  std::atomic<bool> saw_cancel{false};
  std::exception_ptr fault;

  auto worker_loop = [&] {
    try {
      for (;;) {
        // Cancelling is looked at between photos only: one already in progress is finished and
        // recorded.
        if (cancelled.load()) {
          saw_cancel = true;
          return;
        }
        // The atomic step hands each index to one worker alone. Values past n just tell the
        // remaining workers to stop.
        size_t i = next.fetch_add(1);
        if (i >= n) return;
        const ExportJob& job = jobs[i];
        // Test builds: export_delay_ms / export_delay_name / export_fault_name.
        seams::named_hit("export", job.file_name_text);
        auto r = export_one_photo(job.source, job.output_folder, job.stem, request);
        std::string value;
        if (r) {
          record_file_link(job.source, *r, "Export");
          value = r->native();
        } else {
          value = request.photoPaths[i] + ": " + r.error().to_string();
          if (r.error().kind == ImagingErrorKind::Io)
            log_note(fmt::format("export of {} failed: {}", request.photoPaths[i], r.error().io.log_string()));
        }
        {
          // The lock is needed even though each worker has its own index, because vector<bool>
          // packs several flags into one byte.
          std::lock_guard lock(results_lock);
          slots[i] = std::move(value);
          written[i] = r.has_value();
        }
        // Counted under the event lock, so the events' counts never go backwards.
        std::lock_guard lock(event_lock);
        uint64_t k = completed.fetch_add(1) + 1;
        emit_quietly(emit, progress(k, n, job.file_name_text, job.output_folder_text, false, false));
      }
    } catch (...) {
      std::lock_guard lock(fault_lock);
      // Only the first exception is kept. It ends this worker's loop, while the others go on
      // taking photos.
      if (!fault) fault = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned w = 0; w < workers; ++w) {
    try {
      threads.emplace_back(worker_loop);
    } catch (...) {
      std::lock_guard lock(fault_lock);
      if (!fault) fault = std::current_exception();
      break;
    }
  }
  // All threads are joined before the stored exception is rethrown, since destroying a thread that
  // is still joinable would terminate the program.
  for (auto& t : threads) t.join();
  if (fault) std::rethrow_exception(fault);

  result.cancelled = saw_cancel.load() || cancelled.load();
  for (size_t i = 0; i < n; ++i) {
    // A slot stays empty when a cancel came before its photo was taken. Such photos are in neither
    // list, so the two counts may add up to less than n. Both lists keep the request's order.
    if (!slots[i]) continue;
    (written[i] ? result.exportedPaths : result.errors).push_back(std::move(*slots[i]));
  }
  for (const auto& folder : created) {
    // Removes what a cancelled or failed export left unused, and takes the folder out of the
    // answer too, so that outputFolders doesn't name a folder that is gone.
    if (!reads_empty(folder)) continue;
    std::error_code ec;
    fs::remove(folder, ec);
    std::string text = folder.native();
    std::erase(result.outputFolders, text);
  }
  result.exportedCount = result.exportedPaths.size();
  result.failedCount = result.errors.size();
  emit_quietly(emit, progress(result.exportedCount + result.failedCount, n, "",
                              result.outputFolders.empty() ? std::string() : result.outputFolders.front(), true,
                              result.cancelled));
  return result;
}

ExportRequest social_media_export_request(std::vector<std::string> photo_paths, std::string shoot_dir,
                                          std::string folder_name) {
  ExportRequest r;
  r.photoPaths = std::move(photo_paths);
  r.destination = ExportDestShootExport{std::move(shoot_dir), std::move(folder_name)};
  r.format = ExportFormat::jpg;
  r.quality = 92;
  r.webpLossless = false;
  r.tiffCompression = TiffCompressionMode::lzw;
  r.colorSpace = TargetColorSpace::srgb;
  r.resizeMode = ResizeMode::longEdge;
  r.targetWidth = 2048;
  r.targetHeight = 2048;
  r.allowEnlarging = false;
  r.rawSource = RawExportSource::embeddedJpeg;
  r.copyExifGps = true;
  // With sequences off, run_export() names files by export_plain_stem() and skips the prefix
  // check, so the sequence settings below don't affect the names.
  r.useSequence = false;
  r.sequencePrefix.clear();
  r.sequenceStart = 1;
  r.automaticDigits = true;
  r.extraLeadingZero = false;
  r.customDigits = std::nullopt;
  return r;
}

}  // namespace zs
