#pragma once
// SHA-256 fed in pieces, for files and archives too large to hold at once.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zs {

class Sha256Stream {
 public:
  Sha256Stream();
  Sha256Stream(Sha256Stream&& o) noexcept;
  Sha256Stream& operator=(Sha256Stream&& o) noexcept;
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  ~Sha256Stream();

  void update(std::span<const uint8_t> bytes);
  void update(std::string_view bytes);
  // The digest of everything fed so far; the stream starts again empty.
  std::array<uint8_t, 32> finish();

 private:
  void* ctx_ = nullptr;
};

}  // namespace zs
