// Fuzz target for the credits reader of the gallery preparation: any bytes
// (an image, a bare TIFF structure, or neither) give credits without failing,
// and the EXIF block written from them reads back as the same credits.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "zs/imaging/gallery_prep.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zs::PhotoCredits c = zs::photo_credits_from_bytes(std::span<const uint8_t>(data, size));
  check(!c.artist || !c.artist->empty(), "an artist is never blank");
  check(!c.copyright || !c.copyright->empty(), "a copyright is never blank");
  auto block = zs::build_credits_exif(c.artist, c.copyright);
  check(block.has_value() == (c.artist || c.copyright), "a block exactly when there are credits");
  if (!block) return 0;
  zs::PhotoCredits back = zs::photo_credits_from_bytes(*block);
  check(back.artist == c.artist, "the artist reads back");
  check(back.copyright == c.copyright, "the copyright reads back");
  check(zs::build_credits_exif(back.artist, back.copyright) == block, "the block is written again byte for byte");
  return 0;
}
