#pragma once
#include <string>

namespace zs {
// Random version-4 UUID: hyphenated lower case ("8-4-4-4-12").
std::string random_uuid_v4();
// The same as 32 lower-case hexadecimal digits without hyphens.
std::string random_uuid_v4_simple();
}  // namespace zs
