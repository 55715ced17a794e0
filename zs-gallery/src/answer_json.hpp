#pragma once
// Lenient readers of the service's JSON answers: a member that is missing or
// of another type reads as none. An integer is a JSON number written without
// fraction or exponent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zs::answer {

using nlohmann::json;

inline const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<std::string> text(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

inline std::optional<bool> boolean(const json& v, std::string_view key) {
  const json* m = member(v, key);
  if (!m || !m->is_boolean()) return std::nullopt;
  return m->get<bool>();
}

// A JSON integer that fits a signed 64-bit value.
inline std::optional<int64_t> as_i64(const json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  return std::nullopt;
}

// A non-negative JSON integer.
inline std::optional<uint64_t> as_u64(const json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

inline bool is_object_member(const json& v, std::string_view key) {
  const json* m = member(v, key);
  return m && m->is_object();
}

}  // namespace zs::answer
