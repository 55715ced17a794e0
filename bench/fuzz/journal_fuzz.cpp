// Fuzz target for the photo transfer's move journal and receipts readers:
// what they accept keeps the journal's rules, and what the writers could have
// written (no tab, line feed or carriage return in a field) reads back unchanged.
#include <algorithm>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/core/transfer_plan.hpp"

using zs::fuzz::check;

namespace {
bool writable(std::string_view field) { return field.find_first_of("\t\r\n") == std::string_view::npos; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;

  if (auto entries = zs::parse_move_journal(text)) {
    check(entries->size() <= lines, "one entry a line");
    std::string again;
    bool all_writable = true;
    size_t bytes = 0;
    for (const auto& e : *entries) {
      check(e.source.starts_with('/') && e.destination.starts_with('/'), "both ends absolute");
      bytes += e.identity.size() + e.source.size() + e.destination.size();
      all_writable = all_writable && writable(e.identity) && writable(e.source) && writable(e.destination);
      again += e.identity + '\t' + e.source + '\t' + e.destination + '\n';
    }
    check(bytes <= size, "the fields come from the text");
    if (all_writable) {
      auto back = zs::parse_move_journal(again);
      check(back && *back == *entries, "a written journal reads back");
    }
  }

  auto receipts = zs::parse_transfer_receipts(text);
  check(receipts.size() <= lines, "one receipt a line");
  std::string again;
  bool all_writable = true;
  for (const auto& [key, value] : receipts) {
    all_writable = all_writable && writable(key) && writable(value);
    again += key + '\t' + value + '\n';
  }
  if (all_writable) check(zs::parse_transfer_receipts(again) == receipts, "written receipts read back");
  return 0;
}
