#pragma once
// One export request as a batch: planning of output folders and names, a
// small pool of workers over export_one_photo, progress, cancellation and the
// pruning of folders the batch created and left empty.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "zs/imaging/export_request.hpp"

namespace zs {

namespace fs = std::filesystem;

// The payload of "export-progress".
struct ExportProgress {
  uint64_t completed = 0;
  uint64_t total = 0;
  std::string currentFile;
  std::string outputFolder;
  bool done = false;
  bool cancelled = false;
  bool operator==(const ExportProgress&) const = default;
};

struct ExportBatchResult {
  uint64_t exportedCount = 0;
  uint64_t failedCount = 0;
  std::vector<std::string> outputFolders;
  std::vector<std::string> exportedPaths;
  std::vector<std::string> errors;
  bool cancelled = false;
};

// One source photo of a batch, in request order.
struct ExportJob {
  fs::path source;
  fs::path output_folder;
  std::string output_folder_text;
  std::string file_name_text;  // the file name, or the whole path without one
  std::string stem;            // filled by the planning of run_export
};

struct ExportJobMap {
  std::vector<ExportJob> jobs;
  std::unordered_map<std::string, uint32_t> folder_counts;  // by path_key of the output folder
};

// Each source's output folder and its text, counted per folder key.
ExportJobMap map_export_sources_to_jobs(const ExportRequest& request);
// Sequence digits of a folder that receives `count` photos (at most 12; 0 = unpadded).
unsigned export_sequence_digits(const ExportRequest& request, uint32_t count);
// The output stem without a sequence: the file name less its last extension;
// "photo_" and the 1-based position in 4 digits for a path without a file name.
std::string export_plain_stem(const fs::path& source, size_t position);
// Workers for `photos` photos: at most 6, one per logical processor (4 when
// unknown), one per 4 GiB of memory (8 GiB when unknown).
unsigned export_worker_count(size_t photos, std::optional<unsigned> logical_cpus, std::optional<uint64_t> memory);

using ExportProgressSink = std::function<void(const ExportProgress&)>;

// Runs the batch to its end on the calling thread and its own workers; each
// photo first checks `cancelled`. A photo that fails is an error line of the
// result; an unexpected fault in a worker is rethrown here once all workers
// have ended, without the last event.
ExportBatchResult run_export(const ExportRequest& request, const std::atomic<bool>& cancelled,
                             const ExportProgressSink& emit);

// The one-click social-media preset.
ExportRequest social_media_export_request(std::vector<std::string> photo_paths, std::string shoot_dir,
                                          std::string folder_name);

}  // namespace zs
