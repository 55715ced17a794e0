#pragma once
// Decoders that a damaged file can make abort run in helper processes: the
// program hands a helper the file's descriptor over a socket and reads back
// the frame. Helpers are kept warm in a small pool; each runs under resource
// limits and a seccomp filter that leaves it reading and writing the
// descriptors it holds, allocating and exiting. A helper that dies, overruns
// its time or breaks the protocol gives that file a "stopped" failure and is
// replaced.
#include <span>
#include <string_view>

#include "wic_frame.hpp"

namespace zs::wic {

inline constexpr std::string_view kDecoderStoppedText = "The image decoder stopped on this file.";
// The helper executable, beside the program.
inline constexpr std::string_view kDecoderHelperFile = "zs-decode-helper";

// In the program: the JPEG XR frame of `src`, decoded by a helper.
FrameResult decode_in_helper(const Source& src, const Request& req);
// Ends the idle helpers (tests start fresh ones under new settings).
void reset_decoder_helpers();

// In the helper: the decode itself, on the file's bytes (the helper executable
// links the JPEG XR library; the program does not).
FrameResult decode_jxr_memory(std::span<const uint8_t> bytes, const Request& req);
using HelperDecode = FrameResult (*)(std::span<const uint8_t> bytes, const Request& req);
// The helper's main loop on descriptor 3, decoding with `decode`; returns the exit status.
int decoder_helper_main(HelperDecode decode);

}  // namespace zs::wic
