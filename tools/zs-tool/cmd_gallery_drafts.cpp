// The draft store: `zs-tool drafts save|list|discard|sweep ROOT ...`.
#include <iostream>
#include <iterator>

#include "zs/core/json_codec.hpp"
#include "zs/gallery/draft_store.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// drafts save ROOT < draft.json | list ROOT | discard ROOT ID | sweep ROOT [--max-age S] [--now T]
int cmd_drafts(const Args& args) {
  auto p = parse_args(args, {"now", "max-age"});
  // Both the verb and ROOT are indexed right below, so fewer than two positionals must stop here.
  if (p.positional.size() < 2) return usage_error("drafts save|list|discard|sweep ROOT ...");
  const std::string& verb = p.positional[0];
  const fs::path root = p.positional[1];
  if (verb == "save") {
    // The extra parentheses keep this from being parsed as a function declaration. Parsing comes
    // before saving, so a malformed draft never reaches the store.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    auto draft = parse_saved_gallery_draft(text);
    if (!draft) return fail(draft.error(), "invalid_data", 0);
    if (auto saved = save_gallery_draft(root, *draft); !saved) return fail(saved.error());
    return print_json(Json{{"saved", draft->clientDraftId}});
  }
  if (verb == "list") {
    auto text = json::encode_answer(list_saved_drafts(root), 4096);
    if (!text) return fail(text.error());
    // Writes the encoder's text as it is, by length, without the second parse that print_json
    // would need.
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  // A discard without an id, or with too many arguments, fails this test and falls through to the
  // final usage error.
  if (verb == "discard" && p.positional.size() == 3) {
    if (auto done = discard_saved_draft(root, p.positional[2]); !done) return fail(done.error());
    return print_json(Json{{"discarded", p.positional[2]}});
  }
  if (verb == "sweep") {
    uint64_t max_age = kDraftSweepMaxAgeSecs;
    if (auto a = p.option("max-age")) max_age = std::stoull(*a);
    uint64_t removed = 0;
    // With --now the caller supplies the time, which makes a sweep repeatable; without it
    // sweep_stale_drafts is given only the age.
    if (auto now = p.option("now")) removed = sweep_stale_drafts_at(root, max_age, std::stoull(*now));
    else removed = sweep_stale_drafts(root, max_age);
    return print_json(Json{{"removed", removed}});
  }
  return usage_error("drafts save|list|discard|sweep ROOT ...");
}

}  // namespace

ZS_TOOL_COMMAND("drafts", cmd_drafts,
                "drafts save ROOT < draft.json | list ROOT | discard ROOT ID | sweep ROOT [--max-age S] [--now T]");

}  // namespace zs::tool
