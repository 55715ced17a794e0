/*
 * Keeps the user and device OAuth sessions in files and hands out access tokens for service calls.
 * A token is taken from the stored user session, refreshed first when it is close to expiry; a
 * device session stands in only if no user session is stored and the caller allows it. Refreshing,
 * storing a user session and signing out run under SessionLocks, which joins the connection's
 * mutex with a lock file. These locks cannot be taken twice on one thread, so code that holds them
 * reads with load_stored_session and not with load_session, which may take them itself.
 */
#include "zs/gallery/session.hpp"

#include <fcntl.h>

#include <array>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "answer_json.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/sign_in.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kSignInRequired = "Sign in to Zelnor Dorazer to continue.";
constexpr std::string_view kSessionExpired = "Your Zelnor Dorazer session expired. Please sign in again.";
constexpr std::string_view kNoSessionToRefresh = "No saved session to refresh.";
constexpr std::string_view kSignOutWarning = "Signed out on this PC, but the remote session could not be revoked: ";

// The refresh lock, then "session.lock" (an OFD lock on its first byte);
// released in the opposite order. Never taken twice on one thread.
class SessionLocks {
 public:
  // The mutex is taken before the folder is looked at. A failure of the file lock is kept in
  // `error_` instead of thrown, and the mutex stays held until the object goes.
  explicit SessionLocks(GalleryConnection& c) : mutex_(c.refresh_lock) {
    if (c.folder.empty()) {
      error_ = GalleryError::from_io(io_error(IoErrorKind::not_found, "the gallery connection folder is unknown"));
      return;
    }
    auto f = lock_file_exclusive(c.folder / kSessionLockFileName);
    if (!f) error_ = GalleryError::from_io(f.error());
    else file_ = std::move(*f);
  }
  ~SessionLocks() {
    if (file_.fd() >= 0) {
      // Zero-initialised because OFD lock commands require l_pid to be 0. The explicit unlock
      // frees the byte even if another descriptor, such as one inherited by a child process, still
      // refers to the same open file.
      struct flock lk {};
      lk.l_type = F_UNLCK;
      lk.l_whence = SEEK_SET;
      lk.l_start = 0;
      lk.l_len = 1;
      (void)::fcntl(file_.fd(), F_OFD_SETLK, &lk);
    }
    file_ = FileHandle();  // closed before the mutex is released
  }
  SessionLocks(const SessionLocks&) = delete;
  SessionLocks& operator=(const SessionLocks&) = delete;
  const std::optional<GalleryError>& error() const { return error_; }

 private:
  // Declared first, so it is constructed first and destroyed last, after the file handle.
  std::lock_guard<std::mutex> mutex_;
  FileHandle file_;
  std::optional<GalleryError> error_;
};

// Accepts 1 to 4096 bytes from 0x21 to 0x7E, which rules out spaces, control characters and
// non-ASCII text. The casts make the comparison go by byte value whether or not char is signed.
bool is_token_text(const json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  if (s.empty() || s.size() > 4096) return false;
  for (char ch : s)
    if (static_cast<unsigned char>(ch) < 0x21 || static_cast<unsigned char>(ch) > 0x7E) return false;
  return true;
}

// Status 400 or 401 counts as the service refusing the grant itself. Other failures, such as a
// lost connection, say nothing about the token, so callers must not drop a session because of
// them.
bool rejected_grant(const GalleryError& e) {
  return e.kind == GalleryErrorKind::Api && (e.status == 400 || e.status == 401);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  if (!p.empty()) fs::remove(p, ec);
}

// A session file read outside the locks; a plain one is rewritten as an
// envelope under them, and only while it is still the same plain file.
std::optional<StoredSession> load_session(GalleryConnection& c, bool is_device) {
  fs::path path = session_file_path(c, is_device);
  bool plain = false;
  auto s = load_stored_session(path, &plain);
  // The usual case ends here without taking any lock.
  if (!s || !plain) return s;
  SessionLocks locks(c);
  // The rewrite can wait: without the locks the session is still returned and the file stays
  // plain.
  if (locks.error()) return s;
  bool still_plain = false;
  // Read again because another caller may have refreshed the session before the locks were
  // obtained. Writing the first copy would put its old tokens back.
  auto again = load_stored_session(path, &still_plain);
  if (again && still_plain) (void)save_stored_session(path, *again);
  return again ? again : s;
}

// The usual text forms of a UUID as lower-case hyphenated text.
std::optional<std::string> normalize_uuid(std::string_view t) {
  t = text::trim_unicode_space(t);
  auto hex = [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  };
  std::string digits;
  if (t.size() == 32) {
    digits = std::string(t);
  } else {
    // Removes the wrapping: braces make 36 + 2 = 38 characters, and the "urn:uuid:" prefix makes 9
    // + 36 = 45. Both leave the 36-character hyphenated form.
    if (t.size() == 38 && t.front() == '{' && t.back() == '}') t = t.substr(1, 36);
    else if (t.size() == 45 && text::ascii_lower(t.substr(0, 9)) == "urn:uuid:") t = t.substr(9);
    if (t.size() != 36) return std::nullopt;
    for (size_t i = 0; i < t.size(); ++i) {
      // Hyphens must stand at these four places and nowhere else, which leaves 36 - 4 = 32 digits.
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash != (t[i] == '-')) return std::nullopt;
      if (!dash) digits.push_back(t[i]);
    }
  }
  for (char ch : digits)
    if (!hex(ch)) return std::nullopt;
  std::string lower = text::ascii_lower(digits);
  return fmt::format("{}-{}-{}-{}-{}", lower.substr(0, 8), lower.substr(8, 4), lower.substr(12, 4), lower.substr(16, 4),
                     lower.substr(20));
}

// Matches the whole text apart from case: "DE" gives "de", but "de-AT" is not in the list and
// gives "en".
std::string device_locale(std::string_view locale) {
  std::string lower = text::ascii_lower(locale);
  for (std::string_view l : {"lt", "en", "de", "it", "pl", "es"})
    if (lower == l) return lower;
  return "en";
}

}  // namespace

// An unknown folder gives an empty path, which remove_quietly and sign_out_gallery test for.
fs::path session_file_path(const GalleryConnection& c, bool is_device) {
  if (c.folder.empty()) return {};
  return c.folder / (is_device ? kDeviceSessionFileName : kSessionFileName);
}

std::expected<StoredSession, GalleryError> parse_token_response(const json& answer, bool is_device) {
  auto fail = [](std::string text) { return std::unexpected(GalleryError::message(std::move(text))); };
  if (!answer.is_object() || !answer.contains("access_token") || !is_token_text(answer["access_token"]))
    return fail("Missing or invalid access_token in OAuth response");
  if (!answer.contains("refresh_token") || !is_token_text(answer["refresh_token"]))
    return fail("Missing or invalid refresh_token in OAuth response");
  // Used when the answer has no "expires_in". One that is present must be a readable integer from
  // 1 to 3600, or the whole answer is refused.
  int64_t expires_in = 600;
  if (auto it = answer.find("expires_in"); it != answer.end()) {
    auto given = answer::as_i64(*it);
    if (!given) return fail("Invalid expires_in in OAuth response");
    expires_in = *given;
    if (expires_in < 1 || expires_in > 3600)
      return fail(fmt::format("OAuth expires_in out of allowed 1..=3600 range ({})", expires_in));
  }
  std::string_view expected = is_device ? kDeviceScopeList : kAccountScopeList;
  // The expected list stands in when the answer's scope is missing, not text or blank.
  std::string scope(expected);
  if (auto it = answer.find("scope"); it != answer.end() && it->is_string()) {
    std::string_view given = text::trim_unicode_space(it->get_ref<const std::string&>());
    if (!given.empty()) {
      size_t i = 0;
      while (i < given.size()) {
        if (size_t n = text::white_space_length(given, i)) {
          i += n;
          continue;
        }
        size_t end = i;
        while (end < given.size() && text::white_space_length(given, end) == 0) ++end;
        std::string_view word = given.substr(i, end - i);
        bool known = false;
        std::string_view rest = expected;
        // Compares whole words against the space-separated expected list. With "a b" expected, "b"
        // first fails against "a"; the rest is then "b" with no space left, so substr takes it
        // whole and it matches. Fewer scopes than expected are accepted, an unlisted one is not.
        while (!rest.empty() && !known) {
          size_t sp = rest.find(' ');
          known = rest.substr(0, sp) == word;
          rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
        }
        if (!known) return fail(fmt::format("Unexpected OAuth scope returned: {}", word));
        i = end;
      }
      scope = std::string(given);
    }
  }
  // The clock is read once, so the two stored times differ by exactly `expires_in`.
  int64_t now = unix_now();
  StoredSession s;
  s.access_token = answer["access_token"].get<std::string>();
  s.refresh_token = answer["refresh_token"].get<std::string>();
  s.scope = std::move(scope);
  s.expires_at_unix = now + expires_in;
  s.updated_at_unix = now;
  s.is_device = is_device;
  return s;
}

std::expected<AccessToken, GalleryError> gallery_access_token(GalleryConnection& c, bool allow_device) {
  auto s = load_session(c, false);
  if (!s) {
    // Callers that do not allow a device session get a request to sign in, and no device session
    // is created for them.
    if (!allow_device) return std::unexpected(GalleryError::auth_required(std::string(kSignInRequired)));
    auto d = ensure_device_session(c, "en");
    if (!d) return std::unexpected(d.error());
    return AccessToken{d->access_token, true};
  }
  // The margin keeps a token that is about to run out from being handed out.
  if (s->expires_at_unix > unix_now() + kTokenExpiryMargin) return AccessToken{s->access_token, false};
  auto r = refresh_gallery_session(c, false, false, std::nullopt);
  if (r) return AccessToken{r->access_token, false};
  // The refresh itself removed the rejected session, under its locks.
  if (rejected_grant(r.error())) return std::unexpected(GalleryError::auth_required(std::string(kSessionExpired)));
  // Any other failure is passed on as it is, so the caller can tell a connection problem from an
  // expired session.
  return std::unexpected(r.error());
}

std::expected<StoredSession, GalleryError> refresh_gallery_session(GalleryConnection& c, bool is_device, bool forced,
                                                                   const std::optional<std::string>& rejected_token) {
  // Held through the request and the save. A second caller waits here, then reads the new session
  // from the file and normally returns it without a request of its own.
  SessionLocks locks(c);
  if (locks.error()) return std::unexpected(*locks.error());
  fs::path path = session_file_path(c, is_device);
  bool plain = false;
  auto s = load_stored_session(path, &plain);
  if (!s) return std::unexpected(GalleryError::auth_required(std::string(kNoSessionToRefresh)));

  // A stored request id means that an earlier refresh was begun and its result not saved. The
  // expiry test is then skipped and the request repeated with the same id.
  if (!s->refresh_request_id) {
    int64_t margin = kTokenExpiryMargin;
    bool at_once = false;
    if (forced) {
      // `forced` comes with the token the service refused. If the file still holds that token, or
      // none was named, the refresh goes ahead whatever the expiry says; if it holds a different
      // one, just the remaining time decides.
      if (!rejected_token || s->access_token == *rejected_token) at_once = true;
      else margin = kReplacedTokenExpiryMargin;  // another caller has refreshed already
    }
    if (!at_once && s->expires_at_unix > unix_now() + margin) {
      // The locks are already held, so a plain file can be rewritten on the way out.
      if (plain) (void)save_stored_session(path, *s);
      return *s;
    }
    s->refresh_request_id = "zs_" + random_uuid_v4_simple();
  }
  // The key is stored before anything is sent: an interrupted refresh is repeated with it.
  if (auto saved = save_stored_session(path, *s); !saved) return std::unexpected(saved.error());

  json body = {{"client_id", std::string(kGalleryClientId)},
               {"grant_type", "refresh_token"},
               {"refresh_token", s->refresh_token}};
  auto r = send_gallery_request(*c.client, "POST", "/oauth/token", std::nullopt, body, std::nullopt,
                                s->refresh_request_id);
  if (!r) {
    // A refused device session keeps its file: ensure_device_session goes on to request a new one
    // and overwrites it.
    if (rejected_grant(r.error()) && !is_device) {
      // Only the session whose refresh token was refused goes.
      bool ignored = false;
      auto now_stored = load_stored_session(path, &ignored);
      if (now_stored && now_stored->refresh_token == s->refresh_token) remove_quietly(path);
    }
    return std::unexpected(r.error());
  }
  auto fresh = parse_token_response(r->body, is_device);
  // On an unusable answer the old session remains on disk with its request id, so the next attempt
  // repeats this request.
  if (!fresh) return std::unexpected(fresh.error());
  // The parsed session has no request id, so saving it also ends the pending refresh.
  if (auto saved = save_stored_session(path, *fresh); !saved) return std::unexpected(saved.error());
  return *fresh;
}

std::expected<DeviceIdentity, GalleryError> load_or_create_device_identity(GalleryConnection& c) {
  fs::path path = c.folder.empty() ? fs::path() : c.folder / kDeviceIdentityFileName;
  // Both the id and the secret must be present, and the id must read as a UUID; otherwise a new
  // identity replaces the stored one.
  if (auto stored = load_device_identity(path); stored && !stored->device_id.empty() && !stored->device_secret.empty()) {
    if (auto id = normalize_uuid(stored->device_id)) {
      // An id stored in another form, such as with braces or capitals, is rewritten so that file
      // and requests use the same text.
      if (*id != stored->device_id) {
        stored->device_id = *id;
        if (auto saved = save_device_identity(path, *stored); !saved) return std::unexpected(saved.error());
      }
      return *stored;
    }
  }
  DeviceIdentity fresh{random_uuid_v4(), random_base64url(32), unix_now()};
  // Saved before it is returned, so no identity reaches the service that could not be found again
  // on the next start.
  if (auto saved = save_device_identity(path, fresh); !saved) return std::unexpected(saved.error());
  return fresh;
}

// Tries the cheapest way first: the stored session, then a refresh, then a new session from the
// device identity. Must not be called with SessionLocks held, as the first two steps may take
// them.
std::expected<StoredSession, GalleryError> ensure_device_session(GalleryConnection& c, std::string_view locale) {
  auto s = load_session(c, true);
  if (s && s->expires_at_unix > unix_now() + kTokenExpiryMargin) return *s;
  if (s) {
    // A failed refresh is not reported; the device identity is enough to ask for a new session.
    if (auto r = refresh_gallery_session(c, true, false, std::nullopt)) return *r;
  }
  auto id = load_or_create_device_identity(c);
  if (!id) return std::unexpected(id.error());
  json body = {{"client_id", std::string(kGalleryClientId)},
               {"device_id", id->device_id},
               {"device_secret", id->device_secret},
               {"locale", device_locale(locale)}};
  auto r = send_gallery_request(*c.client, "POST", "/device-sessions", std::nullopt, body, std::nullopt, std::nullopt);
  if (!r) return std::unexpected(r.error());
  auto fresh = parse_token_response(r->body, true);
  if (!fresh) return std::unexpected(fresh.error());
  if (auto saved = save_stored_session(session_file_path(c, true), *fresh); !saved)
    return std::unexpected(saved.error());
  return *fresh;
}

// Ties the device's galleries to the user whose access token is given. A missing identity ends the
// call, as no new one is made here, and the outcome of the request is ignored.
void claim_device_galleries(GalleryConnection& c, const std::string& access_token) {
  if (c.folder.empty()) return;
  auto id = load_device_identity(c.folder / kDeviceIdentityFileName);
  if (!id) return;
  json body = {{"client_id", std::string(kGalleryClientId)},
               {"device_id", id->device_id},
               {"device_secret", id->device_secret}};
  (void)send_gallery_request(*c.client, "POST", "/me/claim-device-galleries", access_token, body, std::nullopt,
                             std::nullopt);
}

std::expected<void, GalleryError> store_user_session(GalleryConnection& c, const StoredSession& s) {
  // Keeps a new sign-in from crossing a refresh in flight, which could otherwise save its own
  // result over it.
  SessionLocks locks(c);
  if (locks.error()) return std::unexpected(*locks.error());
  return save_stored_session(session_file_path(c, false), s);
}

std::optional<std::string> sign_out_gallery(GalleryConnection& c) {
  fs::path path = session_file_path(c, false);
  if (path.empty()) return std::nullopt;
  // Under the locks: a refresh in flight finishes first, and its new token is the one revoked.
  SessionLocks locks(c);
  bool ignored = false;
  std::optional<std::string> warning;
  if (auto s = load_stored_session(path, &ignored)) {
    json body = {{"client_id", std::string(kGalleryClientId)}, {"token", s->refresh_token}};
    auto r = send_gallery_request(*c.client, "POST", "/oauth/revoke", std::nullopt, body, std::nullopt, std::nullopt);
    // A refused token needs no warning, as the service does not accept it any more. Other failures
    // are reported, since the remote session may still be live.
    if (!r && !rejected_grant(r.error())) warning = std::string(kSignOutWarning) + r.error().to_string();
  }
  // Runs whether or not the revocation succeeded, so a lost connection does not keep the user
  // signed in on this PC.
  remove_quietly(path);
  return warning;
}

// Both tell that a session can be loaded, not that its token is still valid. They go through
// load_session, so they may rewrite a plain file and must not be called with the locks held.
bool has_user_session(GalleryConnection& c) { return load_session(c, false).has_value(); }
bool has_device_session(GalleryConnection& c) { return load_session(c, true).has_value(); }

}  // namespace zs
