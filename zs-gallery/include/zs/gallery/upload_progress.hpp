#pragma once
// The progress records of a gallery upload ("gallery-upload-progress") and of
// a framed-print order draft ("order-draft-progress"), with their JSON forms.
// A run owns one record, changes it in place and hands the whole record to
// its sink; the application turns that into the event, ignoring a failure.
#include <cstdint>
#include <functional>
#include <string>

#include "zs/core/json_codec.hpp"

namespace zs {

struct GalleryUploadProgress {
  std::string stage;
  std::string message;
  uint64_t preparedCount = 0;
  uint64_t totalPhotos = 0;
  uint64_t skippedDuplicates = 0;
  uint64_t previewsUploadedBytes = 0;
  uint64_t previewsTotalBytes = 0;
  uint64_t originalsUploadedBytes = 0;
  uint64_t originalsTotalBytes = 0;
  uint64_t bytesPerSec = 0;
  bool paused = false;
};

struct OrderDraftProgress {
  std::string stage;
  std::string message;
  uint64_t currentIndex = 0;
  uint64_t totalPhotos = 0;
  uint64_t uploadedBytes = 0;
  uint64_t totalBytes = 0;
};

inline constexpr const char* kGalleryUploadProgressEvent = "gallery-upload-progress";
inline constexpr const char* kOrderDraftProgressEvent = "order-draft-progress";

using GalleryUploadProgressSink = std::function<void(const GalleryUploadProgress&)>;
using OrderDraftProgressSink = std::function<void(const OrderDraftProgress&)>;

}  // namespace zs

namespace zs::json {

ZS_JSON_RECORD(GalleryUploadProgress, false,
               req("stage", &S::stage),
               req("message", &S::message),
               req("preparedCount", &S::preparedCount),
               req("totalPhotos", &S::totalPhotos),
               req("skippedDuplicates", &S::skippedDuplicates),
               req("previewsUploadedBytes", &S::previewsUploadedBytes),
               req("previewsTotalBytes", &S::previewsTotalBytes),
               req("originalsUploadedBytes", &S::originalsUploadedBytes),
               req("originalsTotalBytes", &S::originalsTotalBytes),
               req("bytesPerSec", &S::bytesPerSec),
               req("paused", &S::paused));

ZS_JSON_RECORD(OrderDraftProgress, false,
               req("stage", &S::stage),
               req("message", &S::message),
               req("currentIndex", &S::currentIndex),
               req("totalPhotos", &S::totalPhotos),
               req("uploadedBytes", &S::uploadedBytes),
               req("totalBytes", &S::totalBytes));

}  // namespace zs::json
