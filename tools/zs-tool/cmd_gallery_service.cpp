// The gallery service calls and their readers: `zs-tool gallery VERB ...`,
// one verb per operation. Answers print as the command layer writes them;
// failures as the other gallery verbs' failures do.
#include <iostream>
#include <iterator>

#include "zs/core/json_codec.hpp"
#include "zs/gallery/capabilities.hpp"
#include "zs/gallery/framed_catalog.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/gallery_json.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/saved_drafts.hpp"
#include "zs/gallery/selection_link.hpp"
#include "zs/gallery/upload_names.hpp"
#include "zs/win32/file_primitives.hpp"
#include "gallery_verbs.hpp"

namespace zs::tool {

namespace {
// Reads to the end of input. The stream buffer iterators take the characters as they are, where
// formatted reading would skip white space.
std::string read_stdin() { return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()); }
}  // namespace

// Shared by the gallery verbs: "-" takes the text from standard input, anything else is the JSON
// itself. Input that does not parse gives nullopt, whereas the JSON text null gives a filled
// optional holding null, so callers can tell the two apart.
std::optional<nlohmann::json> json_argument(const std::string& text) {
  auto j = nlohmann::json::parse(text == "-" ? read_stdin() : text, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

namespace {

using nlohmann::ordered_json;

// Gives the service verbs the same failure output as the other gallery verbs.
int print_error_answer(const GalleryError& e) { return fail_gallery(e); }

ordered_json capabilities_json(const ServerCapabilities& c) {
  // An optional limit the service did not state prints as null, so its key is present in every
  // answer and an unstated limit cannot be mistaken for 0.
  auto opt = [](const std::optional<uint64_t>& v) { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json j;
  j["upload_hosts"] = c.upload_hosts;
  j["preview_archive_uploads"] = c.preview_archive_uploads;
  j["part_size_bytes"] = c.part_size_bytes;
  j["max_assets_per_gallery"] = opt(c.max_assets_per_gallery);
  j["max_archive_bytes"] = opt(c.max_archive_bytes);
  j["max_original_bytes"] = opt(c.max_original_bytes);
  j["max_signed_parts_per_request"] = c.max_signed_parts_per_request;
  j["max_assets_per_request"] = c.max_assets_per_request;
  return j;
}

ordered_json signed_parts_json(const SignedParts& parts) {
  // Starting from an explicit object makes an empty set of parts print as {} rather than null.
  // Part numbers become text keys, so part 3 is found under "3".
  ordered_json j = ordered_json::object();
  for (const auto& [n, p] : parts)
    j[std::to_string(n)] = {{"url", p.url}, {"expires_at", p.expires_at ? ordered_json(*p.expires_at) : ordered_json(nullptr)}};
  return j;
}

// Text that is not JSON is passed on as null instead of being refused here, so the verb shows how
// the reader itself answers an unusable body.
int verb_capabilities(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery capabilities JSON|-");
  auto body = json_argument(p.positional[1]);
  auto caps = fetch_server_capabilities(body ? *body : nlohmann::json());
  if (!caps) return print_error_answer(caps.error());
  return print_json(capabilities_json(*caps));
}

int verb_signed_parts(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery signed-parts JSON|-");
  auto body = json_argument(p.positional[1]);
  // As with the capabilities, unparsable text reaches the reader as null and the reader's own
  // error is printed.
  auto parts = read_signed_parts(body ? *body : nlohmann::json());
  if (!parts) return print_error_answer(parts.error());
  return print_json(signed_parts_json(*parts));
}

int verb_expiry(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery expiry JSON-VALUE");
  auto v = json_argument(p.positional[1]);
  // Lets a date be typed without JSON quotes: 2030-01-01T00:00:00Z does not parse and is taken as
  // a string, while 1700000000 parses and stays a number.
  if (!v) v = nlohmann::json(p.positional[1]);  // a bare text
  auto e = parse_part_expiry(*v);
  // A value that cannot be read as an expiry prints null and is not a failure.
  return print_json(e ? ordered_json(*e) : ordered_json(nullptr));
}

int verb_hash(const Args& args) {
  auto p = parse_args(args, {});
  // Four positionals: the verb, the file, and the offset and length in bytes as decimal numbers.
  if (p.positional.size() != 4) return usage_error("usage: gallery hash FILE OFFSET LENGTH");
  auto file = open_read_shared(p.positional[1]);
  if (!file) return fail(file.error());
  auto h = hash_file_range(*file, std::stoull(p.positional[2]), std::stoull(p.positional[3]));
  if (!h) return fail(h.error());
  return print_json({{"sha256", h->sha256_hex}, {"contentMd5", h->content_md5}, {"md5", h->md5_hex}});
}

int verb_selection_hash(const Args& args) {
  auto p = parse_args(args, {});
  // Skips the verb at positional[0]; the ids go on in the order they were typed.
  return print_json(compute_selection_hash(std::vector<std::string>(p.positional.begin() + 1, p.positional.end())));
}

int verb_upload_name(const Args& args) {
  auto p = parse_args(args, {"used"});
  // The names given by --used fill the set before the first name is worked out, and the same set
  // then goes into each call, in argument order.
  UploadNameSet used;
  for (const auto& u : p.options_named("used")) used.insert(u);
  ordered_json out = ordered_json::array();
  // Starts at 1 to pass over the verb. The output has one name for each name given, in the same
  // order.
  for (size_t i = 1; i < p.positional.size(); ++i) out.push_back(unique_upload_filename(p.positional[i], used));
  return print_json(out);
}

// Serves both read verbs, with draft choosing the parser. A file that cannot be read fails with
// its own error, and one that can be read but not parsed fails as "unreadable".
int read_record(const ParsedArgs& p, bool draft) {
  if (p.positional.size() != 2) return usage_error("usage: gallery read-draft|read-publication FILE");
  auto bytes = read_file_bytes(p.positional[1]);
  if (!bytes) return fail(bytes.error());
  if (draft) {
    auto d = parse_saved_gallery_draft(*bytes);
    if (!d) return fail(d.error(), "unreadable");
    return print_answer(*d);
  }
  auto s = parse_publication_state(*bytes);
  if (!s) return fail(s.error(), "unreadable");
  return print_answer(*s);
}

int verb_store_draft(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery store-draft JSON|-");
  auto value = json_argument(p.positional[1]);
  if (!value) return usage_error("the draft is not JSON");
  // The draft is decoded before the connection is opened, so a malformed one is reported as
  // "invalid_args" without needing a connection.
  auto draft = json::decode_value<SavedGalleryDraft>(*value);
  if (!draft) return fail(draft.error(), "invalid_args");
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // The draft is moved into the store and must not be used after this line; the answer printed is
  // the id the store returns.
  auto id = store_gallery_draft(**ctx, std::move(*draft));
  if (!id) return print_error_answer(id.error());
  return print_json(*id);
}

int verb_selection_link(const Args& args) {
  auto p = parse_args(args, {});
  if (p.positional.size() != 2) return usage_error("usage: gallery selection-link LINK");
  auto link = parse_selection_link(p.positional[1]);
  if (!link) return print_error_answer(link.error());
  // Prints both parts of the parsed link along with the request path built from them, so the
  // parsing and the path can be checked in one call.
  return print_json({{"galleryHash", link->gallery_hash}, {"ref", link->reference}, {"path", selection_request_path(*link)}});
}

int verb_read_draft(const Args& args) { return read_record(parse_args(args, {}), true); }
int verb_read_publication(const Args& args) { return read_record(parse_args(args, {}), false); }
// Needs no input, and arguments after the verb are ignored.
int verb_framed_catalog(const Args&) { return print_answer(gallery_framed_catalog()); }

}  // namespace

// The text after each function is the verb's usage line, without the leading "gallery"; it repeats
// what the verb's own usage error says, so the two have to be changed together.
ZS_GALLERY_VERB("capabilities", verb_capabilities, "capabilities JSON|-");
ZS_GALLERY_VERB("signed-parts", verb_signed_parts, "signed-parts JSON|-");
ZS_GALLERY_VERB("expiry", verb_expiry, "expiry JSON-VALUE");
ZS_GALLERY_VERB("hash", verb_hash, "hash FILE OFFSET LENGTH");
ZS_GALLERY_VERB("selection-hash", verb_selection_hash, "selection-hash ID...");
ZS_GALLERY_VERB("upload-name", verb_upload_name, "upload-name NAME... [--used NAME]...");
ZS_GALLERY_VERB("read-draft", verb_read_draft, "read-draft FILE");
ZS_GALLERY_VERB("read-publication", verb_read_publication, "read-publication FILE");
ZS_GALLERY_VERB("store-draft", verb_store_draft, "store-draft JSON|-");
ZS_GALLERY_VERB("selection-link", verb_selection_link, "selection-link LINK");
ZS_GALLERY_VERB("framed-catalog", verb_framed_catalog, "framed-catalog");

}  // namespace zs::tool
