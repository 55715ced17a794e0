#pragma once
// The built-in range of framed-print sizes: three tiers in three aspect ratios.
#include <vector>

#include "zs/gallery/gallery_records.hpp"

namespace zs {

// The nine entries, tiers within each ratio, ratios 3:2, 4:3, 1:1. No request, no file.
std::vector<FramedCatalogEntry> gallery_framed_catalog();

}  // namespace zs
