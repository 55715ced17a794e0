/*
 * Supplies small building blocks for tests that need known bytes: a SHA-256 digest as text,
 * functions that append strings and fixed-width integers to a byte vector, and a scratch folder
 * tied to an object's lifetime. The append functions grow the caller's vector in place, so a file
 * header is built by calling them in the order of its fields.
 */
#pragma once
// Helpers shared by the imaging tests: hashing, temporary files, byte builders.
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace zs::test {

inline std::string sha256_hex(const std::vector<uint8_t>& b) {
  unsigned char md[32];
  unsigned int n = 0;
  // EVP_Digest sets n to 32 for SHA-256, so the loop yields 64 lowercase hex digits.
  EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s.push_back(hex[md[i] >> 4]);
    s.push_back(hex[md[i] & 15]);
  }
  return s;
}

inline std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

inline void append(std::vector<uint8_t>& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
inline void append(std::vector<uint8_t>& b, const std::vector<uint8_t>& s) { b.insert(b.end(), s.begin(), s.end()); }
// Bits above the low 16 are dropped: 0x12345 is stored as 23 45.
inline void be16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
inline void be32(std::vector<uint8_t>& b, uint32_t v) {
  // Shifts 24, 16, 8, 0 put the high byte first: 0x01020304 becomes 01 02 03 04.
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void le16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void le32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 0; s <= 24; s += 8) b.push_back(uint8_t(v >> s));
}

// A fresh temporary folder removed with the object.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() / ("zs-imaging-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  // The stream closes on return, so the data is flushed before the caller opens the path.
  // Subfolders in name are not created.
  std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& data) const {
    auto p = path / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    return p;
  }
};

}  // namespace zs::test
