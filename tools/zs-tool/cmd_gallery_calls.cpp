// The gallery service calls through call_gallery_api: `zs-tool gallery
// account-status|accept-terms|list|delete|invite|sales-preview|curated-offer|
// portal|selection|sign|detail|assets|published-hashes|object-received ...`,
// on the connection start-up builds. Answers print as the command layer
// writes them; failures as the other gallery verbs' failures do.
#include <iostream>
#include <iterator>
#include <set>
#include <type_traits>

#include "gallery_verbs.hpp"
#include "zs/app/json_descriptors.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/part_signing.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_link.hpp"

namespace zs::tool {
namespace {

using nlohmann::ordered_json;

// Shared ending for calls that return an expected: the error goes to fail_gallery, a raw JSON
// answer is printed as it is, and other types go through the codec. T is deduced from the call's
// return type, so a new verb needs no choice of its own.
template <class T>
int print_result(const std::expected<T, GalleryError>& r) {
  if (!r) return fail_gallery(r.error());
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    // The dump is compact and replaces invalid UTF-8 with U+FFFD, where the default handler would
    // throw on it. Since nlohmann::json sorts its keys, these answers print alphabetically, unlike
    // the typed ones below.
    return print_json(ordered_json::parse(r->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  } else {
    auto text = json::encode_answer(*r);
    if (!text) return fail(text.error(), "encode");
    return print_json(ordered_json::parse(*text));
  }
}

// A positional argument, none when absent or "-".
std::optional<std::string> opt_arg(const ParsedArgs& p, size_t i) {
  // The dash lets a caller skip one argument and still give a later one: `sales-preview - - 20`
  // leaves country and locale empty and passes 20 as the markup.
  if (i >= p.positional.size() || p.positional[i] == "-") return std::nullopt;
  return p.positional[i];
}

// Runs `call` on the start-up context with the parsed arguments, when there
// are `min`..`max` positionals (the verb included).
template <class Call>
int with_context(const Args& args, std::initializer_list<std::string_view> value_options, size_t min, size_t max,
                 const char* usage, Call call) {
  // The count is checked before start-up, so a usage mistake costs no context. It is also what
  // lets the lambdas index without a test of their own: with min 2, positional[1] exists, and
  // anything past min needs opt_arg or a size check.
  auto p = parse_args(args, value_options);
  if (p.positional.size() < min || p.positional.size() > max) return usage_error(std::string("usage: gallery ") + usage);
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // ctx owns what the lambda receives by reference, and it is released when this function returns,
  // so `call` must not keep either reference.
  return call(**ctx, p);
}

int verb_account_status(const Args& a) {
  // The limits of 1 and 1 admit the verb word alone; --ensure-device is a flag and is read through
  // has_flag.
  return with_context(a, {}, 1, 1, "account-status [--ensure-device]", [](GalleryContext& c, const ParsedArgs& p) {
    return print_result(fetch_account_status(c, p.has_flag("ensure-device")));
  });
}

int verb_accept_terms(const Args& a) {
  return with_context(a, {}, 2, 2, "accept-terms VERSION", [](GalleryContext& c, const ParsedArgs& p) {
    return print_result(accept_gallery_terms(c, p.positional[1]));
  });
}

int verb_list(const Args& a) {
  return with_context(a, {}, 1, 1, "list", [](GalleryContext& c, const ParsedArgs&) { return print_result(list_galleries(c)); });
}

int verb_delete(const Args& a) {
  return with_context(a, {}, 2, 2, "delete GALLERY_ID", [](GalleryContext& c, const ParsedArgs& p) {
    return print_result(delete_gallery(c, p.positional[1]));
  });
}

int verb_invite(const Args& a) {
  return with_context(a, {}, 3, 3, "invite GALLERY_ID EMAIL [--test]", [](GalleryContext& c, const ParsedArgs& p) {
    return print_result(send_gallery_invitation(c, p.positional[1], p.positional[2], p.has_flag("test")));
  });
}

int verb_sales_preview(const Args& a) {
  return with_context(a, {}, 1, 4, "sales-preview [COUNTRY|- [LOCALE|- [MARKUP|-]]]", [](GalleryContext& c, const ParsedArgs& p) {
    // An empty markup means none was given, which is not the same as a markup of 0.
    std::optional<int64_t> markup;
    if (auto m = opt_arg(p, 3)) {
      try {
        // stoll throws for text that does not start with a number and for values beyond 64 bits.
        // Both exceptions derive from std::exception, so one handler turns them into a usage error
        // before the service is called.
        markup = std::stoll(*m);
      } catch (const std::exception&) {
        return usage_error("the markup is not an integer");
      }
    }
    return print_result(fetch_sales_preview(c, opt_arg(p, 1), opt_arg(p, 2), markup));
  });
}

int verb_curated_offer(const Args& a) {
  return with_context(a, {}, 2, 2, "curated-offer JSON|-", [](GalleryContext& c, const ParsedArgs& p) {
    auto v = json_argument(p.positional[1]);
    if (!v) return usage_error("the offer is not JSON");
    // Failures come in three kinds here: text that is not JSON is a usage error, JSON of the wrong
    // shape is invalid_args, and an error from the service call is reported by print_result.
    auto offer = json::decode_value<CuratedOfferRequest>(*v);
    if (!offer) return fail(offer.error(), "invalid_args");
    return print_result(create_curated_offer(c, *offer));
  });
}

int verb_portal(const Args& a) {
  return with_context(a, {}, 2, 3, "portal DESTINATION [PARAMETERS-JSON]", [](GalleryContext& c, const ParsedArgs& p) {
    std::optional<nlohmann::json> params;
    // With two positionals params stays empty and the call is made without parameters. Once a
    // third is given, an empty result can only mean that it did not parse.
    if (p.positional.size() == 3) {
      params = json_argument(p.positional[2]);
      if (!params) return usage_error("the parameters are not JSON");
    }
    return print_result(open_portal_session(c, p.positional[1], params));
  });
}

int verb_selection(const Args& a) {
  return with_context(a, {}, 2, 2, "selection LINK", [](GalleryContext& c, const ParsedArgs& p) {
    return print_result(resolve_selection_link(c, p.positional[1]));
  });
}

int verb_sign(const Args& a) {
  // SIZE_MAX leaves the number of parts open. The minimum covers the verb and the upload id, so
  // zero parts is accepted and passes an empty list on.
  return with_context(a, {}, 2, SIZE_MAX, "sign UPLOAD_ID NUMBER:SIZE:SHA256:MD5... [--device]",
                      [](GalleryContext& c, const ParsedArgs& p) {
                        std::vector<PartToSign> parts;
                        for (size_t i = 2; i < p.positional.size(); ++i) {
                          const std::string& f = p.positional[i];
                          // Each search starts after the previous colon and hands npos on when
                          // that one was missing, so testing z alone proves all three were found.
                          // For "1:1048576:ab:cd", x is 1, y is 9 and z is 12.
                          auto x = f.find(':');
                          auto y = x == std::string::npos ? x : f.find(':', x + 1);
                          auto z = y == std::string::npos ? y : f.find(':', y + 1);
                          if (z == std::string::npos) return usage_error("a part is NUMBER:SIZE:SHA256:MD5");
                          try {
                            // The lengths leave the colons out: in the example above the size is 7
                            // characters from index 2, and the first hash 2 characters from index
                            // 10. stoull throws on an empty or non-numeric field, hence the try.
                            // The two hashes are passed on as text with no check of length or
                            // digits, and a further colon would stay in the last field.
                            parts.push_back({std::stoull(f.substr(0, x)), std::stoull(f.substr(x + 1, y - x - 1)),
                                             f.substr(y + 1, z - y - 1), f.substr(z + 1)});
                          } catch (const std::exception&) {
                            return usage_error("a part is NUMBER:SIZE:SHA256:MD5");
                          }
                        }
                        auto r = sign_upload_parts(c, p.positional[1], parts, p.has_flag("device"));
                        if (!r) return fail_gallery(r.error());
                        // Starting from an explicit object makes an answer without parts print as
                        // {} and not as null. Part numbers turn into text because JSON keys are
                        // strings.
                        ordered_json j = ordered_json::object();
                        for (const auto& [n, part] : *r)
                          j[std::to_string(n)] = {{"url", part.url},
                                                  {"expires_at", part.expires_at ? ordered_json(*part.expires_at) : ordered_json(nullptr)}};
                        return print_json(j);
                      });
}

// Keeps a key in the output when its value is absent, so a reader sees null and need not test for
// a missing field.
ordered_json text_or_null(const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(nullptr); }

int verb_detail(const Args& a) {
  return with_context(a, {}, 2, 2, "detail GALLERY_ID [--device]", [](GalleryContext& c, const ParsedArgs& p) {
    auto r = fetch_gallery_detail(c, p.positional[1], p.has_flag("device"));
    if (!r) return fail_gallery(r.error());
    ordered_json j;
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // printed fields.
    j["etag"] = text_or_null(r->etag);
    j["shareUrl"] = text_or_null(r->share_url);
    j["expiresAt"] = text_or_null(r->expires_at);
    j["publishedHashes"] = r->published_hashes;
    j["namesInUse"] = r->names_in_use;
    return print_json(j);
  });
}

int verb_assets(const Args& a) {
  return with_context(a, {"etag", "keep"}, 2, 2, "assets GALLERY_ID [--keep CLIENT_ID]... [--etag E] [--device]",
                      [](GalleryContext& c, const ParsedArgs& p) {
                        // The etag in the output is this variable as it stands after
                        // list_gallery_assets, so the print has to follow the call. Without --etag
                        // it goes in empty.
                        std::optional<std::string> etag = p.option("etag");
                        auto keep = p.options_named("keep");
                        // --keep may be repeated, and the values are gathered into a set, so
                        // naming an id twice has the same effect as naming it once.
                        auto r = list_gallery_assets(c, p.positional[1], std::set<std::string>(keep.begin(), keep.end()), etag,
                                                     p.has_flag("device"));
                        if (!r) return fail_gallery(r.error());
                        return print_json({{"assets", *r}, {"etag", text_or_null(etag)}});
                      });
}

int verb_published_hashes(const Args& a) {
  return with_context(a, {}, 2, 2, "published-hashes GALLERY_ID [--device]", [](GalleryContext& c, const ParsedArgs& p) {
    auto r = fetch_published_hashes(c, p.positional[1], p.has_flag("device"));
    if (!r) return fail_gallery(r.error());
    return print_json(*r);
  });
}

int verb_object_received(const Args& a) {
  return with_context(a, {}, 2, 2, "object-received UPLOAD_OBJECT_ID [--device]", [](GalleryContext& c, const ParsedArgs& p) {
    // The result is printed directly, with no error branch: once start-up has succeeded, whatever
    // the call returns is the answer.
    return print_json(upload_object_received(c, p.positional[1], p.has_flag("device")));
  });
}

}  // namespace

// The usage text here is for the verb table; with_context holds its own copy for usage errors, so
// a changed argument has to be edited in both places.
ZS_GALLERY_VERB("account-status", verb_account_status, "account-status [--ensure-device]");
ZS_GALLERY_VERB("accept-terms", verb_accept_terms, "accept-terms VERSION");
ZS_GALLERY_VERB("list", verb_list, "list");
ZS_GALLERY_VERB("delete", verb_delete, "delete GALLERY_ID");
ZS_GALLERY_VERB("invite", verb_invite, "invite GALLERY_ID EMAIL [--test]");
ZS_GALLERY_VERB("sales-preview", verb_sales_preview, "sales-preview [COUNTRY|- [LOCALE|- [MARKUP|-]]]");
ZS_GALLERY_VERB("curated-offer", verb_curated_offer, "curated-offer JSON|-");
ZS_GALLERY_VERB("portal", verb_portal, "portal DESTINATION [PARAMETERS-JSON]");
ZS_GALLERY_VERB("selection", verb_selection, "selection LINK");
ZS_GALLERY_VERB("sign", verb_sign, "sign UPLOAD_ID NUMBER:SIZE:SHA256:MD5... [--device]");
ZS_GALLERY_VERB("detail", verb_detail, "detail GALLERY_ID [--device]");
ZS_GALLERY_VERB("assets", verb_assets, "assets GALLERY_ID [--keep CLIENT_ID]... [--etag E] [--device]");
ZS_GALLERY_VERB("published-hashes", verb_published_hashes, "published-hashes GALLERY_ID [--device]");
ZS_GALLERY_VERB("object-received", verb_object_received, "object-received UPLOAD_OBJECT_ID [--device]");

}  // namespace zs::tool
