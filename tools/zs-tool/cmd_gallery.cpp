// The gallery client's address rules and requests: `zs-tool gallery VERB ...`.
// Policy failures print the text a user would see; request failures add the
// error's variant, the Api status and code, and the waits asked for.
#include <fstream>
#include <iterator>
#include <map>

#include "zs/app/app_state.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/gallery/diagnostics.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/temp_folder.hpp"
#include "gallery_verbs.hpp"
#include "zs_tool.hpp"

namespace zs::tool {

using nlohmann::ordered_json;

namespace {

// Gallery verbs reach their code by two routes: a registry that other source files fill through
// GalleryVerbRegistrar, and a chain of tests in cmd_gallery for the verbs handled here. The
// address verbs parse or validate text and print the result. The request verbs build a client with
// startup_client, send one request and print its status, body or etag together with the recorded
// waits. startup_client and startup_context take their origin and folder from the same helper, so
// both work with the same connection settings.
struct GalleryVerb {
  Handler handler;
  std::string usage;
};
// The map is a function-local static so that it is built on first use. Registrars that run during
// static initialization of other source files can then add to it whatever the order in which those
// files are initialized.
std::map<std::string, GalleryVerb>& gallery_verbs() {
  static std::map<std::string, GalleryVerb> verbs;
  return verbs;
}

}  // namespace

GalleryVerbRegistrar::GalleryVerbRegistrar(const char* verb, Handler handler, const char* usage) {
  // Assignment through the index means that a verb registered twice keeps the later entry without
  // any error.
  gallery_verbs()[verb] = GalleryVerb{handler, usage};
}

namespace {

ordered_json waits_json() {
  ordered_json w = ordered_json::array();
  for (uint64_t ms : take_recorded_waits()) w.push_back(ms);
  return w;
}

// An origin from the environment comes first, and the built-in one replaces it when that gives an
// error. The result is dereferenced without a further test, so the built-in text must always
// parse. The private temp folder is asked for only when there is no data root; if both fail, root
// is empty and temp is an empty path.
std::pair<GalleryOrigin, fs::path> startup_origin_and_folder() {
  auto origin = gallery_origin_from_env();
  if (!origin) origin = parse_gallery_origin(builtin_gallery_origin_text());
  std::optional<fs::path> root;
  fs::path temp;
  if (auto r = app_data_root()) root = *r;
  else if (auto t = private_temp_folder()) temp = *t;
  fs::path folder = gallery_connection_folder(root, temp, *origin);
  return {*origin, folder};
}

}  // namespace

std::expected<std::shared_ptr<GalleryHttpClient>, GalleryError> startup_client() {
  auto [origin, folder] = startup_origin_and_folder();
  // With an empty folder the client gets an empty path rather than a bare relative file name,
  // which would point into the current directory.
  return build_gallery_http_client(origin, folder.empty() ? fs::path() : folder / "upload-diagnostics.json");
}

std::expected<std::shared_ptr<GalleryContext>, GalleryError> startup_context() {
  auto [origin, folder] = startup_origin_and_folder();
  auto client = build_gallery_http_client(origin, folder.empty() ? fs::path() : folder / "upload-diagnostics.json");
  if (!client) return std::unexpected(client.error());
  auto conn = std::make_shared<GalleryConnection>();
  // The folder and client are set on the connection before it is shared. The context and its
  // connection then hold the same client object, not two separate ones.
  conn->folder = folder;
  conn->client = *client;
  return std::make_shared<GalleryContext>(GalleryContext{*client, conn});
}


int fail_gallery(const GalleryError& e) {
  // The numeric value of GalleryErrorKind indexes these names, so the order must match the enum
  // and a new kind needs a name here.
  static constexpr const char* kNames[] = {"Security", "RedirectRejected", "Network", "Api", "AuthRequired",
                                           "Cancelled", "Io", "Json", "Imaging", "Message"};
  ordered_json j;
  j["error"] = e.to_string();
  j["kind"] = "gallery";
  j["errno"] = 0;
  j["variant"] = kNames[static_cast<int>(e.kind)];
  // Status is given for Api and RedirectRejected errors and code for Api alone; otherwise the key
  // stays with null, so a reader finds the same keys in every failure.
  j["status"] = e.kind == GalleryErrorKind::Api || e.kind == GalleryErrorKind::RedirectRejected ? ordered_json(e.status)
                                                                                                 : ordered_json(nullptr);
  j["code"] = e.kind == GalleryErrorKind::Api ? ordered_json(e.code) : ordered_json(nullptr);
  j["waits_ms"] = waits_json();
  // The replace handler swaps invalid UTF-8 for the replacement character. With the default
  // handler dump would throw, and the error report itself would be lost.
  std::string s = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::fprintf(stderr, "%s\n", s.c_str());
  return 1;
}

ordered_json response_json(const GalleryResponse& r) {
  ordered_json j;
  j["status"] = r.status;
  j["etag"] = r.etag ? ordered_json(*r.etag) : ordered_json(nullptr);
  // Dumping with replacement and parsing back gives an ordered_json whose strings are valid UTF-8,
  // whatever bytes the server's body held.
  j["body"] = ordered_json::parse(r.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  j["waits_ms"] = waits_json();
  return j;
}

namespace {

int fail_policy(const UploadUrlError& e) {
  return fail(GalleryError::from_security(e).to_string(), "security", 0);
}

// Without --origin the built-in origin is used. Empty means that the text did not parse, which
// callers report as a bad --origin.
std::optional<GalleryOrigin> origin_option(const ParsedArgs& p) {
  auto text = p.option("origin");
  auto o = parse_gallery_origin(text ? *text : builtin_gallery_origin_text());
  if (!o) return std::nullopt;
  return *o;
}

ordered_json url_json(const Url& u) {
  ordered_json j;
  j["href"] = u.href();
  j["protocol"] = u.scheme + ":";
  j["username"] = u.username;
  j["password"] = u.password;
  // The port is joined to host but kept out of hostname: host "h" with port 8080 gives "h:8080",
  // "h" and "8080". Without a port, host and hostname are equal and port is an empty string.
  j["host"] = u.port ? u.host + ":" + std::to_string(*u.port) : u.host;
  j["hostname"] = u.host;
  j["port"] = u.port ? std::to_string(*u.port) : std::string();
  j["pathname"] = u.path;
  // An empty query prints as an empty search, just like a missing one, and hasQuery below tells
  // the two apart. The fragment, with hash and hasFragment, follows the same pattern.
  j["search"] = u.query && !u.query->empty() ? "?" + *u.query : std::string();
  j["hash"] = u.fragment && !u.fragment->empty() ? "#" + *u.fragment : std::string();
  j["hasQuery"] = u.query.has_value();
  j["hasFragment"] = u.fragment.has_value();
  j["portWritten"] = u.port_written;
  return j;
}

// A missing option gives nullopt, while a file that cannot be read gives an empty string. Line
// ends at the end of the file are stripped, so a token saved by a text editor does not carry a
// newline into the request.
std::optional<std::string> read_token(const ParsedArgs& p) {
  auto file = p.option("token-file");
  if (!file) return std::nullopt;
  auto bytes = read_file_bytes(*file);
  if (!bytes) return std::string();
  std::string t = *bytes;
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

// The error value is an exit code: fail has already printed the message, so callers return it
// without reporting again. When both options are given --file wins, and with neither the result is
// empty.
std::expected<std::string, int> read_bytes_option(const ParsedArgs& p) {
  if (auto f = p.option("file")) {
    auto b = read_file_bytes(*f);
    if (!b) return std::unexpected(fail(b.error()));
    return *b;
  }
  return p.option("bytes").value_or("");
}

int verb_request(const ParsedArgs& p) {
  // The verb itself is positional 0, so METHOD and PATH make three. The other verbs count their
  // positionals in the same way.
  if (p.positional.size() != 3) return usage_error("usage: gallery request METHOD PATH [--token-file F] [--body J] [--if-match V] [--key K]");
  auto client = startup_client();
  if (!client) return fail_gallery(client.error());
  // Without --body this stays empty, which differs from --body null, where it holds a JSON null.
  std::optional<nlohmann::json> body;
  if (auto b = p.option("body")) {
    auto j = nlohmann::json::parse(*b, nullptr, false);
    if (j.is_discarded()) return usage_error("--body is not JSON");
    body = std::move(j);
  }
  auto r = send_gallery_request(**client, p.positional[1], p.positional[2], read_token(p), body, p.option("if-match"),
                                p.option("key"));
  if (!r) return fail_gallery(r.error());
  return print_json(response_json(*r));
}

int verb_put_part(const ParsedArgs& p) {
  if (p.positional.size() != 2 || !p.option("md5"))
    return usage_error("usage: gallery put-part URL --md5 B64 [--host H]... (--file F | --bytes TEXT)");
  auto client = startup_client();
  if (!client) return fail_gallery(client.error());
  auto bytes = read_bytes_option(p);
  if (!bytes) return bytes.error();
  // The span only points into bytes, so that string has to stay alive and unchanged until the
  // upload returns.
  auto span = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  auto r = put_r2_part(**client, p.positional[1], p.options_named("host"), *p.option("md5"), span, nullptr);
  if (!r) return fail_gallery(r.error());
  ordered_json j;
  // There are two layers here: r itself says whether the upload succeeded, and the optional inside
  // it says whether an etag came back.
  j["etag"] = *r ? ordered_json(**r) : ordered_json(nullptr);
  j["waits_ms"] = waits_json();
  return print_json(j);
}

int verb_put_chunk(const ParsedArgs& p) {
  if (p.positional.size() != 2 || !p.option("offset"))
    return usage_error("usage: gallery put-chunk PATH --offset N --token-file F (--file F | --bytes TEXT)");
  auto client = startup_client();
  if (!client) return fail_gallery(client.error());
  auto bytes = read_bytes_option(p);
  if (!bytes) return bytes.error();
  auto span = std::span(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size());
  auto r = put_upload_chunk(**client, p.positional[1], read_token(p).value_or(""), std::stoull(*p.option("offset")), span,
                            nullptr);
  if (!r) return fail_gallery(r.error());
  return print_json(response_json(*r));
}

// Adds one record to a diagnostics file, as a request would.
int verb_diag_record(const ParsedArgs& p) {
  if (p.positional.size() != 4) return usage_error("usage: gallery diag-record FILE METHOD URL [--status N] [--code C] [--elapsed MS]");
  auto origin = parse_gallery_origin(builtin_gallery_origin_text());
  // The client is given FILE as its diagnostics path instead of the one in the start-up folder, so
  // the record goes to the file named on the command line.
  auto client = build_gallery_http_client(*origin, p.positional[1]);
  if (!client) return fail_gallery(client.error());
  auto url = parse_url(p.positional[3]);
  if (!url) return fail(url.error(), "invalid_url");
  std::optional<uint16_t> status;
  if (auto s = p.option("status")) status = static_cast<uint16_t>(std::stoul(*s));
  record_request_diagnostic(**client, p.positional[2], *url, status, p.option("code"),
                            std::stoull(p.option("elapsed").value_or("0")));
  // The file is read back and parsed, so the output shows the targets as stored, including those
  // of earlier records still in it. If it cannot be read, an empty string is parsed instead.
  auto bytes = read_file_bytes(p.positional[1]);
  ordered_json list = ordered_json::array();
  for (const auto& e : parse_diagnostics(bytes ? *bytes : std::string())) list.push_back(e.target);
  return print_json(list);
}

int cmd_gallery(const Args& args) {
  if (!args.empty())
    if (auto it = gallery_verbs().find(args[0]); it != gallery_verbs().end()) return it->second.handler(args);
  auto p = parse_args(args, {"origin", "host", "token-file", "body", "if-match", "key", "md5", "file", "bytes", "offset",
                             "status", "code", "elapsed"});
  if (p.positional.empty()) return usage_error("usage: gallery host|url-parse|origin|api-url|upload-url|portal-url|locale|segment|request|put-part|put-chunk|diag-record ...");
  const std::string& verb = p.positional[0];
  auto arg = [&](size_t i) -> const std::string& { return p.positional.at(i); };
  if (verb == "host") return print_json(std::string(kGalleryServiceHost));
  if (verb == "url-parse" && p.positional.size() == 2) {
    auto u = parse_url(arg(1));
    if (!u) return fail(u.error(), "invalid_url");
    return print_json(url_json(*u));
  }
  if (verb == "url-parse" && p.positional.size() > 2) {
    // One line per URL; a failure as {"error": text}.
    for (size_t i = 1; i < p.positional.size(); ++i) {
      auto u = parse_url(arg(i));
      print_json(u ? url_json(*u) : ordered_json{{"error", u.error()}});
    }
    return 0;
  }
  if (verb == "origin" && (p.has_flag("env") || p.positional.size() == 2)) {
    auto o = p.has_flag("env") ? gallery_origin_from_env() : parse_gallery_origin(arg(1));
    ordered_json j;
    if (p.has_flag("env")) {
      // As start-up does: a rejected override leaves the built-in origin in force.
      j["error"] = o ? ordered_json(nullptr) : ordered_json(o.error().to_string());
      if (!o) o = parse_gallery_origin(builtin_gallery_origin_text());
    } else if (!o) {
      return fail(o.error().to_string(), "invalid_url");
    }
    j["url"] = o->url;
    j["isLoopback"] = o->is_loopback;
    return print_json(j);
  }
  if (verb == "api-url" && p.positional.size() == 2) {
    auto o = origin_option(p);
    if (!o) return usage_error("--origin is not a gallery origin");
    auto u = gallery_api_url(*o, arg(1));
    if (!u) return fail_policy(u.error());
    return print_json(u->href());
  }
  if (verb == "upload-url" && p.positional.size() == 2) {
    auto o = origin_option(p);
    if (!o) return usage_error("--origin is not a gallery origin");
    auto u = validate_upload_url(*o, arg(1), p.options_named("host"));
    if (!u) return fail_policy(u.error());
    return print_json(u->href());
  }
  if (verb == "portal-url" && p.positional.size() == 2) {
    auto o = origin_option(p);
    if (!o) return usage_error("--origin is not a gallery origin");
    auto u = validate_portal_url(*o, arg(1));
    if (!u) return fail_policy(u.error());
    return print_json(u->href());
  }
  if (verb == "locale" && p.positional.size() == 2) {
    auto l = normalize_locale(arg(1));
    if (!l) return fail_policy(l.error());
    return print_json(*l);
  }
  if (verb == "segment" && p.positional.size() == 3) {
    auto s = check_path_segment(arg(1), arg(2));
    if (!s) return fail_policy(s.error());
    return print_json(true);
  }
  if (verb == "request") return verb_request(p);
  if (verb == "put-part") return verb_put_part(p);
  if (verb == "put-chunk") return verb_put_chunk(p);
  if (verb == "diag-record") return verb_diag_record(p);
  std::string more;
  for (const auto& [name, v] : gallery_verbs()) more += "\n  " + v.usage;
  return usage_error("unknown or malformed gallery verb: " + verb + more);
}

ZS_TOOL_COMMAND("gallery", cmd_gallery,
                "host | url-parse URL | origin (TEXT|--env) | api-url [--origin O] PATH | upload-url [--origin O] URL "
                "[--host H]... | portal-url [--origin O] URL | locale TEXT | segment VALUE LABEL | request METHOD PATH "
                "[--token-file F] [--body J] [--if-match V] [--key K] | put-part URL --md5 B64 [--host H]... (--file F|--bytes T) | "
                "put-chunk PATH --offset N --token-file F (--file F|--bytes T) | diag-record FILE METHOD URL [--status N] [--code C] | "
                "capabilities JSON | signed-parts JSON | expiry VALUE | hash FILE OFFSET LENGTH | selection-hash TEXT... | "
                "upload-name NAME... [--used N]... | read-draft FILE | read-publication FILE | store-draft JSON | "
                "selection-link LINK | framed-catalog");

}  // namespace
}  // namespace zs::tool
