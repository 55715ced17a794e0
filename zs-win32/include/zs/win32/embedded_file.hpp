#pragma once
// A file compiled into the program byte for byte.
#include <string_view>

namespace zs {
struct EmbeddedFile {
  std::string_view name;
  std::string_view bytes;
};
}  // namespace zs
