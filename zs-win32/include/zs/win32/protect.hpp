#pragma once
// Protection of secrets at rest for the current user, and the small system
// queries (cores, memory, package identity) the start-up code needs.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

// AES-256-GCM under the user's key file; output: version (4 bytes, authenticated),
// nonce (12), ciphertext, tag (16). No prefix or text encoding is added.
IoResult<std::vector<std::byte>> dpapi_protect(std::span<const std::byte> data);
IoResult<std::vector<std::byte>> dpapi_unprotect(std::span<const std::byte> data);
// "$XDG_CONFIG_HOME/zelnor-select" (or ~/.config/zelnor-select): the key file,
// the registry store.
std::optional<fs::path> program_config_folder();
// "protect.key" in that folder.
std::optional<fs::path> protect_key_path();

// Distinct (package, core) pairs of the online CPUs; 1 when the query fails.
// ZS_TEST_SET=cores=N overrides it in test builds.
unsigned physical_core_count();
unsigned physical_core_count_in(const fs::path& sys_devices_system_cpu);
// Installed memory in bytes, or none. ZS_TEST_SET=phys_mem=N (0 = none).
std::optional<uint64_t> physical_memory_bytes();
// Online logical processors, or none when the query fails or reports 0.
// ZS_TEST_SET=logical_cpus=N overrides it in test builds (0 = none).
std::optional<unsigned> logical_cpu_count();

// The running program's file (/proc/self/exe).
IoResult<fs::path> current_exe_path();

// The program is never packaged here: none, and the two path services give
// back their input. Test builds take ZS_TEST_SET=package_family=…,aumid=….
std::optional<std::string> current_package_family_name();
std::optional<std::string> current_app_user_model_id();
fs::path resolve_msix_redirected_path(const fs::path& path);
fs::path launchable_exe_path(const fs::path& exe);

// The rest of `path` below `base` by Windows path rules, components compared
// by full Unicode lower case, joined with "\"; none when not below.
std::optional<std::string> relative_to_ci(std::string_view path, std::string_view base);

}  // namespace zs
