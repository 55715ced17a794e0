// The gallery account: `zs-tool gallery session|token|refresh|identity|
// sign-out|call|remember-password|save-mapping|mapping ...`. Secrets come from
// stdin or files, never from the command line.
#include <iostream>
#include <iterator>

#include "gallery_verbs.hpp"
#include "zs/app/json_descriptors.hpp"
#include "zs/core/atomic_write.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/sign_in.hpp"

namespace zs::tool {
namespace {

using nlohmann::ordered_json;

// Reads to end of input, so the caller must close stdin before the verb goes on. The streambuf
// iterators skip no whitespace, so the text arrives byte for byte and each verb decides for itself
// whether to trim it.
std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

// Drops the whole run of line ends at the back, so "abc\r\n" and "abc\n\n" both give "abc". Spaces
// and inner line breaks stay, since they may belong to a password. Input of nothing but line ends
// becomes the empty string.
std::string trim_line_end(std::string t) {
  while (!t.empty() && (t.back() == '\n' || t.back() == '\r')) t.pop_back();
  return t;
}

template <class T>
int print_record(const T& v) {
  // The codec yields text, which is parsed again into ordered_json so that print_json gets the
  // fields in the order the codec wrote them. A plain nlohmann::json would sort the keys.
  auto text = json::encode_answer(v);
  if (!text) return fail(text.error(), "json");
  return print_json(ordered_json::parse(*text));
}

int verb_session(const Args& args) {
  auto p = parse_args(args, {});
  const char* usage = "usage: gallery session load|save|status [--device] (save reads the session JSON from stdin)";
  // The verb itself is positional 0, so two positionals mean `session` plus one action. An unknown
  // action passes this check and reaches the usage error at the end.
  if (p.positional.size() != 2) return usage_error(usage);
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // The reference points into the context held by ctx, so ctx has to stay in scope for as long as
  // c is used.
  GalleryConnection& c = *(*ctx)->connection;
  bool device = p.has_flag("device");
  const std::string& what = p.positional[1];
  if (what == "load") {
    auto s = load_stored_session(session_file_path(c, device));
    // A load that yields no session prints JSON null and does not go through fail_gallery.
    if (!s) return print_json(nullptr);
    return print_record(*s);
  }
  if (what == "save") {
    // The text is parsed before any store call, so input that is not a session leaves the stored
    // one as it was.
    auto s = parse_stored_session(read_stdin());
    if (!s) return fail("stdin is not a stored session", "json");
    // The device session is written straight to its file, while the user session goes through
    // store_user_session on the connection. Keep the two routes apart when changing either. The
    // path printed below is worked out from the same flag.
    auto saved = device ? save_stored_session(session_file_path(c, true), *s) : store_user_session(c, *s);
    if (!saved) return fail_gallery(saved.error());
    return print_json(session_file_path(c, device).string());
  }
  if (what == "status") return print_json({{"user", has_user_session(c)}, {"device", has_device_session(c)}});
  return usage_error(usage);
}

int verb_token(const Args& args) {
  auto p = parse_args(args, {});
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto t = gallery_access_token(*(*ctx)->connection, p.has_flag("device"));
  if (!t) return fail_gallery(t.error());
  return print_json({{"token", t->token}, {"isDevice", t->is_device}});
}

int verb_refresh(const Args& args) {
  auto p = parse_args(args, {"rejected-file"});
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // Stays empty without --rejected-file. An empty file is a different case: it gives a present but
  // empty string. The line end is trimmed because a token saved by an editor or echo usually
  // carries one, and it is no part of the token.
  std::optional<std::string> rejected;
  if (auto f = p.option("rejected-file")) {
    auto bytes = read_file_bytes(*f);
    if (!bytes) return fail(bytes.error());
    rejected = trim_line_end(*bytes);
  }
  auto s = refresh_gallery_session(*(*ctx)->connection, p.has_flag("device"), p.has_flag("forced"), rejected);
  if (!s) return fail_gallery(s.error());
  return print_record(*s);
}

int verb_identity(const Args&) {
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto id = load_or_create_device_identity(*(*ctx)->connection);
  if (!id) return fail_gallery(id.error());
  return print_record(*id);
}

int verb_device_session(const Args& args) {
  auto p = parse_args(args, {"locale"});
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto s = ensure_device_session(*(*ctx)->connection, p.option("locale").value_or("en"));
  if (!s) return fail_gallery(s.error());
  return print_record(*s);
}

int verb_sign_out(const Args&) {
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto warning = sign_out_gallery(*(*ctx)->connection);
  // A warning is printed as data, not reported as a failure; null means there was none. Both arms
  // are wrapped in ordered_json because the conditional needs one common type.
  return print_json({{"warning", warning ? ordered_json(*warning) : ordered_json(nullptr)}});
}

int verb_call(const Args& args) {
  auto p = parse_args(args, {"body", "if-match", "key"});
  if (p.positional.size() != 3)
    return usage_error("usage: gallery call METHOD PATH [--body J] [--if-match V] [--key K] [--device]");
  std::optional<nlohmann::json> body;
  if (auto b = p.option("body")) {
    // The last argument turns exceptions off, so bad text comes back as a discarded value that the
    // next line can test. This runs before startup_context, so a malformed body is reported
    // without building a context.
    auto j = nlohmann::json::parse(*b, nullptr, false);
    if (j.is_discarded()) return usage_error("--body is not JSON");
    // Leaving out --body keeps the optional empty, while `--body null` fills it with a JSON null,
    // so the call can tell the two apart.
    body = std::move(j);
  }
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto r = call_gallery_api(**ctx, p.positional[1], p.positional[2], body, p.option("if-match"), p.option("key"),
                            p.has_flag("device"));
  if (!r) return fail_gallery(r.error());
  return print_json(response_json(*r));
}

int verb_remember_password(const Args& args) {
  auto p = parse_args(args, {"draft"});
  if (p.positional.size() != 2)
    return usage_error("usage: gallery remember-password GALLERY_ID [--draft D] (the password on stdin)");
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  // Stdin is read only once the context is ready, so a failed start-up ends the verb without
  // waiting for input. Trimming lets `echo` supply the password without its newline becoming part
  // of it.
  std::string password = trim_line_end(read_stdin());
  auto r = remember_gallery_password(*(*ctx)->connection, p.positional[1], p.option("draft"), password);
  if (!r) return fail_gallery(r.error());
  return print_json(true);
}

int verb_save_mapping(const Args& args) {
  auto p = parse_args(args, {"share-url"});
  if (p.positional.size() != 4)
    return usage_error("usage: gallery save-mapping FOLDER GALLERY_ID TITLE [--share-url U]");
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  auto r = save_folder_mapping(*(*ctx)->connection, p.positional[1], p.positional[2], p.positional[3],
                               p.option("share-url"));
  if (!r) return fail_gallery(r.error());
  return print_json(true);
}

// Prints {"authorizationUrl","port"} at once, waits for the browser (curl -L
// in tests), then prints {"signedIn":true,"expiresAtUnix":N}.
int verb_sign_in(const Args& args) {
  auto p = parse_args(args, {"limit"});
  auto ctx = startup_context();
  if (!ctx) return fail_gallery(ctx.error());
  GalleryConnection& c = *(*ctx)->connection;
  auto pending = start_oauth_sign_in(c);
  if (!pending) return fail_gallery(pending.error());
  print_json({{"authorizationUrl", pending->authorization_url}, {"port", pending->port}});
  // Stdout is block buffered when it goes to a pipe. Without the flush, a script would not see the
  // URL until the wait ended, while the wait itself depends on someone opening that URL.
  std::fflush(stdout);
  std::chrono::milliseconds limit = kSignInTimeLimit;
  // The option is in seconds and may have a fraction: "1.5" becomes 1500 milliseconds. The cast
  // drops anything below a millisecond.
  if (auto l = p.option("limit")) limit = std::chrono::milliseconds(static_cast<int64_t>(std::stod(*l) * 1000));
  auto s = await_oauth_callback(c, *pending, limit);
  if (!s) return fail_gallery(s.error());
  // Prints the expiry alone, which keeps the session's tokens out of the output.
  return print_json({{"signedIn", true}, {"expiresAtUnix", s->expires_at_unix}});
}

// Each row ties the word typed after `gallery` to its function and help text. Verbs that check
// their positionals hold a second copy of the usage line, so change both together.
ZS_GALLERY_VERB("sign-in", verb_sign_in, "sign-in [--limit SECONDS]");
ZS_GALLERY_VERB("session", verb_session, "session load|save|status [--device]  (save: the session JSON on stdin)");
ZS_GALLERY_VERB("token", verb_token, "token [--device]");
ZS_GALLERY_VERB("refresh", verb_refresh, "refresh [--device] [--forced] [--rejected-file F]");
ZS_GALLERY_VERB("identity", verb_identity, "identity");
ZS_GALLERY_VERB("device-session", verb_device_session, "device-session [--locale L]");
ZS_GALLERY_VERB("sign-out", verb_sign_out, "sign-out");
ZS_GALLERY_VERB("call", verb_call, "call METHOD PATH [--body J] [--if-match V] [--key K] [--device]");
ZS_GALLERY_VERB("remember-password", verb_remember_password, "remember-password GALLERY_ID [--draft D] < PASSWORD");
ZS_GALLERY_VERB("save-mapping", verb_save_mapping, "save-mapping FOLDER GALLERY_ID TITLE [--share-url U]");

}  // namespace
}  // namespace zs::tool
