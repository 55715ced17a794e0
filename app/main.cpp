// First program entry: prints one JSON line describing its first argument.
// The desktop host replaces this.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

int main(int argc, char** argv) {
  std::string arg = argc > 1 ? argv[1] : "";
  std::filesystem::path p(arg);
  nlohmann::ordered_json j;
  j["displayPath"] = zs::path_to_string_lossy(p);
  j["pathKey"] = zs::path_key(p);
  j["isPhoto"] = zs::is_photo_file(p);
  j["isRaw"] = zs::is_raw_file(p);
  j["isJpeg"] = zs::is_jpeg_file(p);
  j["versionKey"] = zs::file_version_key(zs::file_meta_of(p)).version_key;
  std::puts(j.dump().c_str());
  return 0;
}
