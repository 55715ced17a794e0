// JPEG XR: the library can assert or crash on a damaged file, so the decode runs
// in a helper process (decoder_helper.cpp, helper/jxr_decode.cpp).
#include "decoder_helper.hpp"
#include "wic_frame.hpp"

namespace zs::wic {

FrameResult read_jxr(const Source& src, const Request& req) { return decode_in_helper(src, req); }

}  // namespace zs::wic
