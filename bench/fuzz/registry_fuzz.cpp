// Fuzz target for the registry store's document reader: any bytes give a
// hive or none; a hive written back reads as the same hive, every key is
// found again by its path, and a value reads as text only within the
// string rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/win32/registry.hpp"

using zs::fuzz::check;

namespace {
size_t walk(const zs::RegKey& root, const zs::RegKey& key, const std::string& path, size_t budget) {
  if (budget == 0) return 0;
  check(zs::reg_find_key(root, path) == &key, "a key is found by its own path");
  for (const auto& [folded, entry] : key.values) {
    auto text = zs::reg_value_text(&key, entry.first);
    if (text) {
      check(entry.second.type == zs::RegType::sz, "only REG_SZ values read as text");
      check(entry.second.data.starts_with(*text), "the text is the value's own, up to a NUL");
      check(text->size() < zs::kRegMaxStringBytes, "a text fits the read buffer");
    }
  }
  --budget;
  for (const auto& [folded, sub] : key.subkeys)
    budget = walk(root, sub, path.empty() ? sub.name : path + "\\" + sub.name, budget);
  return budget;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto hive = zs::parse_reg_document(bytes);
  if (!hive) return 0;
  const std::string text = zs::reg_document_text(*hive);
  auto again = zs::parse_reg_document(text);
  check(again.has_value(), "a written hive reads back");
  check(zs::reg_document_text(*again) == text, "a written hive reads back unchanged");
  walk(*hive, *hive, "", 4096);
  return 0;
}
