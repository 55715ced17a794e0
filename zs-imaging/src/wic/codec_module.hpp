#pragma once
// The HEIF and JPEG XL codecs live in a module of their own (libzs_codecs.so,
// beside the program), loaded on the first such file: their libraries and the
// codecs under them cost every start of the program otherwise. The module and
// the program are built together from this header.
#include <cstdint>
#include <span>

#include "wic_frame.hpp"

namespace zs::wic {

inline constexpr std::string_view kCodecModuleFile = "libzs_codecs.so";
inline constexpr uint32_t kCodecModuleVersion = 1;

struct CodecModule {
  uint32_t version = kCodecModuleVersion;
  FrameResult (*read_heif)(const Source& src, const Request& req) = nullptr;
  FrameResult (*read_jxl)(std::span<const uint8_t> bytes, const Request& req) = nullptr;
};

}  // namespace zs::wic

// The module's one export.
extern "C" const zs::wic::CodecModule* zs_codec_module();
