#pragma once
// Raw-byte uploads: a part of a multipart archive to a presigned storage URL,
// and a chunk of a photo to the service. Both retry three times with waits a
// cancel flag cuts short.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

// Sleeps in slices of at most 50 ms on the steady clock; a set flag (tested
// first) ends the wait with Cancelled. Test builds with ZS_TEST_SET=sleep=record
// record the asked waits instead of sleeping.
std::expected<void, GalleryError> sleep_cancellable(std::chrono::milliseconds duration,
                                                    const std::atomic<bool>* cancel);
// The waits recorded since the last call (milliseconds), oldest first.
std::vector<uint64_t> take_recorded_waits();

// The part's ETag (absent when the storage sent none).
std::expected<std::optional<std::string>, GalleryError> put_r2_part(
    GalleryHttpClient& client, std::string_view upload_url, const std::vector<std::string>& allowed_hosts,
    std::string_view content_md5, std::span<const uint8_t> bytes, const std::atomic<bool>* cancel);
// The same with the part streamed from `length` bytes of `file` at `offset`,
// read again from its start on every attempt; the cancel flag also ends a PUT
// in flight. A read failure ends it with Io.
std::expected<std::optional<std::string>, GalleryError> put_r2_part(
    GalleryHttpClient& client, std::string_view upload_url, const std::vector<std::string>& allowed_hosts,
    std::string_view content_md5, const FileHandle& file, uint64_t offset, uint64_t length,
    const std::atomic<bool>* cancel);

std::expected<GalleryResponse, GalleryError> put_upload_chunk(GalleryHttpClient& client, std::string_view path,
                                                              std::string_view bearer_token, uint64_t offset,
                                                              std::span<const uint8_t> bytes,
                                                              const std::atomic<bool>* cancel);

}  // namespace zs
