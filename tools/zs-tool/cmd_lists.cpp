// Folder photo lists, name-list matching, numbered series, capture stamps,
// safe copies and transfer plans.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "zs/core/copying.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/sequences.hpp"
#include "zs/core/transfer_plan.hpp"
#include "zs_tool.hpp"

namespace zs::tool {
namespace {

using nlohmann::ordered_json;

// Exposes folder listing, name matching, numbering, copying and transfer planning as separate tool
// commands. Each cmd_ function checks its arguments, calls the library and prints JSON, except
// that transfer plan writes its text as it is. A bad command line goes to usage_error, an error
// reported by the library to fail. The list options of match-names and seq go through
// split_commas, and read_text supplies the text for match-names and transfer parse. The commands
// share no variables here, so none depends on another having run.
std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  // Without this return an empty string would yield one empty name. Empty items between commas are
  // kept: "A,,B" gives A, an empty name and B.
  if (s.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t c = s.find(',', start);
    out.emplace_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  return out;
}

// Returns nullopt when the file cannot be opened; an empty file gives an empty string, so callers
// can tell the two apart. The name - reads standard input to its end.
std::optional<std::string> read_text(const std::string& file) {
  std::ostringstream ss;
  if (file == "-") {
    ss << std::cin.rdbuf();
    return ss.str();
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  ss << in.rdbuf();
  return ss.str();
}

int cmd_list_folder_photos(const Args& args) {
  if (args.size() != 1) return usage_error("usage: list-folder-photos PATH");
  auto list = list_folder_photos(args[0]);
  if (!list) return fail(list.error());
  ordered_json photos = ordered_json::array();
  for (const auto& p : list->photos) photos.push_back(p.string());
  return print_json({{"folder", list->folder.string()}, {"photos", photos}, {"index", list->index}});
}

// A photo without a partner is a normal answer, printed as a null partner, and not a failure.
int cmd_raw_partner(const Args& args) {
  if (args.size() != 1) return usage_error("usage: raw-partner PATH");
  auto partner = find_raw_partner(args[0]);
  return print_json({{"partner", partner ? ordered_json(partner->string()) : ordered_json(nullptr)}});
}

int cmd_file_stem(const Args& args) {
  if (args.size() != 1) return usage_error("usage: file-stem PATH");
  return print_json(lowercase_file_stem(args[0]));
}

int cmd_match_names(const Args& args) {
  // --names A,B,C (repeatable, comma-separated), --name N (one name, kept whole),
  // --text T or --text-file F.
  std::vector<std::string> names;
  // Being optional, it tells an empty text that was given from no text at all. If both --text and
  // --text-file appear, the later one wins.
  std::optional<std::string> text;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Each option here takes a value, so the loop moves by two arguments. The check comes before
    // the name is compared, so a last argument standing alone gets the usage text whatever it is.
    if (i + 1 >= args.size()) return usage_error("usage: match-names --names N,... (--text T | --text-file F)");
    const std::string& v = args[++i];
    if (a == "--names") {
      // Repeated --names and --name options add to one list in command line order. A name that
      // itself contains a comma has to come through --name, because it would be split here.
      for (auto& n : split_commas(v)) names.push_back(std::move(n));
    } else if (a == "--name") {
      names.push_back(v);
    } else if (a == "--text") {
      text = v;
    } else if (a == "--text-file") {
      text = read_text(v);
      if (!text) return fail("cannot read " + v, "not_found", 0);
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (!text) return usage_error("usage: match-names --names N,... (--text T | --text-file F)");
  ordered_json out = ordered_json::array();
  for (const auto& m : match_filename_list(names, *text)) out.push_back(ordered_json::array({m.token, m.positions}));
  return print_json(out);
}

// A stem that could not be split becomes null. The letter is wrapped in a one-character string
// because the JSON library would write a plain char as a number.
ordered_json stem_json(const std::optional<NumberedStem>& s) {
  if (!s) return nullptr;
  return {{"prefix", s->prefix},
          {"width", s->width},
          {"number", s->number},
          {"letter", s->letter ? ordered_json(std::string(1, *s->letter)) : ordered_json(nullptr)}};
}

int cmd_seq(const Args& args) {
  if (!args.empty() && args[0] == "split") {
    ordered_json out = ordered_json::array();
    // Each argument gives one entry, null included, so results line up with the stems as typed.
    for (size_t i = 1; i < args.size(); ++i) out.push_back(stem_json(split_numbered_stem(args[i])));
    return print_json(out);
  }
  if (args.empty() || args[0] != "plan")
    return usage_error(
        "usage: seq split STEM... | seq plan --selected A,B,... [--taken C,...] [--example E] [--renumber] "
        "[--missing-capture-time]");
  std::vector<std::string> selected, taken;
  std::string example;
  bool renumber = false, missing = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The two flags without a value are handled before the check for a missing value, which lets
    // them stand last on the line.
    if (a == "--renumber") { renumber = true; continue; }
    if (a == "--missing-capture-time") { missing = true; continue; }
    if (i + 1 >= args.size()) return usage_error("missing value of " + a);
    const std::string& v = args[++i];
    // A repeated --selected or --taken replaces the earlier list, unlike --names in match-names,
    // which adds to it.
    if (a == "--selected") selected = split_commas(v);
    else if (a == "--taken") taken = split_commas(v);
    else if (a == "--example") example = v;
    else return usage_error("unknown option " + a);
  }
  // Options that were not given arrive here as empty lists, an empty example and false flags;
  // judging them is left to the planner.
  auto plan = plan_sequence_names(selected, taken, example, renumber, missing);
  if (!plan) return fail(plan.error(), "other", 0);
  return print_json(*plan);
}

int cmd_capture_stamp(const Args& args) {
  if (args.empty()) return usage_error("usage: capture-stamp MS...");
  ordered_json out = ordered_json::array();
  for (const auto& a : args) {
    size_t used = 0;
    long long ms = 0;
    try {
      ms = std::stoll(a, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoll reports how many characters it took: for "12x" that is 2 against a size of 3, so the
    // argument is refused. Empty, non-numeric and overflowing arguments throw and end up with 0.
    // As output is printed only after the loop, one bad argument means no stamps are printed at
    // all.
    if (used == 0 || used != a.size()) return usage_error("not a number: " + a);
    CaptureStamp s = format_capture_stamp(ms);
    out.push_back(ordered_json::array({s.compact, s.readable}));
  }
  return print_json(out);
}

int cmd_copy_verified(const Args& args) {
  if (args.size() != 2) return usage_error("usage: copy-verified SOURCE TARGET");
  auto r = copy_file_verified(args[0], args[1]);
  if (!r) return fail(r.error());
  return print_json({{"copied", args[1]}});
}

int cmd_copy_into_folder(const Args& args) {
  if (args.size() != 2) return usage_error("usage: copy-into-folder PHOTO FOLDER");
  auto r = copy_photo_into_folder(args[0], args[1]);
  if (!r) return fail(r.error());
  // The key carries the outcome: the path stands under alreadyThere or under copied, never both.
  return print_json({{r->already_there ? "alreadyThere" : "copied", r->path.string()}});
}

int cmd_paste(const Args& args) {
  if (args.size() != 2) return usage_error("usage: paste SOURCE FOLDER");
  auto r = paste_file_safely(args[0], args[1]);
  if (!r) return fail(r.error());
  // Prints the path that the paste returned, not one put together here from FOLDER and the source
  // name.
  return print_json({{"pasted", r->string()}});
}

int cmd_files_identical(const Args& args) {
  if (args.size() != 2) return usage_error("usage: files-identical A B");
  auto r = files_identical(args[0], args[1]);
  // This tests only whether the comparison could be made. Files that differ are a success with
  // identical set to false.
  if (!r) return fail(r.error());
  return print_json({{"identical", *r}, {"bytesRead", comparison_bytes_read()}});
}

int cmd_same_file(const Args& args) {
  if (args.size() != 2) return usage_error("usage: same-file A B");
  auto r = same_file_or_identical(args[0], args[1]);
  if (!r) return fail(r.error());
  return print_json({{"same", *r}, {"bytesRead", comparison_bytes_read()}});
}

int cmd_transfer(const Args& args) {
  const char* kUsage =
      "usage: transfer plan --dest FOLDER SOURCE... | transfer parse FILE|- | transfer identity PATH | "
      "transfer volume-serial PATH";
  if (args.empty()) return usage_error(kUsage);
  const std::string& sub = args[0];
  if (sub == "plan") {
    std::optional<std::string> dest;
    std::vector<fs::path> sources;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--dest" && i + 1 < args.size()) {
        dest = args[++i];
      } else if (args[i] == "--") {
        // After -- each argument is a source, so a file named --dest can still be given. The inner
        // loop uses up i, which ends the outer loop as well.
        for (++i; i < args.size(); ++i) sources.emplace_back(args[i]);
      } else {
        sources.emplace_back(args[i]);
      }
    }
    if (!dest) return usage_error(kUsage);
    auto plan = plan_photo_transfer(sources, *dest);
    if (!plan) return fail(plan.error());
    // The plan text as it would be written to the journal.
    std::fwrite(plan->data(), 1, plan->size(), stdout);
    // Output is buffered, so a write error such as a full disk may show only at the flush, where
    // it becomes exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // plan takes any number of sources and had to be handled before this check; the remaining
  // subcommands take exactly one argument.
  if (args.size() != 2) return usage_error(kUsage);
  if (sub == "parse") {
    // With - the journal text comes from standard input, so the output of transfer plan can be
    // piped in.
    auto text = read_text(args[1]);
    if (!text) return fail("cannot read " + args[1], "not_found", 0);
    auto entries = parse_move_journal(*text);
    if (!entries) return fail(entries.error());
    ordered_json out = ordered_json::array();
    for (const auto& e : *entries)
      out.push_back({{"identity", e.identity}, {"source", e.source}, {"destination", e.destination}});
    return print_json(out);
  }
  if (sub == "identity") {
    auto id = source_identity(args[1]);
    if (!id) return fail(id.error());
    return print_json({{"identity", *id}});
  }
  if (sub == "volume-serial") {
    auto v = volume_serial_of(args[1]);
    if (!v) return fail(v.error());
    return print_json({{"volumeSerial", *v}});
  }
  return usage_error(kUsage);
}

}  // namespace

ZS_TOOL_COMMAND("list-folder-photos", cmd_list_folder_photos, "PATH");
ZS_TOOL_COMMAND("raw-partner", cmd_raw_partner, "PATH");
ZS_TOOL_COMMAND("file-stem", cmd_file_stem, "PATH");
ZS_TOOL_COMMAND("match-names", cmd_match_names, "--names N,... [--name N] (--text T | --text-file F)");
ZS_TOOL_COMMAND("seq", cmd_seq, "split STEM... | plan --selected A,... [--taken B,...] [--example E] [--renumber] [--missing-capture-time]");
ZS_TOOL_COMMAND("capture-stamp", cmd_capture_stamp, "MS...");
ZS_TOOL_COMMAND("copy-verified", cmd_copy_verified, "SOURCE TARGET");
ZS_TOOL_COMMAND("copy-into-folder", cmd_copy_into_folder, "PHOTO FOLDER");
ZS_TOOL_COMMAND("paste", cmd_paste, "SOURCE FOLDER");
ZS_TOOL_COMMAND("files-identical", cmd_files_identical, "A B");
ZS_TOOL_COMMAND("same-file", cmd_same_file, "A B");
ZS_TOOL_COMMAND("transfer", cmd_transfer, "plan --dest FOLDER SOURCE... | parse FILE|- | identity PATH | volume-serial PATH");

}  // namespace zs::tool
