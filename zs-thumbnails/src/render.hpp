#pragma once
// The thumbnail of a camera file's stream: growing reads, the embedded preview,
// its decode under the memory cap, area reduction and the upright 32-bpp bitmap.
#include "zs/thumbnails/zs_com.h"

namespace zs::thumbnails {

// Reads `stream` from its start. On success `*bitmap` holds the new bitmap.
com::HRESULT render_thumbnail(com::IStream* stream, com::UINT cx, com::HBITMAP* bitmap);

}  // namespace zs::thumbnails
