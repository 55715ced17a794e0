// Fuzz target for the readers of the Lightroom plug-in's files: any bytes as a
// result snapshot give a status (its counts and at most 15 file errors, state
// "queued" unless the bytes say otherwise), and as Plugin.json a version or none.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/win32/lightroom_exchange.hpp"

using zs::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zs::LrTransferStatus status;
  zs::apply_transfer_result(bytes, status);
  check(status.file_errors.size() <= zs::kTransferFileErrorLimit, "at most 15 file errors");
  for (const auto& e : status.file_errors) check(e.find(": ") != std::string::npos, "a file error is name: error");
  zs::LrTransferStatus again;
  zs::apply_transfer_result(bytes, again);
  check(again.state == status.state && again.file_errors == status.file_errors, "the reader is deterministic");
  auto version = zs::parse_plugin_version(bytes);
  if (version) check(zs::plugin_version_loaded(version) == (*version > 10), "loaded above version 10");
  return 0;
}
