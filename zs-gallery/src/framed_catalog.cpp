/*
 * Holds a fixed table of nine framed print sizes, three tiers in each of three aspect ratios, and
 * hands it out as a list of owning entries.
 */
#include "zs/gallery/framed_catalog.hpp"

#include <array>
#include <string_view>

namespace zs {

namespace {

// The fields are filled by position from kCatalog, so reordering them means reordering each row.
// Adjacent fields of the same type would swap without a compile error.
struct Row {
  std::string_view size_key, tier, tier_key, ratio;
  // In each row these match size_key divided by ten, long side first: "540x390" is 54 by 39 cm.
  uint32_t outer_long_cm, outer_short_cm;
  float mat_cm;
  uint32_t paper_border_mm;
  int64_t base_eur, retail_eur;
};

// Every text is short enough to stay inside std::string's own storage.
constexpr std::array<Row, 9> kCatalog{{
    {"540x390", "Accent", "mini", "3:2", 54, 39, 5.0f, 10, 65, 139},
    {"760x560", "Memory", "small", "3:2", 76, 56, 5.5f, 10, 85, 179},
    {"1060x760", "Legacy", "large", "3:2", 106, 76, 6.0f, 10, 157, 319},
    {"540x440", "Accent", "mini", "4:3", 54, 44, 5.0f, 10, 65, 139},
    {"760x620", "Memory", "small", "4:3", 76, 62, 5.5f, 10, 85, 179},
    {"1060x860", "Legacy", "large", "4:3", 106, 86, 6.0f, 10, 157, 319},
    {"540x540", "Accent", "mini", "1:1", 54, 54, 5.0f, 10, 75, 159},
    {"760x760", "Memory", "small", "1:1", 76, 76, 5.5f, 10, 127, 259},
    {"1060x1060", "Legacy", "large", "1:1", 106, 106, 6.0f, 10, 210, 429},
}};

}  // namespace

// Builds a new vector on each call, so callers may change their copy without touching the table.
std::vector<FramedCatalogEntry> gallery_framed_catalog() {
  std::vector<FramedCatalogEntry> out;
  out.reserve(kCatalog.size());
  for (const Row& r : kCatalog)
    out.push_back({std::string(r.size_key), std::string(r.tier), std::string(r.tier_key), std::string(r.ratio),
                   r.outer_long_cm, r.outer_short_cm, r.mat_cm, r.paper_border_mm, r.base_eur, r.retail_eur});
  return out;
}

}  // namespace zs
