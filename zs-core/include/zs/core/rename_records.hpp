#pragma once
// Records exchanged by the batch-rename dialog and the rename engine.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zs {

enum class RenameTemplate : uint8_t { textNumber, dateTime, textDateTime, insert, renumber, exactName };

struct RenameConfig {
  RenameTemplate template_ = RenameTemplate::textNumber;  // JSON key "template"
  std::string text;
  std::string separator;
  uint32_t startNumber = 0;
  bool automaticDigits = false;
  bool extraLeadingZero = false;
  std::string orderMode;  // "captureTime", "filename", anything else keeps input order
  std::map<std::string, int64_t> cameraOffsetsSecs;    // camera id -> seconds
  std::map<std::string, int64_t> cameraOffsetsMs;      // camera id -> milliseconds
  std::map<std::string, int32_t> cameraTzOffsetsMins;  // camera id -> minutes
  std::string missingDateMode;                         // "skip", "noDate", else mtime
  std::map<std::string, int64_t> manualDatesMs;        // photo path or its key -> ms
  bool operator==(const RenameConfig&) const = default;
};

struct RenamePhotoInput {
  std::string path;
  std::string cameraId;
  std::string cameraLabel;
  std::optional<int64_t> captureEpochMs;
  int64_t mtimeSecs = 0;
  std::optional<std::string> offsetTime;
  bool operator==(const RenamePhotoInput&) const = default;
};

struct RenameOperation {
  std::string from;
  std::string to;
  std::string kind;  // "primary", "partner", "sidecar"
};

struct RenamePlanItem {
  std::string originalPath;
  std::string originalName;
  std::string newPath;
  std::string newName;
  std::string cameraId;
  std::string cameraLabel;
  int64_t adjustedEpochMs = 0;
  std::string adjustedTimeText;
  std::vector<std::string> companionLabels;
  std::vector<RenameOperation> operations;
  bool missingCaptureTime = false;
  bool skipped = false;
};

struct RenamePreview {
  std::optional<std::string> error;
  std::vector<RenamePlanItem> items;
  uint64_t totalFilesToMove = 0;
  uint64_t changedCount = 0;
};

struct TimeAxisSegment {
  double tStart = 0;
  double tEnd = 0;
  double xStart = 0;
  double xEnd = 0;
  bool compressedGap = false;
};

struct TimeAxis {
  std::vector<TimeAxisSegment> segments;
  double totalX = 0;
};

// One camera among the photos of the batch-rename dialog.
struct RenameCameraGroup {
  std::string cameraId;
  std::string cameraLabel;  // unique among the groups
  uint64_t photoCount = 0;
  uint64_t colorIndex = 0;
  int64_t firstEpochMs = 0;
  int64_t lastEpochMs = 0;
  std::optional<std::string> offsetTime;
  uint64_t missingTimeCount = 0;
};

struct CameraOffsetSuggestion {
  bool supported = false;
  int64_t offsetSecs = 0;
  int64_t offsetMs = 0;
  uint64_t matchingMinutes = 0;
  uint64_t agreeingSections = 0;
  std::string reason;
  bool operator==(const CameraOffsetSuggestion&) const = default;
};

struct SimilarFrameMatch {
  uint64_t fileId = 0;
  std::string path;
  float distance = 0;
  std::string note;
};

}  // namespace zs
