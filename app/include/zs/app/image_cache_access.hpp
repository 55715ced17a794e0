#pragma once
// The decode queue and the image cache's memory and writer, reached from
// outside the image scheme (the benchmarks).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "zs/app/zsimg.hpp"

namespace zs {

// Starts `workers` threads "zsimg-decode-N" and the helper decodes' threads
// "zsimg-helper-N"; fails the process with "start image worker".
std::shared_ptr<ImageQueue> start_image_queue(size_t workers);
size_t image_worker_count();  // max(physical_core_count() - 1, 1)

// Puts a thumbnail into the memory cache as a finished decode does.
void put_ram_thumbnail(ImageCache& cache, uint64_t file_id, std::string v, SharedBytes bytes,
                       std::string content_type, uint32_t width, uint32_t height, uint32_t orientation);
// Hands a photo's thumbnail to the writer as a decode does, waiting while the
// writer's channel is full; false when the photo's stamp or its folder cache
// cannot be read.
bool write_thumbnail_when_room(ImageCache& cache, const std::filesystem::path& photo, SharedBytes bytes);
struct ThumbWriterCounts {
  uint64_t rows = 0;     // rows stored
  uint64_t commits = 0;  // transactions they took
};
ThumbWriterCounts thumbnail_writer_counts(const ImageCache& cache);

}  // namespace zs
