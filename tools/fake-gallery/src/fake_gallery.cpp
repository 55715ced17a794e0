/*
 * Runs a scripted HTTP/1.1 server on loopback, with an optional TLS listener beside it. An accept
 * thread per listener starts one thread per connection, which reads a request, logs it and answers
 * from the rules or, failing those, the built-in routes. Connections and public methods share one
 * State, whose non-recursive mutex guards its tokens, galleries, objects and sessions. A gallery
 * moves from draft through registration, part uploads and processing polls to publication, each
 * step relying on what earlier ones stored. Shutdown sets a flag, joins the accept threads, then
 * the connection threads.
 */
#include "zs/fake_gallery/fake_gallery.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "zs/gallery/origin.hpp"

namespace zs::fake {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// Bounds what read_line gathers while it looks for a line end. The check comes before a read of up
// to 64 KiB, so the buffer may pass this by one such read.
constexpr size_t kMaxHead = 64 * 1024;
// 512 MiB. It limits bodies held in memory; a part PUT whose bytes are digested and dropped may be
// larger.
constexpr size_t kMaxBody = 512ull << 20;
// Bodies up to this size are logged as text when they are UTF-8, and part PUT bodies up to it are
// kept even when no session wants them.
constexpr size_t kLoggedBodyLimit = 64 * 1024;

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast keeps bytes from 0x80 up nonnegative, as tolower's behaviour is undefined for other
  // negative values than EOF.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string hex(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += fmt::format("{:02x}", p[i]);
  return out;
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  // len receives the digest's true size: 32 bytes for SHA-256, so 64 hex digits, and 16 for MD5,
  // so 32 digits.
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return hex(out, len);
}

std::string base64(const unsigned char* p, size_t n, bool url) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL.
  // For 16 bytes that is 4 * (18 / 3) = 24 characters and one more; the resize drops the NUL
  // again.
  std::string b64(4 * ((n + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), p, static_cast<int>(n));
  b64.resize(static_cast<size_t>(len));
  // The URL alphabet has - and _ for + and /, and the padding goes as well. A PKCE challenge is
  // compared in this form, Content-MD5 in the plain one.
  if (url) {
    for (char& c : b64) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
  }
  return b64;
}

std::string digest_b64(const EVP_MD* md, std::string_view data, bool url) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  return base64(out, len, url);
}

// One digest fed piece by piece.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, md, nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  // The object owns its OpenSSL context, so a copy would free the same context twice.
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  void update(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  // Returns the raw digest bytes, not hex, so that one result can be written both as hex and as
  // base64. It ends the context: no update and no second finish may follow.
  std::string finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    return std::string(reinterpret_cast<const char*>(out), len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string hex(std::string_view raw) { return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()); }

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(bytes));
  return hex(b.data(), bytes);
}

// The lead byte's top bits give the length of a sequence, and the bytes after it must start with
// the bits 10. For C3 A9, C3 >> 5 is 6, so two bytes are expected, and A9 >> 6 is 2, so it passes.
// A stray continuation byte gets length 0 and fails, as does a sequence cut off by the end.
bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

std::string percent_decode(std::string_view s, bool plus_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Testing both digits first keeps std::stoi from throwing. A percent sign without two hex
    // digits behind it stays as it is: "%41" becomes "A", "%4" remains "%4".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += plus_space && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

// Splits at & and decodes both sides, keeping order and repeated names. Empty pieces are dropped
// and a name without = gets an empty value: "a=1&&b" gives (a, 1) and (b, "").
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start <= q.size()) {
    size_t amp = q.find('&', start);
    if (amp == std::string_view::npos) amp = q.size();
    std::string_view pair = q.substr(start, amp - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      out.emplace_back(percent_decode(pair.substr(0, eq), true),
                       eq == std::string_view::npos ? std::string() : percent_decode(pair.substr(eq + 1), true));
    }
    start = amp + 1;
  }
  return out;
}

// The form-encoded counterpart of percent_decode with plus_space set: a space becomes + and other
// bytes outside the listed set become upper-case escapes, so "a b/c" gives "a+b%2Fc".
std::string form_encode(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

struct Request {
  // target is the request line's middle word, path what stands before its ?. Neither is
  // percent-decoded, so routes and rule globs compare the text as sent.
  std::string method, target, path;
  std::optional<std::string> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool tls = false;
  std::optional<std::string> sni;
  // A storage part PUT's body, digested as it was read; its bytes are in `body`
  // only when they are stored or small enough to log.
  struct BodyDigests {
    uint64_t size = 0;
    std::string sha256_hex, md5_hex, md5_b64;
  };
  std::optional<BodyDigests> part_body;
  // The size as received, which differs from body.size() when a part's bytes were digested and
  // dropped. store_part compares the two to learn whether it has the bytes.
  uint64_t body_size() const { return part_body ? part_body->size : body.size(); }

  // Names compare without regard to case, values come back as sent, and the first of several equal
  // names wins.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (lower(n) == lower(name)) return v;
    return std::nullopt;
  }
  // Returns the first match, decoded. An empty string means the name is there without a value;
  // none means it is absent.
  std::optional<std::string> query_value(std::string_view name) const {
    if (!query) return std::nullopt;
    for (auto& [k, v] : form_pairs(*query))
      if (k == name) return v;
    return std::nullopt;
  }
};

// What serve is to send and how. The delay and the wait for a file come first, then
// close_before_head, then raw; status, headers and body count when neither of those two is set.
struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> raw;       // written as it is, then the connection closes
  bool close_before_head = false;
  std::optional<size_t> close_after_body_bytes;
  uint64_t delay_ms = 0;
  std::string hold_file;    // answered once this file exists (or the fake stops)
  bool store_part = false;  // a ruled storage PUT still stores its part
};

Answer json_answer(int status, const json& body) {
  Answer a;
  a.status = status;
  a.headers.emplace_back("Content-Type", "application/json");
  a.body = body.dump();
  return a;
}

// The error form of the API routes, an object with code and message. oauth_token builds its own
// flat "error" and "error_description" strings instead.
Answer error_answer(int status, std::string_view code, std::string_view message) {
  return json_answer(status, {{"error", {{"code", code}, {"message", message}}}});
}

// One connection: a socket, and its TLS session when the listener is the HTTPS one.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;
  // Bytes received and not yet used. One read may bring a head together with the start of its
  // body, or the next request, so readers must take from here before the socket.
  std::string buffered;
  // Returns the bytes read, or -1 both when the peer has closed and on an error, since callers
  // give up in either case. The size is capped for TLS because SSL_read takes an int.
  ssize_t read_some(char* p, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, p, static_cast<int>(std::min<size_t>(n, 1 << 30)));
      return r > 0 ? r : -1;
    }
    ssize_t r;
    do r = ::recv(fd, p, n, 0);
    while (r < 0 && errno == EINTR);
    return r > 0 ? r : -1;
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t w;
      if (ssl) {
        int r = SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        w = r > 0 ? r : -1;
      } else {
        // send may take only part of the data, hence the outer loop. MSG_NOSIGNAL turns a hang-up
        // into an error here; the TLS branch has no such flag and depends on SIGPIPE being ignored
        // for the process.
        do w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        while (w < 0 && errno == EINTR);
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }
  bool fill() {
    char buf[65536];
    ssize_t r = read_some(buf, sizeof buf);
    if (r <= 0) return false;
    buffered.append(buf, static_cast<size_t>(r));
    return true;
  }
  // Returns a line without its CRLF and leaves what follows in the buffer. An empty string is a
  // blank line, which ends a head; none means the connection ended or too much came without a line
  // end.
  std::optional<std::string> read_line() {
    for (;;) {
      size_t nl = buffered.find("\r\n");
      if (nl != std::string::npos) {
        std::string line = buffered.substr(0, nl);
        buffered.erase(0, nl + 2);
        return line;
      }
      if (buffered.size() > kMaxHead || !fill()) return std::nullopt;
    }
  }
  // Appends exactly n bytes to out, after what it already holds. When the connection ends first,
  // out is unchanged and the bytes that did come stay in buffered.
  bool read_exact(std::string& out, size_t n) {
    while (buffered.size() < n)
      if (!fill()) return false;
    out.append(buffered, 0, n);
    buffered.erase(0, n);
    return true;
  }
};

// A scripted answer as given in JSON. A rule whose remaining count reaches 0 stays in the list but
// matches nothing more.
struct Rule {
  json spec;
  int64_t remaining = -1;  // -1: no limit
};

// '*' stands for any run of characters ("/storage/*/3", "/api/*").
bool glob_match(std::string_view pattern, std::string_view text) {
  size_t star = pattern.find('*');
  if (star == std::string_view::npos) return pattern == text;
  if (!text.starts_with(pattern.substr(0, star))) return false;
  std::string_view rest = pattern.substr(star + 1);
  for (size_t i = star; i <= text.size(); ++i)
    if (glob_match(rest, text.substr(i))) return true;
  return false;
}

}  // namespace

// The state shared by the accept threads, the connection threads and the public object. Sockets,
// ports and the TLS context are set by start before the threads run; the tables under the mutex
// change while serving.
struct FakeGallery::State {
  int listen_fd = -1, tls_fd = -1;
  uint16_t port = 0, tls_port = 0;
  SSL_CTX* ctx = nullptr;
  // Atomic because the accept loops, the paced reads and the holds poll it without the mutex.
  std::atomic<bool> stopping{false};
  std::thread accept_thread, tls_accept_thread;

  // Not recursive: a method that locks it must not be called by one that holds it.
  mutable std::mutex lock;  // everything below
  std::vector<Rule> rules;
  std::vector<ordered_json> log;
  FILE* log_file = nullptr;
  uint64_t seq = 0;
  std::map<std::string, int64_t> tokens;           // access token -> expiry (secs)
  // The access token is remembered so that refreshing or revoking can withdraw it together with
  // its refresh token.
  std::map<std::string, std::string> refresh_tokens;  // refresh token -> access token
  // What the authorization request sent, kept until the token request has to prove it knows the
  // same redirect URI and the verifier behind the challenge.
  struct Pending {
    std::string challenge, redirect_uri;
  };
  std::map<std::string, Pending> codes;
  std::map<std::string, std::string> idempotent_answers;  // Idempotency-Key -> token answer
  json capabilities = {{"upload_hosts", {"127.0.0.1"}}};
  // Sockets of connections still being served. The destructor shuts these down to wake threads
  // blocked in a read.
  std::set<int> open_fds;
  // Joined by the destructor; a finished connection's thread stays here until then.
  std::vector<std::thread> conn_threads;

  // Storage objects and their multipart sessions.
  struct StoredPart {
    std::string bytes;
    std::string sha256;
  };
  // A file the client has to upload. It is "pending" while parts arrive through a session and
  // "complete" once they are assembled, even when the checks refused the content: that shows in
  // rejection.
  struct StoredObject {
    uint64_t byte_size = 0;
    uint64_t part_size = 0;  // 0: the capabilities' part size, else 8 MiB
    std::optional<uint64_t> part_count;  // answered as given instead of the derived count
    std::string status = "pending";      // "complete" once assembled
    std::string sha256;                  // of the assembled bytes, taken when first asked for
    std::string upload_id;               // the open session, if any
    std::map<uint64_t, StoredPart> parts;  // the assembled parts, once complete
    bool assembled = false;
    // Registered by a gallery: the digest the assembled bytes must have, and
    // the archive (client archive id) or asset whose object it is.
    std::optional<std::string> expected_sha256;
    std::string gallery_id, archive, asset;
    std::string rejection;  // why the service's checks refused it, once assembled
  };
  // One multipart upload of an object, found by its upload id. The parts map is sorted by number,
  // so walking it yields the bytes in file order whatever order the parts came in.
  struct UploadSession {
    std::string object_id;
    uint64_t part_size = 0, part_count = 0;
    std::map<uint64_t, StoredPart> parts;  // confirmed parts
  };
  std::map<std::string, StoredObject> objects;
  std::map<std::string, UploadSession> sessions;

  // Galleries with their assets and archives. Every change bumps the
  // version, which the ETag names; changes need the current one as If-Match.
  struct GalleryAsset {
    std::string client_id;
    json original, preview;      // as registered
    std::string preview_object;  // previews sent one by one
    // Set for photos added to a published gallery until the append is completed or cancelled;
    // meanwhile the gallery list, the published digests and offers leave them out.
    bool appended = false;       // by an append not yet completed
  };
  struct GalleryArchive {
    std::string kind;  // "previews" or "originals"
    std::string object_id;
    json entries;
  };
  struct GalleryRecord {
    std::string id, client_draft_id, status = "draft";
    uint64_t version = 1;
    json settings = json::object();
    json access_policy = {{"mode", "link"}};
    std::string share_url, expires_at;
    std::map<std::string, std::string> by_client;  // client asset id -> asset id
    std::map<std::string, GalleryAsset> assets;    // by asset id
    std::vector<std::string> order;                // asset ids as registered
    std::map<std::string, GalleryArchive> archives;  // by client archive id
    // The archive of each kind that processing waits for. Registering another one replaces the
    // entry here, while the earlier archive stays in archives.
    std::map<std::string, std::string> current;      // kind -> client archive id
    uint64_t polls = 0;  // processing polls since everything was stored
    std::string published_at;
    json offers = json::array();       // curated offers, as sent, with their id and URL
    json invitations = json::array();  // invitation bodies, as sent
    // "gallery_" has 8 characters, so this takes the first 8 of the random digits. Version 3 of
    // gallery_0123456789abcdef... gives "01234567-3", quotes included.
    std::string etag() const { return fmt::format("\"{}-{}\"", id.substr(8, 8), version); }
  };
  std::map<std::string, GalleryRecord> galleries;
  std::vector<std::string> gallery_order;  // ids as created, oldest first
  // The profile GET /me answers; the scenario's "account" is merged over it.
  json account = {{"id", "user_fake"}, {"display_name", "Fake Photographer"}, {"email", "fake@example.com"}};
  uint64_t processing_polls = 1;  // polls answered "pending" once all is stored, then ready
  std::string web_host;           // of share URLs
  // Order drafts: photos registered by SHA-256, their bytes received so far.
  struct OrderPhoto {
    std::string sha256;
    uint64_t byte_size = 0;
    std::string bytes;
    bool complete = false;
  };
  struct OrderDraft {
    std::map<std::string, OrderPhoto> photos;  // upload id -> photo
  };
  std::map<std::string, OrderDraft> order_drafts;
  uint64_t order_chunk_size = 262144;  // the drafts' chunk_size_bytes
  json part_log = json::array();  // {"uploadId","part","bytes","alreadyConfirmed"}
  // The peak counts part PUTs that are between a fully read body and their answer, so a hold makes
  // parallel senders visible.
  int puts_in_flight = 0, max_puts_in_flight = 0;
  uint64_t stalled_puts = 0;  // part PUTs whose body was never read
  int64_t sign_expiry_secs = 3600;  // presigned URLs expire this long after signing
  bool storage_tls = false;         // presigned URLs point at the TLS listener
  std::string storage_host;         // set: presigned URLs are https://HOST/zelnor-gallery-prod/g/...
  // This and the two settings below are written by start before its threads run and not changed
  // later, so serve and read_part_body read them without the mutex.
  bool stall_part_puts = false;      // part PUTs: the body is never read
  uint64_t part_read_rate = 0;       // part PUTs: body bytes read per second (0: at once)
  uint64_t part_hold_ms = 0;         // part PUTs: answered this long after the body, so senders overlap

  // Runs when the last shared pointer goes, after ~FakeGallery has joined the threads that use the
  // log and the TLS context.
  ~State() {
    if (log_file) std::fclose(log_file);
    if (ctx) SSL_CTX_free(ctx);
  }

  void log_request(const Request& r) {
    ordered_json e;
    std::lock_guard g(lock);
    e["seq"] = ++seq;
    e["method"] = r.method;
    e["path"] = r.path;
    e["query"] = r.query ? ordered_json(*r.query) : ordered_json(nullptr);
    ordered_json h = ordered_json::array();
    for (const auto& [n, v] : r.headers) h.push_back({n, v});
    e["headers"] = h;
    // A large part whose bytes were dropped has an empty body here, but its body_size is over the
    // limit, so it is logged as null and not as an empty text. The size and digest below are
    // recorded in either case.
    bool text = r.body_size() <= kLoggedBodyLimit && valid_utf8(r.body);
    e["body"] = text ? ordered_json(r.body) : ordered_json(nullptr);
    e["bodySize"] = r.body_size();
    e["bodySha256"] = r.part_body ? r.part_body->sha256_hex : digest_hex(EVP_sha256(), r.body);
    e["tls"] = r.tls;
    e["sni"] = r.sni ? ordered_json(*r.sni) : ordered_json(nullptr);
    if (log_file) {
      // Header or path bytes that are not UTF-8 would make dump throw; the replace handler writes
      // a substitute character instead.
      std::string line = e.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      std::fwrite(line.data(), 1, line.size(), log_file);
      // Flushed for each request, so a test can read the file while the server runs.
      std::fflush(log_file);
    }
    log.push_back(std::move(e));
  }

  // Rules go to the end of the list, and the first match wins, so a rule added later cannot
  // override an earlier one that still has uses left. A value that is neither an array nor an
  // object adds nothing.
  void add_rules(const json& spec) {
    std::lock_guard g(lock);
    auto add = [&](const json& r) {
      // Without "times" the count is -1, which is never decremented and so has no limit.
      Rule rule{r, r.contains("times") ? r["times"].get<int64_t>() : -1};
      rules.push_back(std::move(rule));
    };
    if (spec.is_array())
      for (const auto& r : spec) add(r);
    else if (spec.is_object())
      add(spec);
  }

  // Called with the lock held: whether a rule with uses left takes the request
  // (its body is not looked at).
  bool rule_matches(const Rule& rule, const Request& r) const {
    // A condition the rule does not name matches anything, so a rule without conditions takes
    // every request. Header values and the query are compared as exact text, the query undecoded,
    // and an absent header fails the match.
    const json& s = rule.spec;
    if (rule.remaining == 0) return false;
    if (s.contains("method") && s["method"].get<std::string>() != r.method) return false;
    if (s.contains("path") && !glob_match(s["path"].get<std::string>(), r.path)) return false;
    if (s.contains("tls") && s["tls"].get<bool>() != r.tls) return false;
    bool ok = true;
    if (s.contains("requestHeaders"))
      for (auto& [name, value] : s["requestHeaders"].items()) ok = ok && r.header(name) == value.get<std::string>();
    if (s.contains("query")) ok = ok && r.query == s["query"].get<std::string>();
    // The kind comes from the sessions and galleries, which is why the caller must hold the mutex.
    if (s.contains("object")) ok = ok && is_part_put(r) && part_object_kind(r) == s["object"].get<std::string>();
    return ok;
  }

  // A rule "close": {"afterRequestBytes": N} that takes the request: the
  // connection is closed once N bytes of its body are read, before any answer.
  std::optional<size_t> request_cut(const Request& r) {
    std::lock_guard g(lock);
    // The first matching rule decides. If it asks for no cut, the search stops without spending
    // one of its uses, because from_rules will find the same rule again after the body is read.
    for (auto& rule : rules) {
      if (!rule_matches(rule, r)) continue;
      const json& c = rule.spec.contains("close") ? rule.spec["close"] : json();
      if (!c.is_object() || !c.contains("afterRequestBytes")) return std::nullopt;
      if (rule.remaining > 0) --rule.remaining;
      return c["afterRequestBytes"].get<size_t>();
    }
    return std::nullopt;
  }

  std::optional<Answer> from_rules(const Request& r) {
    std::lock_guard g(lock);
    // The first match builds the whole answer and spends one use; later rules are not looked at.
    for (auto& rule : rules) {
      const json& s = rule.spec;
      if (!rule_matches(rule, r)) continue;
      if (rule.remaining > 0) --rule.remaining;
      Answer a;
      a.status = s.value("status", 200);
      a.delay_ms = s.value("delayMs", 0);
      a.hold_file = s.value("holdUntil", std::string());
      a.store_part = s.value("storePart", false);
      if (s.contains("headers")) {
        const json& h = s["headers"];
        // An array of pairs keeps its order and may repeat a name, such as two Set-Cookie headers.
        // A JSON object can do neither.
        if (h.is_array())
          for (const auto& p : h) a.headers.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
        else
          for (auto& [n, v] : h.items()) a.headers.emplace_back(n, v.get<std::string>());
      }
      if (s.contains("body")) a.body = s["body"].is_string() ? s["body"].get<std::string>() : s["body"].dump();
      // Lets a short rule describe a large body: [["ab", 3], ["c", 1]] appends "abababc" to
      // whatever "body" gave.
      if (s.contains("bodyRepeat"))
        for (const auto& part : s["bodyRepeat"]) {
          std::string unit = part[0].get<std::string>();
          size_t count = part[1].get<size_t>();
          a.body.reserve(a.body.size() + unit.size() * count);
          for (size_t i = 0; i < count; ++i) a.body += unit;
        }
      if (s.contains("raw")) a.raw = s["raw"].get<std::string>();
      if (s.contains("close")) {
        const json& c = s["close"];
        if (c.is_string() && c == "before_head") a.close_before_head = true;
        else if (c.is_object() && c.contains("afterBodyBytes")) a.close_after_body_bytes = c["afterBodyBytes"].get<size_t>();
      }
      return a;
    }
    return std::nullopt;
  }

  // Called with the lock held: what the session of a part PUT uploads, "previews"
  // or "originals" for an archive, "preview" for a single preview; else empty.
  std::string part_object_kind(const Request& r) const {
    auto seg = segments(r.path);  // .../UPLOAD_ID/PART
    if (seg.size() < 3) return {};
    // Goes from the upload id to the session, its object and then the gallery's archive, whose
    // kind is the answer. A missing link anywhere gives an empty string, which no "object" rule
    // for a real kind matches.
    auto u = sessions.find(seg[seg.size() - 2]);
    if (u == sessions.end()) return {};
    auto o = objects.find(u->second.object_id);
    if (o == objects.end()) return {};
    if (!o->second.asset.empty()) return "preview";
    auto g = galleries.find(o->second.gallery_id);
    if (o->second.archive.empty() || g == galleries.end()) return {};
    auto a = g->second.archives.find(o->second.archive);
    return a == g->second.archives.end() ? std::string() : a->second.kind;
  }

  // Whether the bearer token is a device session's (made by POST /device-sessions).
  static bool device_bearer(const Request& r) { return r.header("Authorization").value_or("").starts_with("Bearer dt_"); }

  // None means the token is accepted; otherwise the result is the 401 to send. It takes the mutex
  // itself, so callers must not hold it.
  std::optional<Answer> check_bearer(const Request& r) {
    auto auth = r.header("Authorization");
    if (!auth || !auth->starts_with("Bearer ")) return error_answer(401, "unauthorized", "missing bearer token");
    std::lock_guard g(lock);
    auto it = tokens.find(auth->substr(7));
    if (it == tokens.end()) return error_answer(401, "unauthorized", "unknown bearer token");
    // A token whose expiry is the current second already counts as expired.
    if (it->second <= std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count())
      return error_answer(401, "token_expired", "bearer token expired");
    return std::nullopt;
  }

  // Changes the token maps without locking, so the caller must hold the mutex.
  json issue_tokens() {
    std::string access = "at_" + random_hex(16), refresh = "rt_" + random_hex(16);
    int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
    tokens[access] = now + 3600;
    refresh_tokens[refresh] = access;
    return {{"access_token", access}, {"refresh_token", refresh}, {"token_type", "Bearer"}, {"expires_in", 3600}};
  }

  Answer oauth_token(const Request& r) {
    json b = json::parse(r.body, nullptr, false);
    if (!b.is_object()) return json_answer(400, {{"error", "invalid_request"}, {"error_description", "body is not JSON"}});
    // A missing field and one that is not a string both read as empty, which then fails the
    // comparison or lookup it is used in.
    auto str = [&](const char* k) { return b.contains(k) && b[k].is_string() ? b[k].get<std::string>() : std::string(); };
    if (str("client_id") != "quillmar-desktop")
      return json_answer(401, {{"error", "invalid_client"}, {"error_description", "unknown client"}});
    auto key = r.header("Idempotency-Key");
    std::lock_guard g(lock);
    if (key) {
      // A retry with the same key gets the tokens of the first success. Without this, a client
      // that lost the answer would find its code or refresh token already spent. Only successes
      // are stored, so a failed request can be repeated with its key.
      auto it = idempotent_answers.find(*key);
      if (it != idempotent_answers.end()) return json_answer(200, json::parse(it->second));
    }
    json answer;
    std::string grant = str("grant_type");
    if (grant == "authorization_code") {
      auto it = codes.find(str("code"));
      if (it == codes.end()) return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "unknown code"}});
      Pending p = it->second;
      // A code works once. It is taken out before the checks, so a wrong redirect URI or verifier
      // uses it up too.
      codes.erase(it);
      if (p.redirect_uri != str("redirect_uri"))
        return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "redirect_uri mismatch"}});
      // S256: the base64url form of the verifier's SHA-256 must equal the challenge sent to
      // /oauth/authorize.
      if (digest_b64(EVP_sha256(), str("code_verifier"), true) != p.challenge)
        return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "PKCE verification failed"}});
      answer = issue_tokens();
    } else if (grant == "refresh_token") {
      auto it = refresh_tokens.find(str("refresh_token"));
      if (it == refresh_tokens.end())
        return json_answer(400, {{"error", "invalid_grant"}, {"error_description", "unknown refresh token"}});
      tokens.erase(it->second);  // rotation: the old pair stops working
      refresh_tokens.erase(it);
      answer = issue_tokens();
    } else {
      return json_answer(400, {{"error", "unsupported_grant_type"}, {"error_description", grant}});
    }
    if (key) idempotent_answers[*key] = answer.dump();
    return json_answer(200, answer);
  }

  void add_objects(const json& spec) {
    std::lock_guard g(lock);
    for (auto& [id, v] : spec.items()) {
      StoredObject o;
      o.byte_size = v.value("byteSize", uint64_t{0});
      o.part_size = v.value("partSizeBytes", uint64_t{0});
      if (v.contains("partCount")) o.part_count = v["partCount"].get<uint64_t>();
      o.status = v.value("status", std::string("pending"));
      // An object already known under this id is replaced whole, with any parts it had assembled.
      objects[id] = o;
    }
  }

  // Empty segments are dropped, so doubled and trailing slashes do not matter: "/uploads//u1/"
  // gives "uploads" and "u1".
  static std::vector<std::string> segments(std::string_view path) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < path.size()) {
      size_t slash = path.find('/', start);
      if (slash == std::string_view::npos) slash = path.size();
      if (slash > start) out.emplace_back(path.substr(start, slash - start));
      start = slash + 1;
    }
    return out;
  }

  // Called with the lock held.
  json confirmed_parts(const UploadSession& u) const {
    json list = json::array();
    for (const auto& [n, part] : u.parts)
      list.push_back({{"part_number", n}, {"byte_size", part.bytes.size()}, {"sha256", part.sha256}});
    return list;
  }

  // Both forms end in upload id and part number, the two segments by which session_part,
  // store_part and part_object_kind find the session again.
  std::string part_url(const std::string& upload_id, uint64_t n) const {
    if (!storage_host.empty()) return fmt::format("https://{}/zelnor-gallery-prod/g/{}/{}", storage_host, upload_id, n);
    return fmt::format("{}/storage/{}/{}", storage_origin(), upload_id, n);
  }

  static bool is_part_put(const Request& r) {
    return r.method == "PUT" && (r.path.starts_with("/storage/") || r.path.starts_with("/zelnor-gallery-prod/g/"));
  }

  std::string storage_origin() const {
    // Without a TLS listener the setting has no effect and URLs name the plain one.
    return storage_tls && tls_fd >= 0 ? fmt::format("https://127.0.0.1:{}", tls_port)
                                      : fmt::format("http://127.0.0.1:{}", port);
  }

  // Whether a part PUT's path names a part of an open session (whose bytes are kept).
  bool session_part(const Request& r) const {
    auto seg = segments(r.path);  // .../UPLOAD_ID/PART
    if (seg.size() < 3) return false;
    std::lock_guard g(lock);
    return sessions.contains(seg[seg.size() - 2]);
  }

  // Takes the body of `r` into its session's part.
  void store_part(Request& r) {
    auto seg = segments(r.path);  // .../UPLOAD_ID/PART
    if (seg.size() < 3) return;
    const std::string& upload_id = seg[seg.size() - 2];
    std::lock_guard g(lock);
    auto it = sessions.find(upload_id);
    uint64_t n = std::strtoull(seg.back().c_str(), nullptr, 10);
    // Looked up before the part is stored, since afterwards the answer would always be yes.
    bool again = it != sessions.end() && it->second.parts.contains(n);
    part_log.push_back({{"uploadId", upload_id}, {"part", n}, {"bytes", r.body_size()}, {"alreadyConfirmed", again},
                        {"tls", r.tls}});
    // The PUT is in the part log by now even when nothing gets stored. Without a session there is
    // nowhere to put the part, and a body whose size differs was digested without keeping its
    // bytes.
    if (it == sessions.end() || r.body.size() != r.body_size()) return;
    std::string sha = r.part_body ? r.part_body->sha256_hex : digest_hex(EVP_sha256(), r.body);
    // A part sent again replaces the earlier one. The body is moved out, so r.body must not be
    // read after this call.
    it->second.parts[n] = StoredPart{std::move(r.body), std::move(sha)};
  }

  // Called with the lock held: the SHA-256 of a complete object's bytes, taken
  // once, so that completing a session costs no pass over the whole object.
  std::string object_sha256(StoredObject& o) {
    // The emptiness of sha256 marks it as not taken yet; completing a session clears it for that
    // reason.
    if (o.sha256.empty() && o.assembled) {
      Digest sha(EVP_sha256());
      for (const auto& [n, part] : o.parts) sha.update(part.bytes);
      o.sha256 = hex(sha.finish());
    }
    return o.sha256;
  }

  // The multipart routes under /api/v2; none when the path is not one of them.
  // POST /order-drafts, .../photos/init, PUT .../chunk?offset=N (the offset
  // must be the bytes held: 409 CHUNK_OFFSET_MISMATCH), .../complete (the
  // bytes must have the registered SHA-256).
  std::optional<Answer> order_route(const Request& r) {
    auto seg = segments(r.path.substr(std::string_view("/api/v2").size()));
    if (seg.empty() || seg[0] != "order-drafts") return std::nullopt;
    std::lock_guard g(lock);
    if (seg.size() == 1 && r.method == "POST") {
      std::string id = "od_" + random_hex(8);
      // The lookup by itself creates the empty draft.
      order_drafts[id];
      return json_answer(200, {{"draft_id", id}, {"chunk_size_bytes", order_chunk_size},
                               {"uploaded_sha256", json::array()}});
    }
    if (seg.size() < 3 || seg[2] != "photos") return std::nullopt;
    auto d = order_drafts.find(seg[1]);
    if (d == order_drafts.end()) return error_answer(404, "not_found", "unknown order draft");
    auto& photos = d->second.photos;
    if (seg.size() == 4 && seg[3] == "init" && r.method == "POST") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object() || !b.contains("sha256") || !b.contains("byte_size"))
        return error_answer(400, "bad_request", "sha256 and byte_size are required");
      std::string sha = b["sha256"].get<std::string>();
      // Photos are recognised by their digest. A complete one needs no upload, and a started one
      // returns its old id with the bytes held, from which the client goes on.
      for (auto& [id, ph] : photos) {
        if (ph.sha256 != sha) continue;
        if (ph.complete) return json_answer(200, {{"status", "complete"}, {"deduplicated", true}});
        return json_answer(200, {{"upload_id", id}, {"received_bytes", ph.bytes.size()}});
      }
      std::string id = "op_" + random_hex(8);
      photos[id] = OrderPhoto{sha, b["byte_size"].get<uint64_t>(), {}, false};
      return json_answer(200, {{"upload_id", id}, {"received_bytes", 0}});
    }
    if (seg.size() != 5) return std::nullopt;
    auto ph = photos.find(seg[3]);
    if (ph == photos.end()) return error_answer(404, "not_found", "unknown order photo");
    if (seg[4] == "chunk" && r.method == "PUT") {
      // The offset travels in the query and in the header, and both must be the same text.
      auto offset = r.query_value("offset");
      if (!offset || r.header("x-upload-offset") != *offset)
        return error_answer(400, "bad_offset", "x-upload-offset does not match the offset");
      // Chunks are only appended, so they must come in order. After a first chunk of 262,144 bytes
      // at offset 0 the next offset must be 262144; sending offset 0 again gets the 409.
      if (std::stoull(*offset) != ph->second.bytes.size())
        return error_answer(409, "CHUNK_OFFSET_MISMATCH", "offset is not the bytes received");
      ph->second.bytes += r.body;
      return json_answer(200, {{"received_bytes", ph->second.bytes.size()}});
    }
    if (seg[4] == "complete" && r.method == "POST") {
      // The size is compared first, so the digest is taken only over a photo that is fully there.
      if (ph->second.bytes.size() != ph->second.byte_size ||
          digest_hex(EVP_sha256(), ph->second.bytes) != ph->second.sha256)
        return error_answer(400, "sha256_mismatch", "the bytes do not have the registered SHA-256");
      ph->second.complete = true;
      return json_answer(200, {{"status", "complete"}});
    }
    return std::nullopt;
  }

  // Reads the drafts without locking; both callers hold the mutex.
  json order_state() const {
    json out = json::object();
    for (const auto& [id, d] : order_drafts) {
      json photos = json::array();
      for (const auto& [pid, ph] : d.photos)
        photos.push_back({{"uploadId", pid}, {"sha256", ph.sha256}, {"byteSize", ph.byte_size},
                          {"receivedBytes", ph.bytes.size()}, {"complete", ph.complete}});
      out[id] = {{"photos", photos}};
    }
    return out;
  }

  // Opens, lists, signs, completes and drops multipart sessions. The mutex is held for the whole
  // call, as the references into objects and sessions below depend on nobody else erasing them.
  std::optional<Answer> upload_route(const Request& r) {
    auto seg = segments(r.path.substr(std::string_view("/api/v2").size()));
    std::lock_guard g(lock);
    if (seg.size() == 3 && seg[0] == "upload-objects" && seg[2] == "uploads" && r.method == "POST") {
      auto it = objects.find(seg[1]);
      if (it == objects.end()) return error_answer(404, "not_found", "unknown upload object");
      StoredObject& o = it->second;
      // An object that is already complete answers its status and gets no session, which tells the
      // client that there is nothing to send.
      if (o.status != "pending") return json_answer(200, {{"status", o.status}});
      // Opening again while a session exists returns that session with its confirmed parts, so an
      // interrupted upload resumes. A new one starts only when there is none.
      if (o.upload_id.empty() || !sessions.contains(o.upload_id)) {
        UploadSession u;
        u.object_id = seg[1];
        u.part_size = o.part_size ? o.part_size : capabilities.value("part_size_bytes", uint64_t{8388608});
        // Rounds up and gives an empty object one part. For 20,000,000 bytes in parts of 8,388,608
        // it is 28,388,607 / 8,388,608 = 3 parts. A scripted count is answered instead, whatever
        // the size.
        u.part_count = o.part_count.value_or(std::max<uint64_t>(1, (o.byte_size + u.part_size - 1) / u.part_size));
        o.upload_id = "upl_" + random_hex(16);
        sessions[o.upload_id] = u;
      }
      const UploadSession& u = sessions[o.upload_id];
      return json_answer(200, {{"status", "uploading"}, {"upload_id", o.upload_id}, {"part_size_bytes", u.part_size},
                               {"part_count", u.part_count}, {"confirmed_parts", confirmed_parts(u)}});
    }
    if (seg.size() < 2 || seg[0] != "uploads") return std::nullopt;
    auto it = sessions.find(seg[1]);
    if (it == sessions.end()) return error_answer(404, "not_found", "unknown upload session");
    UploadSession& u = it->second;
    if (seg.size() == 2 && r.method == "GET") return json_answer(200, {{"confirmed_parts", confirmed_parts(u)}});
    if (seg.size() == 2 && r.method == "DELETE") {
      // The object forgets the session, so the next open starts a new one without the parts
      // confirmed here.
      objects[u.object_id].upload_id.clear();
      sessions.erase(it);
      return json_answer(200, json::object());
    }
    if (seg.size() == 4 && seg[2] == "parts" && seg[3] == "sign" && r.method == "POST") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object() || !b.contains("parts") || !b["parts"].is_array())
        return error_answer(400, "bad_request", "parts missing");
      int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
      json out = json::array();
      for (const auto& p : b["parts"]) {
        uint64_t n = p.value("part_number", uint64_t{0});
        // Part numbers start at 1. One number out of range refuses the whole request, so no URLs
        // come back for the others.
        if (n < 1 || n > u.part_count) return error_answer(400, "bad_part", "part number out of range");
        out.push_back({{"part_number", n}, {"url", part_url(seg[1], n)},
                       {"expires_at", now + sign_expiry_secs}});
      }
      return json_answer(200, {{"parts", out}});
    }
    if (seg.size() == 3 && seg[2] == "complete" && r.method == "POST") {
      StoredObject& o = objects[u.object_id];
      uint64_t assembled = 0;
      // All numbers from 1 to part_count must be there; the first gap is named in the answer. The
      // sizes are summed on the way for the comparison with the registered size.
      for (uint64_t n = 1; n <= u.part_count; ++n) {
        auto p = u.parts.find(n);
        if (p == u.parts.end()) return error_answer(409, "parts_missing", fmt::format("part {} missing", n));
        assembled += p->second.bytes.size();
      }
      if (assembled != o.byte_size) return error_answer(409, "size_mismatch", "assembled size differs");
      // A PUT stores whatever part number its path has, so a stray 0 or one past the count may be
      // here. It was not in the sum above and must not end up in the object's bytes.
      std::erase_if(u.parts, [&](const auto& p) { return p.first < 1 || p.first > u.part_count; });
      o.parts = std::move(u.parts);
      o.sha256.clear();
      o.assembled = true;
      // Objects registered by a gallery are checked now. A failure does not fail this request: the
      // reason is kept in rejection, and the processing route reports it later.
      if (o.expected_sha256 || !o.archive.empty()) {
        std::string all;
        for (const auto& [n, part] : o.parts) all += part.bytes;
        if (o.expected_sha256 && *o.expected_sha256 != digest_hex(EVP_sha256(), all))
          o.rejection = "object does not match its registered sha256";
        // The archive is opened up only when its digest was right, so the first reason found is
        // the one kept.
        if (auto gal = galleries.find(o.gallery_id); gal != galleries.end() && o.rejection.empty() && !o.archive.empty())
          o.rejection = check_archive(all, gal->second, gal->second.archives.at(o.archive));
      }
      o.status = "complete";
      o.upload_id.clear();
      // u refers into this entry, so the erase has to come after its last use.
      sessions.erase(it);
      return json_answer(200, {{"status", "complete"}});
    }
    return std::nullopt;
  }

  // A capability number ("limits" first, then the top level); none when absent or 0.
  std::optional<uint64_t> capability(const char* key) const {
    for (const json* o : {capabilities.contains("limits") ? &capabilities["limits"] : nullptr, &capabilities})
      if (o && o->is_object() && o->contains(key) && (*o)[key].is_number_unsigned() && (*o)[key].get<uint64_t>() > 0)
        return (*o)[key].get<uint64_t>();
    return std::nullopt;
  }

  static uint32_t le(std::string_view z, size_t at, int bytes) {
    uint32_t v = 0;
    // Goes from the last byte to the first, as the lowest comes first in the file: bytes 34 12
    // give 0x12 and then 0x1234. The caller makes sure that the range lies inside z.
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(z[at + static_cast<size_t>(i)]);
    return v;
  }

  // The stored entries of an archive, walked by their local headers: name ->
  // (data offset, bytes). Sizes past 4 GiB come from the zip64 extra field.
  static std::map<std::string, std::pair<uint64_t, uint64_t>> zip_entries(std::string_view z) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    size_t pos = 0;
    // A local header has 30 fixed bytes, then the name and the extra field, whose lengths stand at
    // 26 and 28. With a 5-byte name, no extra field and 100 bytes of data, the data starts at 35
    // and the next header at 135. The walk ends at the first thing that is not such a header.
    while (pos + 30 <= z.size() && le(z, pos, 4) == 0x04034b50) {
      size_t n = le(z, pos + 26, 2), x = le(z, pos + 28, 2);
      if (pos + 30 + n + x > z.size()) break;
      uint64_t size = le(z, pos + 22, 4);
      if (size == 0xFFFFFFFF)
        for (size_t e = pos + 30 + n; e + 4 <= pos + 30 + n + x;) {
          size_t id = le(z, e, 2), len = le(z, e + 2, 2);
          if (id == 1 && len >= 8 && e + 12 <= z.size()) size = le(z, e + 4, 4) | uint64_t{le(z, e + 8, 4)} << 32;
          e += 4 + len;
        }
      uint64_t data = pos + 30 + n + x;
      // Data running past the end stops the walk, so a truncated archive yields fewer entries and
      // fails the count in check_archive.
      if (data + size > z.size()) break;
      // Two entries of one name leave a single map entry, so duplicates also show as a wrong
      // count.
      out[std::string(z.substr(pos + 30, n))] = {data, size};
      pos = data + size;
    }
    return out;
  }

  // Why an assembled archive does not match its manifest and registrations;
  // empty when it does. Called with the lock held.
  std::string check_archive(std::string_view zip, const GalleryRecord& g, const GalleryArchive& a) const {
    auto found = zip_entries(zip);
    // Equal counts, together with each manifest name being found below, leave no room for entries
    // the manifest does not mention when its names are distinct.
    if (found.size() != a.entries.size()) return fmt::format("{} archive holds {} entries, its manifest {}", a.kind, found.size(), a.entries.size());
    for (const auto& e : a.entries) {
      std::string asset = e.value("asset_id", ""), name = e.value("filename", ""), sha = e.value("sha256", "");
      auto as = g.assets.find(asset);
      auto at = found.find(name);
      if (as == g.assets.end() || at == found.end()) return fmt::format("{} archive entry {} is not in the archive", a.kind, name);
      const json& reg = a.kind == "originals" ? as->second.original : as->second.preview;
      std::string data_sha = digest_hex(EVP_sha256(), zip.substr(at->second.first, at->second.second));
      // Three statements must agree: the digest of the bytes in the archive, the manifest's digest
      // and the asset's registration. The size is compared with the registration as well.
      if (data_sha != sha || sha != reg.value("sha256", "") || at->second.second != reg.value("byte_size", uint64_t{0}))
        return fmt::format("{} archive entry {} does not match its registration", a.kind, name);
      // byte_offset is where the entry's data begins in the archive, after its local header; for
      // the first entry with a 5-byte name and no extra field it is 35.
      if (a.kind == "originals" && e.value("byte_offset", uint64_t{0}) != at->second.first)
        return fmt::format("originals archive entry {} is not at its byte_offset", name);
    }
    return {};
  }

  json gallery_json(const GalleryRecord& g) const {
    // The client's settings go in first, so a setting named like one of the keys below is
    // overwritten by the gallery's own value.
    json j = g.settings;
    j["id"] = g.id;
    j["status"] = g.status;
    j["client_draft_id"] = g.client_draft_id;
    j["access_policy"] = g.access_policy;
    j["asset_count"] = g.assets.size();
    j["publication"] = g.status == "published" ? json{{"share_url", g.share_url}, {"expires_at", g.expires_at}} : json(nullptr);
    return j;
  }

  static Answer with_etag(Answer a, const GalleryRecord& g) {
    // Call it after the version is bumped: the client needs the new tag for its next If-Match.
    a.headers.emplace_back("ETag", g.etag());
    return a;
  }

  // The objects the service waits for: the current archives and the previews sent one by one.
  std::vector<const StoredObject*> awaited_objects(const GalleryRecord& g) const {
    std::vector<const StoredObject*> out;
    for (const auto& [kind, archive] : g.current)
      if (auto o = objects.find(g.archives.at(archive).object_id); o != objects.end()) out.push_back(&o->second);
    for (const auto& [id, a] : g.assets)
      if (!a.preview_object.empty())
        if (auto o = objects.find(a.preview_object); o != objects.end()) out.push_back(&o->second);
    return out;
  }

  // Ready once every awaited object is stored, none refused, and the client has
  // polled past the pending answers.
  bool verified(const GalleryRecord& g) const {
    auto awaited = awaited_objects(g);
    // Photos with nothing to wait for have not been given a file yet, so they are not verified. A
    // gallery without photos passes this test.
    if (awaited.empty() && !g.assets.empty()) return false;
    for (const auto* o : awaited)
      if (o->status != "complete" || !o->rejection.empty()) return false;
    // The count rises in processing alone, so publishing succeeds only after the client has asked
    // there and been told it is ready.
    return g.polls > processing_polls;
  }

  // Answers one poll. A refused archive is reported at once, then refused single previews as a
  // count, then files still missing, and only after these the pending and ready stages.
  Answer processing(GalleryRecord& g) {
    auto awaited = awaited_objects(g);
    uint64_t total = g.assets.size(), rejected = 0;
    // Starts as false for a gallery that has photos but nothing registered to upload, which then
    // reports that it waits for uploads.
    bool stored = !awaited.empty() || g.assets.empty();
    for (const auto* o : awaited) {
      if (!o->rejection.empty() && !o->archive.empty()) {
        const std::string& kind = g.archives.at(o->archive).kind;
        return json_answer(200, {{"ready", false}, {kind == "previews" ? "preview_archive_status" : "archive_status", "rejected"},
                                 {"error", o->rejection}});
      }
      if (!o->rejection.empty()) ++rejected;
      stored = stored && o->status == "complete";
    }
    if (rejected) return json_answer(200, {{"ready", false}, {"rejected_assets", rejected}, {"total_assets", total}});
    if (!stored) {
      // Starts the pending count over, so it is counted from the moment when everything is stored.
      g.polls = 0;
      return json_answer(200, {{"ready", false}, {"ready_assets", 0}, {"total_assets", total}, {"stage", "waiting for uploads"}});
    }
    // With processing_polls at 1, the first poll after storage makes polls 1 and answers pending,
    // and the second makes it 2 and answers ready.
    if (++g.polls > processing_polls)
      return json_answer(200, {{"ready", true}, {"ready_assets", total}, {"total_assets", total}});
    return json_answer(200, {{"ready", false}, {"ready_assets", 0}, {"pending_assets", total}, {"stage", "checksums"}});
  }

  // Registration of a batch of photos: the same asset for a client id seen
  // before, a duplicate for an original the gallery holds under another id.
  Answer register_assets(GalleryRecord& g, const json& b, bool append) {
    if (!b.is_object() || !b.contains("items") || !b["items"].is_array() || b["items"].empty())
      return error_answer(400, "bad_request", "items missing");
    if (b["items"].size() > capability("max_assets_per_request").value_or(100))
      return error_answer(400, "too_many_assets", "more items than max_assets_per_request");
    // Previews are sent singly only when the capability is there and is false. When it is missing,
    // they go in an archive.
    bool one_by_one = capabilities.contains("preview_archive_uploads") && capabilities["preview_archive_uploads"] == false;
    json out = json::array();
    for (const auto& item : b["items"]) {
      if (!item.is_object() || !item.contains("client_asset_id") || !item["client_asset_id"].is_string() ||
          !item.contains("original") || !item["original"].is_object() || !item.contains("preview") ||
          !item["preview"].is_object() || item.value("profile", "") != "original-webp2500-v1")
        return error_answer(400, "bad_item", "an item lacks client_asset_id, original, preview or profile");
      std::string client = item["client_asset_id"].get<std::string>();
      std::string sha = item["original"].value("sha256", "");
      json answer = {{"client_asset_id", client}};
      // A client id seen before keeps its asset id, so a repeated request makes no second asset;
      // its registration is renewed further down.
      if (auto known = g.by_client.find(client); known != g.by_client.end()) {
        answer["asset_id"] = known->second;
      } else {
        auto held = std::find_if(g.assets.begin(), g.assets.end(),
                                 [&](const auto& a) { return a.second.original.value("sha256", "") == sha; });
        // The same original under another client id creates nothing: the answer names the asset
        // already held, and this client id is not recorded.
        if (held != g.assets.end()) {
          answer["asset_id"] = held->first;
          answer["duplicate"] = true;
          out.push_back(std::move(answer));
          continue;
        }
        std::string id = "asset_" + random_hex(16);
        g.by_client[client] = id;
        g.order.push_back(id);
        g.assets[id].client_id = client;
        g.assets[id].appended = append;
        answer["asset_id"] = id;
      }
      GalleryAsset& a = g.assets[answer["asset_id"].get<std::string>()];
      // Compared before the new registration overwrites the old one.
      bool preview_changed = a.preview != item["preview"];
      a.original = item["original"];
      a.preview = item["preview"];
      if (one_by_one) {
        // A changed preview needs a new upload object, because the old one expects another size
        // and digest. An unchanged one keeps its object and what was uploaded to it.
        if (a.preview_object.empty() || preview_changed) {
          a.preview_object = "uo_" + random_hex(16);
          StoredObject o;
          o.byte_size = a.preview.value("byte_size", uint64_t{0});
          o.expected_sha256 = a.preview.value("sha256", "");
          o.gallery_id = g.id;
          o.asset = answer["asset_id"].get<std::string>();
          objects[a.preview_object] = o;
        }
        answer["preview_upload_object_id"] = a.preview_object;
      }
      out.push_back(std::move(answer));
    }
    // One step for the whole batch, so the client gets a single new ETag for it.
    ++g.version;
    return with_etag(json_answer(200, {{"items", out}}), g);
  }

  // An archive registration: the same storage object (and session) again for
  // a client archive id seen before.
  Answer register_archive(GalleryRecord& g, const json& b, const std::string& kind) {
    if (!b.is_object() || !b.contains("client_archive_id") || !b["client_archive_id"].is_string() ||
        !b.contains("byte_size") || !b["byte_size"].is_number_unsigned() || !b.contains("sha256") ||
        !b["sha256"].is_string() || b.value("mime_type", "") != "application/zip" || !b.contains("entries") ||
        !b["entries"].is_array())
      return error_answer(400, "bad_request", "archive registration lacks a field");
    for (const auto& e : b["entries"]) {
      if (!e.is_object() || !g.assets.contains(e.value("asset_id", "")))
        return error_answer(422, "unknown_asset", "a manifest entry names no asset of the gallery");
      // Originals entries must have a byte_offset and previews entries must not; the comparison is
      // true when either rule is broken.
      if ((kind == "originals") != e.contains("byte_offset"))
        return error_answer(400, "bad_entry", "byte_offset belongs to originals entries only");
    }
    uint64_t size = b["byte_size"].get<uint64_t>();
    if (auto limit = capability("max_archive_bytes"); limit && size > *limit)
      return error_answer(413, "archive_too_large", "archive exceeds max_archive_bytes");
    std::string id = b["client_archive_id"].get<std::string>();
    auto it = g.archives.find(id);
    // For an id seen before, the first registration's object, size, digest and entries stay, and
    // those in this body are checked but not taken over.
    if (it == g.archives.end()) {
      GalleryArchive a{kind, "uo_" + random_hex(16), b["entries"]};
      StoredObject o;
      o.byte_size = size;
      o.expected_sha256 = b["sha256"].get<std::string>();
      o.gallery_id = g.id;
      o.archive = id;
      objects[a.object_id] = o;
      it = g.archives.emplace(id, std::move(a)).first;
    }
    // Runs for a repeated id too, so registering an older archive again makes it the awaited one.
    // The pending polls start over, since the set of awaited files may have changed.
    g.current[kind] = id;
    g.polls = 0;
    ++g.version;
    return with_etag(json_answer(200, {{"upload_object_id", it->second.object_id}, {"status", objects[it->second.object_id].status}}), g);
  }

  // DELETE /gallery-drafts/{client draft id}: every gallery made for that
  // draft is gone; GET then answers its status "deleted".
  Answer delete_gallery_draft(const Request& r, const std::string& draft) {
    json b = json::parse(r.body, nullptr, false);
    if (!b.is_object() || !b.contains("include_published") || b["include_published"] != true)
      return error_answer(400, "bad_request", "include_published must be true");
    // Takes the mutex itself, so gallery_route has to call it before locking.
    std::lock_guard g(lock);
    uint64_t n = 0;
    for (auto& [id, rec] : galleries)
      if (rec.client_draft_id == draft && rec.status != "deleted") {
        rec.status = "deleted";
        ++rec.version;
        ++n;
      }
    // Galleries already deleted are not counted, so a second request for the same draft gets the
    // 404.
    if (n == 0) return error_answer(404, "not_found", "no gallery of that draft");
    return json_answer(200, {{"status", "deleting"}, {"galleries", n}});
  }

  // GET /galleries?limit=N[&cursor=C]: the account's galleries, newest first,
  // deleted ones with their status; the access policy without its password.
  // Called with the lock held.
  Answer gallery_list(const Request& r) const {
    uint64_t limit = 100, start = 0;
    auto number = [](const std::string& text, uint64_t& out) {
      // At most 9 digits, so that std::stoull can neither overflow nor meet a character it does
      // not take.
      if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return false;
      out = std::stoull(text);
      return true;
    };
    if (auto l = r.query_value("limit"); l && (!number(*l, limit) || limit < 1 || limit > 100))
      return error_answer(400, "bad_limit", "limit must be 1 to 100");
    if (auto c = r.query_value("cursor"); c && (!c->starts_with("c") || !number(c->substr(1), start) || start > galleries.size()))
      return error_answer(400, "bad_cursor", "unknown cursor");
    json items = json::array();
    // The cursor is "c" and the number of galleries already listed. With 250 galleries and a limit
    // of 100 the pages start at 0, 100 and 200, and the cursors are c100, c200 and then null.
    size_t end = std::min<size_t>(gallery_order.size(), start + limit);
    for (size_t i = start; i < end; ++i) {
      // gallery_order has the oldest first, so counting back from its end gives the newest first.
      const GalleryRecord& gal = galleries.at(gallery_order[gallery_order.size() - 1 - i]);
      json item = gallery_json(gal);
      // Replaces the full policy that gallery_json put in, which may contain the password.
      item["access_policy"] = {{"mode", gal.access_policy.value("mode", "link")}};
      json ids = json::array();
      for (const auto& id : gal.order)
        if (!gal.assets.at(id).appended) ids.push_back(id);
      item["ordered_asset_ids"] = ids;
      if (gal.status == "published") item["publication"]["published_at"] = gal.published_at;
      items.push_back(std::move(item));
    }
    return json_answer(200, {{"items", items}, {"next_cursor", end < gallery_order.size() ? json(fmt::format("c{}", end)) : json(nullptr)}});
  }

  // Called with the lock held: an asset id of the gallery that is not waiting in an open append.
  static bool live_asset(const GalleryRecord& g, const json& id) {
    if (!id.is_string()) return false;
    auto a = g.assets.find(id.get<std::string>());
    return a != g.assets.end() && !a->second.appended;
  }

  static bool looks_like_email(const json& v) {
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    size_t at = s.find('@');
    return at != std::string::npos && at > 0 && s.find('.', at) != std::string::npos && s.find(' ') == std::string::npos;
  }

  // POST /galleries/{id}/curated-offers: a published gallery, the offer body's
  // keys and types as the service takes them, assets of that gallery, and a
  // recipient when an e-mail is to go; a photographer session only.
  Answer curated_offer(GalleryRecord& g, const Request& r, const json& b) {
    if (device_bearer(r)) return error_answer(403, "forbidden", "curated offers need a photographer session");
    if (g.status != "published") return error_answer(409, "gallery_not_live", "offers need a published gallery");
    if (!b.is_object()) return error_answer(400, "bad_request", "body is not an object");
    static const std::set<std::string> texts = {"size_label", "frame_color", "preset", "locale", "custom_subject",
                                                "custom_message", "glass_type", "recipient_email"};
    static const std::set<std::string> flags = {"send_email", "first_purchase_only", "include_gallery_link"};
    static const std::set<std::string> numbers = {"credit_minor", "credit_days"};
    for (const auto& [k, v] : b.items()) {
      // Each known key has one type. An unknown key falls through to the last arm, where it is not
      // asset_ids, and is refused like a wrong type.
      bool ok = texts.contains(k) ? v.is_string()
                : flags.contains(k) ? v.is_boolean()
                : numbers.contains(k) ? v.is_number_integer()
                : k == "asset_ids" && v.is_array();
      if (!ok) return error_answer(400, "bad_field", fmt::format("unknown field or wrong type: {}", k));
    }
    // Types were checked above, so once these keys are known to be there, the get calls below
    // cannot throw for a wrong type.
    for (const auto& k : {"size_label", "frame_color", "preset", "locale", "send_email", "glass_type", "credit_minor", "credit_days"})
      if (!b.contains(k)) return error_answer(400, "missing_field", fmt::format("missing field {}", k));
    if (b["size_label"].get<std::string>().empty()) return error_answer(422, "bad_size", "size_label is empty");
    static const std::set<std::string> colours = {"black", "white", "oak"};
    if (!colours.contains(b["frame_color"].get<std::string>())) return error_answer(422, "bad_frame_color", "unknown frame_color");
    if (b["glass_type"] != "standard") return error_answer(422, "bad_glass_type", "unknown glass_type");
    if (b["credit_minor"].get<int64_t>() < 0 || b["credit_days"].get<int64_t>() < 1)
      return error_answer(422, "bad_credit", "credit_minor must be 0 or more and credit_days 1 or more");
    // Optional, but each id given must belong to this gallery and not to an append still open.
    if (b.contains("asset_ids"))
      for (const auto& id : b["asset_ids"])
        if (!live_asset(g, id)) return error_answer(422, "unknown_asset", "asset_ids names no asset of the gallery");
    if (b["send_email"] == true && !(b.contains("recipient_email") && looks_like_email(b["recipient_email"])))
      return error_answer(422, "bad_recipient", "send_email needs a recipient_email");
    std::string id = "offer_" + random_hex(12);
    std::string url = fmt::format("https://www.{}/o/{}", web_host, random_hex(16));
    g.offers.push_back({{"id", id}, {"url", url}, {"body", b}});
    return json_answer(200, {{"id", id}, {"url", url}, {"email_queued", b["send_email"]}});
  }

  // The routes of a gallery that need no If-Match: deletion and its clean-up,
  // offers, invitations and the published originals' digests. None when the
  // request is none of them. Called with the lock held.
  std::optional<Answer> live_gallery_route(const Request& r, GalleryRecord& gal, const std::vector<std::string>& rest,
                                           const json& b) {
    // Deletion has two steps: DELETE sets "deleting", and the clean-up then sets "deleted". Both
    // count as gone, so a repeated clean-up succeeds while a repeated DELETE gets 404.
    bool gone = gal.status == "deleting" || gal.status == "deleted";
    if (r.method == "DELETE" && rest.empty()) {
      if (gone) return error_answer(404, "not_found", "the gallery is deleted");
      gal.status = "deleting";
      ++gal.version;
      return json_answer(200, {{"id", gal.id}, {"status", "deleting"}});
    }
    if (r.method == "POST" && rest == std::vector<std::string>{"cleanup"}) {
      if (!gone) return error_answer(409, "gallery_not_deleted", "clean-up follows a deletion");
      gal.status = "deleted";
      return json_answer(200, {{"status", "deleted"}});
    }
    // Has to stand after the clean-up route, which is the one sub-route a deleted gallery still
    // answers.
    if (gone && !rest.empty()) return error_answer(404, "not_found", "the gallery is deleted");
    if (r.method == "POST" && rest == std::vector<std::string>{"curated-offers"}) return curated_offer(gal, r, b);
    if (r.method == "POST" && rest == std::vector<std::string>{"invitation"}) {
      if (gal.status != "published") return error_answer(409, "gallery_not_live", "invitations need a published gallery");
      if (!b.is_object() || !b.contains("recipient_email") || !looks_like_email(b["recipient_email"]) ||
          (b.contains("test_only") && !b["test_only"].is_boolean()))
        return error_answer(422, "bad_recipient", "recipient_email is not an address");
      gal.invitations.push_back(b);
      return json_answer(200, {{"status", "queued"}});
    }
    if (r.method == "GET" && rest == std::vector<std::string>{"published-hashes"}) {
      if (gal.status != "published") return error_answer(409, "gallery_not_live", "the gallery is not published");
      json hashes = json::array();
      for (const auto& id : gal.order)
        if (!gal.assets.at(id).appended) hashes.push_back(gal.assets.at(id).original.value("sha256", ""));
      return json_answer(200, {{"hashes", hashes}});
    }
    return std::nullopt;
  }

  // GET /__fake/state: the galleries with their assets, and the part PUTs.
  json gallery_state() const {
    json out = json::array();
    for (const auto& [id, g] : galleries) {
      json assets = json::array();
      for (const auto& aid : g.order) {
        const GalleryAsset& a = g.assets.at(aid);
        assets.push_back({{"assetId", aid}, {"clientAssetId", a.client_id}, {"sha256", a.original.value("sha256", "")},
                          {"filename", a.original.value("filename", "")}});
      }
      json archives = json::array();
      for (const auto& [client_id, a] : g.archives) {
        auto o = objects.find(a.object_id);
        archives.push_back({{"clientArchiveId", client_id}, {"kind", a.kind}, {"objectId", a.object_id},
                            {"current", g.current.contains(a.kind) && g.current.at(a.kind) == client_id},
                            {"status", o == objects.end() ? "unknown" : o->second.status}});
      }
      out.push_back({{"id", id}, {"clientDraftId", g.client_draft_id}, {"status", g.status}, {"shareUrl", g.share_url},
                     {"settings", g.settings}, {"accessPolicy", g.access_policy}, {"assets", assets},
                     {"archives", archives}, {"offers", g.offers}, {"invitations", g.invitations}});
    }
    return {{"galleries", out}, {"parts", part_log}};
  }

  // The gallery routes under /api/v2; none when the path is not one of them.
  std::optional<Answer> gallery_route(const Request& r) {
    auto seg = segments(r.path.substr(std::string_view("/api/v2").size()));
    // Stands before the lock below because delete_gallery_draft locks the same mutex.
    if (seg.size() == 2 && seg[0] == "gallery-drafts" && r.method == "DELETE") return delete_gallery_draft(r, seg[1]);
    if (seg.empty() || seg[0] != "galleries") return std::nullopt;
    // An empty body counts as an empty object, so requests without one pass the object checks. A
    // malformed body becomes a discarded value, which the routes that need an object refuse.
    json b = r.body.empty() ? json::object() : json::parse(r.body, nullptr, false);
    std::lock_guard g(lock);
    if (seg.size() == 1 && r.method == "GET") return gallery_list(r);
    if (seg.size() == 1 && r.method == "POST") {
      if (!b.is_object()) return error_answer(400, "bad_request", "body is not an object");
      std::string draft = b.value("client_draft_id", "");
      // A POST repeated for the same client draft returns the gallery made the first time, with
      // 200 and not 201, as long as it is still a draft. Without a client draft id a new gallery
      // is made each time.
      for (auto& [id, rec] : galleries)
        if (!draft.empty() && rec.client_draft_id == draft && rec.status == "draft")
          return with_etag(json_answer(200, gallery_json(rec)), rec);
      GalleryRecord rec;
      rec.id = "gallery_" + random_hex(16);
      rec.client_draft_id = draft;
      rec.settings = b;
      // Kept in its own field, so the settings hold only what the client may change.
      rec.settings.erase("client_draft_id");
      std::string id = rec.id;
      // The galleries map is sorted by random ids, so the order of creation has to be noted
      // separately.
      gallery_order.push_back(id);
      auto& stored = galleries[id] = std::move(rec);
      return with_etag(json_answer(201, gallery_json(stored)), stored);
    }
    if (seg.size() < 2) return std::nullopt;
    auto it = galleries.find(seg[1]);
    if (it == galleries.end()) return std::nullopt;
    GalleryRecord& gal = it->second;
    std::vector<std::string> rest(seg.begin() + 2, seg.end());
    // Answered before the deletion checks, so a deleted gallery still shows its status.
    if (r.method == "GET" && rest.empty()) return with_etag(json_answer(200, gallery_json(gal)), gal);
    if (auto a = live_gallery_route(r, gal, rest, b)) return a;
    if (r.method == "GET" && rest == std::vector<std::string>{"processing"}) return processing(gal);
    if (r.method == "GET" && rest == std::vector<std::string>{"assets"}) {
      json items = json::array();
      for (const auto& id : gal.order) {
        const GalleryAsset& a = gal.assets[id];
        items.push_back({{"id", id}, {"asset_id", id}, {"client_asset_id", a.client_id}, {"status", "ready"},
                         {"sha256", a.original.value("sha256", "")}, {"original", a.original}});
      }
      return with_etag(json_answer(200, {{"items", items}, {"next_cursor", nullptr}}), gal);
    }
    // The remaining routes change the gallery; a GET must not reach the If-Match check.
    if (r.method == "GET") return std::nullopt;
    if (!b.is_object()) return error_answer(400, "bad_request", "body is not an object");
    // An absent header fails too. Since each change bumps the version, a client acting on an old
    // view gets 412 and must fetch the gallery again.
    if (r.header("If-Match") != gal.etag())
      return error_answer(412, "etag_mismatch", "If-Match does not name the gallery's current version");
    bool append = !rest.empty() && rest[0] == "append";
    // Without the prefix, the registration routes below serve drafts and appends alike.
    if (append) rest.erase(rest.begin());
    // A published gallery takes changes only below "append", and one that is not published only
    // outside it; the two mixed cases get the 409.
    if (append != (gal.status == "published"))
      return error_answer(409, append ? "gallery_not_live" : "gallery_live",
                          append ? "appending needs a live gallery" : "a live gallery changes through its append routes");
    if (r.method == "POST" && rest == std::vector<std::string>{"assets", "batch"}) return register_assets(gal, b, append);
    if (r.method == "POST" && rest == std::vector<std::string>{"preview-archives"}) return register_archive(gal, b, "previews");
    if (r.method == "POST" && rest == std::vector<std::string>{"archives"}) return register_archive(gal, b, "originals");
    if (append && r.method == "POST" && rest == std::vector<std::string>{"cancel"}) {
      for (auto a = gal.assets.begin(); a != gal.assets.end();)
        if (a->second.appended) {
          // Freeing the client id lets the same photo be registered again later. The id also
          // leaves the order list, whose users look each id up with at and would throw on a
          // missing one.
          gal.by_client.erase(a->second.client_id);
          std::erase(gal.order, a->first);
          a = gal.assets.erase(a);
        } else {
          ++a;
        }
      ++gal.version;
      return with_etag(json_answer(200, json::object()), gal);
    }
    json publication = {{"share_url", gal.share_url}, {"expires_at", gal.expires_at}};
    if (append && r.method == "POST" && rest == std::vector<std::string>{"complete"}) {
      if (!verified(gal)) return error_answer(409, "not_verified", "the appended photos are not verified");
      // From here on the new photos count as published: they appear in the list, in the digests
      // and for offers.
      for (auto& [id, a] : gal.assets) a.appended = false;
      ++gal.version;
      return with_etag(json_answer(200, {{"publication", publication}}), gal);
    }
    // What follows belongs to galleries that are not published, so an append path with no match
    // ends here.
    if (append) return std::nullopt;
    if (r.method == "DELETE" && rest.size() == 2 && rest[0] == "assets") {
      auto a = gal.assets.find(rest[1]);
      if (a == gal.assets.end()) return error_answer(404, "not_found", "no such asset");
      gal.by_client.erase(a->second.client_id);
      std::erase(gal.order, a->first);
      gal.assets.erase(a);
      ++gal.version;
      return with_etag(json_answer(200, json::object()), gal);
    }
    if (r.method == "PATCH" && rest.empty()) {
      for (auto& [k, v] : b.items()) {
        if (k == "cover_asset_id" && !(v.is_string() && gal.assets.contains(v.get<std::string>())))
          return error_answer(422, "unknown_asset", "cover_asset_id names no asset of the gallery");
        if (k == "recommended_asset_ids" && !(v.is_array() && !v.empty() && v.size() <= 5))
          return error_answer(422, "bad_recommended", "recommended_asset_ids needs 1 to 5 ids");
        gal.settings[k] = v;
      }
      ++gal.version;
      return with_etag(json_answer(200, gallery_json(gal)), gal);
    }
    if (r.method == "PUT" && rest == std::vector<std::string>{"access-policy"}) {
      std::string mode = b.value("mode", "");
      bool password = mode == "password" && b.contains("password") && b["password"].is_string() &&
                      b["password"].get<std::string>().size() >= 8;
      // The size tests refuse extra keys: link mode is the mode alone, and password mode is the
      // mode and a password of at least 8 characters.
      if (!(mode == "link" && b.size() == 1) && !(password && b.size() == 2))
        return error_answer(422, "bad_access_policy", "mode link, or mode password with a password of 8 or more");
      gal.access_policy = b;
      ++gal.version;
      return with_etag(json_answer(200, {{"access_policy", {{"mode", mode}}}}), gal);
    }
    if (r.method == "POST" && rest == std::vector<std::string>{"publish"}) {
      if (!b.contains("send_email") || !b["send_email"].is_boolean())
        return error_answer(400, "bad_request", "send_email missing");
      // Needs the stored files and a client that has polled processing until it was ready.
      if (!verified(gal)) return error_answer(409, "not_verified", "the gallery's files are not verified");
      gal.status = "published";
      // 22 random bytes give 44 hex digits, of which 43 are used.
      gal.share_url = fmt::format("https://{}/g/{}", web_host, random_hex(22).substr(0, 43));
      // Fixed times, so that tests see the same publication in each run.
      gal.expires_at = "2027-12-31T00:00:00Z";
      gal.published_at = "2026-12-28T12:00:00Z";
      ++gal.version;
      return with_etag(json_answer(200, {{"status", "published"}, {"publication", {{"share_url", gal.share_url},
                                                                            {"expires_at", gal.expires_at}}}}), gal);
    }
    return std::nullopt;
  }

  // A portal session for an order or a gallery of this fake that is not ready
  // for it: an order draft that is unknown or has a registered photo not yet
  // complete, a gallery that is not published.
  std::optional<Answer> portal_target_refused(const json& b) {
    std::lock_guard g(lock);
    if (b["destination"] == "create_order" && b.contains("order_id") && b["order_id"].is_string()) {
      auto d = order_drafts.find(b["order_id"].get<std::string>());
      if (d == order_drafts.end()) return error_answer(404, "not_found", "unknown order draft");
      bool complete =
          std::all_of(d->second.photos.begin(), d->second.photos.end(), [](const auto& p) { return p.second.complete; });
      if (!complete) return error_answer(409, "order_not_ready", "the order draft's photos are not complete");
    }
    // A gallery id this fake does not know is let through, unlike an unknown order draft above.
    if (b["destination"] == "offer_studio" && b.contains("gallery_id") && b["gallery_id"].is_string())
      if (auto gal = galleries.find(b["gallery_id"].get<std::string>()); gal != galleries.end() && gal->second.status != "published")
        return error_answer(409, "gallery_not_live", "Offer Studio needs a published gallery");
    return std::nullopt;
  }

  // The web portal: "/me/portal-session" answers a ticket for "/portal/handoff"
  // (on the TLS listener, the service's www host); the hand-off takes the form
  // POST of the code, sets a session cookie and serves a page painting a known
  // picture (background rgb(12,90,60), a band rgb(220,40,40) over y 100..220,
  // a square rgb(40,80,230) at 400,400 of 200 x 200), which reports its bridge
  // names and the cookie the hand-off carried to "/portal/probe", then runs
  // the navigations its query names ("do=a,b"; "other=PORT" for the loopback ones).
  std::optional<Answer> portal_route(const Request& r) {
    if (r.method == "POST" && r.path == "/api/v2/me/portal-session") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object() || !b.contains("destination") || !b["destination"].is_string())
        return error_answer(400, "bad_request", "destination missing");
      if (auto refused = portal_target_refused(b)) return *refused;
      // The hand-off URL stays on the listener that took the request: the service's www name over
      // TLS, the loopback origin otherwise.
      std::string base = r.tls ? fmt::format("https://www.{}", web_host) : fmt::format("http://127.0.0.1:{}", port);
      std::string url = base + "/portal/handoff";
      if (b.contains("page_query") && b["page_query"].is_string()) url += "?" + b["page_query"].get<std::string>();
      return json_answer(200, {{"url", url}, {"code", "pc_" + random_hex(16)}, {"expires_in", 60}});
    }
    if (r.method == "POST" && r.path == "/portal/probe") {
      Answer a;
      a.status = 204;
      return a;
    }
    if (r.path != "/portal/handoff") return std::nullopt;
    if (r.method != "POST") return error_answer(405, "method_not_allowed", "the hand-off takes a POST");
    std::optional<std::string> code;
    for (auto& [k, v] : form_pairs(r.body))
      if (k == "code") code = v;
    if (!code || lower(r.header("Content-Type").value_or("")) != "application/x-www-form-urlencoded")
      return error_answer(400, "bad_handoff", "a form with the code is needed");
    json page{{"cookie", r.header("Cookie").value_or("")},
              {"do", r.query_value("do").value_or("")},
              {"other", r.query_value("other").value_or("")},
              {"serviceHost", web_host}};
    std::string data = page.dump();
    // The data goes inside a script element, where a "</script>" in a cookie or query value would
    // end it. Written as an escape, the character still reads as < in the page. The replacement
    // contains no <, so the search always moves on.
    for (size_t at = 0; (at = data.find('<', at)) != std::string::npos;) data.replace(at, 1, "\\u003c");
    Answer a;
    a.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    a.headers.emplace_back("Set-Cookie", "zs_portal=" + random_hex(8) + "; Path=/; HttpOnly");
    a.headers.emplace_back("Cache-Control", "no-store");
    a.body = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Portal</title>
<style>
html, body { margin: 0; width: 100%; height: 100%; background: rgb(12, 90, 60); overflow: hidden; }
#band { position: absolute; left: 0; right: 0; top: 100px; height: 120px; background: rgb(220, 40, 40); }
#square { position: absolute; left: 400px; top: 400px; width: 200px; height: 200px; background: rgb(40, 80, 230); }
iframe { position: absolute; left: 700px; top: 450px; width: 120px; height: 80px; border: 0; }
</style></head>
<body><div id="band"></div><div id="square"></div>
<script>
const page = )HTML" + data + R"HTML(;
const probe = (o) => fetch("/portal/probe", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(o) });
const other = "http://127.0.0.1:" + page.other;
const link = (href) => { const a = document.createElement("a"); a.href = href; a.target = "_blank"; document.body.append(a); a.click(); a.remove(); };
const steps = {
  "checkout": () => { location.href = "https://checkout.payments.example/pay/cs_test_1?x=1"; },
  "checkout-port": () => { location.href = "https://checkout.payments.example:8443/pay/cs_test_2"; },
  "mailto": () => { location.href = "mailto:studio@example.com?subject=Order%20help&body=Hello"; },
  "mailto-attach": () => { location.href = "mailto:studio@example.com?subject=x&attach=/etc/passwd"; },
  "other-host": () => { location.href = "https://elsewhere.example/page"; },
  "http-service": () => { location.href = "http://" + page.serviceHost + "/page"; },
  "other-port": () => { location.href = other + "/port-page"; },
  "iframe": () => { const f = document.createElement("iframe"); f.src = other + "/frame"; document.body.append(f); },
  "window-open": () => { window.open("https://elsewhere.example/popup"); },
  "window-open-checkout": () => { window.open("https://checkout.payments.example/pay/cs_test_3"); },
  "blank-link": () => { link("https://elsewhere.example/blank"); },
  "blank-link-mailto": () => { link("mailto:studio@example.com?subject=Blank"); },
};
(async () => {
  await probe({ zs: typeof window.__zs, handler: typeof window.webkit?.messageHandlers?.zs, cookie: page.cookie });
  for (const name of page.do.split(",").filter(Boolean)) {
    await new Promise((r) => setTimeout(r, 400));
    try { steps[name](); } catch (e) { await probe({ step: name, error: String(e) }); continue; }
    await new Promise((r) => setTimeout(r, 400));
    await probe({ step: name, at: location.href });
  }
  await probe({ done: true, at: location.href });
})();
</script></body></html>
)HTML";
    return a;
  }

  // Tries the fake's own control routes, OAuth, storage PUTs, the portal and the API in turn; what
  // none of them takes gets a 404.
  Answer builtin(Request& r) {
    if (r.method == "POST" && r.path == "/__fake/rules") {
      json b = json::parse(r.body, nullptr, false);
      if (b.is_discarded()) return error_answer(400, "bad_rules", "rules are not JSON");
      add_rules(b);
      return json_answer(200, {{"ok", true}});
    }
    // There is no login page: a valid request is answered at once with the redirect that carries
    // the code.
    if (r.method == "GET" && r.path == "/oauth/authorize") {
      auto redirect = r.query_value("redirect_uri"), challenge = r.query_value("code_challenge");
      if (r.query_value("client_id") != "quillmar-desktop" || !redirect || !challenge ||
          r.query_value("code_challenge_method") != "S256")
        return error_answer(400, "invalid_request", "bad authorization request");
      std::string code = "code_" + random_hex(16);
      {
        std::lock_guard g(lock);
        codes[code] = {*challenge, *redirect};
      }
      Answer a;
      a.status = 302;
      std::string state = r.query_value("state").value_or("");
      // The redirect URI may already have a query, in which case the parameters are joined with &
      // and not ?. The state goes back encoded, as the client sent it.
      a.headers.emplace_back("Location", *redirect + (redirect->find('?') == std::string::npos ? "?" : "&") +
                                              "code=" + form_encode(code) + "&state=" + form_encode(state));
      return a;
    }
    if (r.method == "POST" && r.path == "/oauth/token") return oauth_token(r);
    if (r.method == "POST" && r.path == "/oauth/revoke") {
      json b = json::parse(r.body, nullptr, false);
      std::lock_guard g(lock);
      if (b.is_object() && b.contains("token") && b["token"].is_string()) {
        std::string t = b["token"].get<std::string>();
        // Revoking a refresh token withdraws its access token as well. The erase after this block
        // handles the case where the token given is an access token.
        if (auto it = refresh_tokens.find(t); it != refresh_tokens.end()) {
          tokens.erase(it->second);
          refresh_tokens.erase(it);
        }
        tokens.erase(t);
      }
      return json_answer(200, json::object());
    }
    if (r.method == "POST" && r.path == "/api/v2/device-sessions") {
      std::lock_guard g(lock);
      std::string token = "dt_" + random_hex(16), refresh = "drt_" + random_hex(16);
      int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::system_clock::now().time_since_epoch()).count();
      tokens[token] = now + 3600;
      refresh_tokens[refresh] = token;
      return json_answer(200, {{"access_token", token}, {"refresh_token", refresh}, {"token_type", "Bearer"},
                               {"expires_in", 3600}, {"expires_at", now + 3600}});
    }
    if (r.method == "DELETE" && r.path == "/__fake/rules") {
      std::lock_guard g(lock);
      rules.clear();
      return json_answer(200, {{"ok", true}});
    }
    // Must stand before the next route, whose prefix it shares.
    if (r.method == "GET" && r.path.starts_with("/__fake/objects/") && r.path.ends_with("/bytes")) {
      std::lock_guard g(lock);
      // Cuts the 16 characters of "/__fake/objects/" and the 6 of "/bytes":
      // "/__fake/objects/uo_1/bytes" has 26, which leaves 4, "uo_1".
      auto it = objects.find(r.path.substr(16, r.path.size() - 16 - 6));
      if (it == objects.end() || !it->second.assembled) return error_answer(404, "not_found", "no such stored object");
      Answer a;
      a.headers.emplace_back("Content-Type", "application/octet-stream");
      for (const auto& [n, part] : it->second.parts) a.body += part.bytes;
      return a;
    }
    if (r.method == "GET" && r.path.starts_with("/__fake/objects/")) {
      std::lock_guard g(lock);
      auto it = objects.find(r.path.substr(16));
      if (it == objects.end()) return error_answer(404, "not_found", "no such object");
      return json_answer(200, {{"status", it->second.status}, {"sha256", object_sha256(it->second)},
                               {"byteSize", it->second.byte_size}});
    }
    if (r.method == "POST" && r.path == "/__fake/objects") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object()) return error_answer(400, "bad_objects", "objects are not a JSON object");
      add_objects(b);
      return json_answer(200, {{"ok", true}});
    }
    if (r.method == "POST" && r.path == "/__fake/capabilities") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_object()) return error_answer(400, "bad_capabilities", "capabilities are not a JSON object");
      std::lock_guard g(lock);
      // Replaces the whole set without merging, so a key that is not sent is gone afterwards.
      capabilities = b;
      return json_answer(200, {{"ok", true}});
    }
    if (r.method == "GET" && r.path == "/__fake/state") {
      std::lock_guard g(lock);
      return json_answer(200, gallery_state());
    }
    if (r.method == "GET" && r.path == "/__fake/order-drafts") {
      std::lock_guard g(lock);
      return json_answer(200, order_state());
    }
    if (r.method == "POST" && r.path == "/__fake/order-chunk-size") {
      json b = json::parse(r.body, nullptr, false);
      if (!b.is_number_unsigned()) return error_answer(400, "bad_size", "the chunk size is a number");
      std::lock_guard g(lock);
      order_chunk_size = b.get<uint64_t>();
      return json_answer(200, {{"ok", true}});
    }
    if (r.method == "GET" && r.path == "/__fake/parts") {
      std::lock_guard g(lock);
      return json_answer(200, {{"parts", part_log}, {"maxConcurrentPuts", max_puts_in_flight}, {"stalledPuts", stalled_puts}});
    }
    // Stands ahead of the bearer check, as a signed storage URL is used without the API token.
    if (is_part_put(r)) {
      auto md5 = r.header("Content-MD5");
      std::string b64 = r.part_body ? r.part_body->md5_b64 : digest_b64(EVP_md5(), r.body, false);
      std::string md5_hex = r.part_body ? r.part_body->md5_hex : digest_hex(EVP_md5(), r.body);
      // Checked before store_part, so a part with a missing or wrong digest is never confirmed and
      // does not reach the part log.
      if (!md5 || *md5 != b64) return error_answer(400, "bad_digest", "Content-MD5 does not match the body");
      store_part(r);
      Answer a;
      a.headers.emplace_back("ETag", "\"" + md5_hex + "\"");
      return a;
    }
    if (r.path.starts_with("/portal/"))
      if (auto a = portal_route(r)) return *a;
    if (r.path.starts_with("/api/v2/")) {
      // The capabilities can be read without a token; other API paths need a valid one.
      if (r.path != "/api/v2/capabilities")
        if (auto denied = check_bearer(r)) return *denied;
      if (r.method == "GET" && r.path == "/api/v2/capabilities") {
        std::lock_guard g(lock);
        return json_answer(200, capabilities);
      }
      if (auto a = portal_route(r)) return *a;
      if (r.method == "GET" && r.path == "/api/v2/me") {
        std::lock_guard g(lock);
        return json_answer(200, account);
      }
      if (r.method == "POST" && r.path == "/api/v2/me/claim-device-galleries") return json_answer(200, {{"claimed", 0}});
      // Each route method returns none for a path that is not its own, and the next one is asked.
      if (auto a = upload_route(r)) return *a;
      if (auto a = gallery_route(r)) return *a;
      if (auto a = order_route(r)) return *a;
      // Chunk uploads that are no order photo's: the offset is checked and the size answered, but
      // the bytes are not stored.
      if (r.method == "PUT" && r.path.ends_with("/chunk")) {
        auto offset = r.query_value("offset");
        if (!offset || r.header("x-upload-offset") != *offset)
          return error_answer(400, "bad_offset", "x-upload-offset does not match the offset");
        return json_answer(200, {{"received", r.body.size()}, {"offset", std::stoull(*offset)}});
      }
    }
    return error_answer(404, "not_found", "no route");
  }

  // A part PUT's body in 64 KiB slices (paced to the read rate when one is
  // set), digested as it comes; the bytes are kept for a session's part or a
  // body small enough to log, so a large body to any other path costs no memory.
  bool read_part_body(Conn& c, Request& r, size_t n) {
    bool keep = n <= kLoggedBodyLimit || session_part(r);
    // The limit applies only when the bytes are held in memory.
    if (keep && n > kMaxBody) return false;
    if (keep) r.body.reserve(n);
    Digest md5(EVP_md5()), sha(EVP_sha256());
    std::string slice;
    auto begun = std::chrono::steady_clock::now();
    uint64_t got = 0;
    while (got < n) {
      if (stopping) return false;
      size_t want = std::min<size_t>(65536, n - got);
      std::string& into = keep ? r.body : slice;
      if (!keep) slice.clear();
      // When the bytes are kept, the body grows with each slice, so the digests must be fed only
      // the part added by this one.
      size_t from = into.size();
      if (!c.read_exact(into, want)) return false;
      std::string_view piece = std::string_view(into).substr(from);
      md5.update(piece);
      sha.update(piece);
      got += want;
      // The wake-up time is worked out from the start and not from the last slice, so delays do
      // not add up. At 65,536 bytes per second the third slice, 196,608 bytes in, ends 3 seconds
      // after the start.
      if (part_read_rate > 0)
        std::this_thread::sleep_until(begun + std::chrono::microseconds(got * 1000000 / part_read_rate));
    }
    // A digest can be finished once, and the MD5 is needed as hex for the ETag and as base64 for
    // Content-MD5, so its raw bytes are kept.
    std::string md5_raw = md5.finish();
    r.part_body = Request::BodyDigests{
        n, hex(sha.finish()), hex(md5_raw),
        base64(reinterpret_cast<const unsigned char*>(md5_raw.data()), md5_raw.size(), false)};
    return true;
  }

  // Serves requests one after another on a connection. Returning means the connection ends, which
  // is also how malformed input, a lost peer and the scripted closes are handled.
  void serve(Conn& c, bool tls) {
    for (;;) {
      auto line = c.read_line();
      if (!line) return;
      // Skips blank lines ahead of a request line.
      if (line->empty()) continue;
      Request r;
      r.tls = tls;
      if (c.ssl) {
        if (const char* name = SSL_get_servername(c.ssl, TLSEXT_NAMETYPE_host_name)) r.sni = name;
      }
      // The target is what lies between the first and the last space; a line with fewer than two
      // spaces ends the connection.
      size_t sp1 = line->find(' '), sp2 = line->rfind(' ');
      if (sp1 == std::string::npos || sp2 == sp1) return;
      r.method = line->substr(0, sp1);
      r.target = line->substr(sp1 + 1, sp2 - sp1 - 1);
      size_t q = r.target.find('?');
      r.path = r.target.substr(0, q);
      if (q != std::string::npos) r.query = r.target.substr(q + 1);
      for (;;) {
        auto h = c.read_line();
        if (!h) return;
        if (h->empty()) break;
        size_t colon = h->find(':');
        if (colon == std::string::npos) return;
        std::string value = h->substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        r.headers.emplace_back(h->substr(0, colon), value);
      }
      if (auto te = r.header("Transfer-Encoding"); te && lower(*te).find("chunked") != std::string::npos) {
        for (;;) {
          auto size_line = c.read_line();
          if (!size_line) return;
          // The size is hexadecimal, "1a" being 26, and the conversion stops at a semicolon, so
          // chunk extensions are ignored.
          size_t n = std::stoull(*size_line, nullptr, 16);
          if (r.body.size() + n > kMaxBody) return;
          if (n == 0) {
            // After the last chunk come optional trailer lines up to a blank one. They are read
            // away, or they would be taken for the next request.
            while (auto trailer = c.read_line())
              if (trailer->empty()) break;
            break;
          }
          // The data of each chunk is followed by its own CRLF, which the extra read_line
          // consumes.
          if (!c.read_exact(r.body, n) || !c.read_line()) return;
        }
      } else if (auto cl = r.header("Content-Length")) {
        size_t n = std::stoull(*cl);
        bool part_put = is_part_put(r);
        // Decided after the head and before the body, because such a rule has to stop the reading
        // halfway.
        if (auto cut = request_cut(r)) {
          // A connection lost in the middle of the body: part of it is read, nothing answered.
          std::string got;
          c.read_exact(got, std::min(n, *cut));
          // The log then shows the size and digest of the bytes that were read, not of the
          // announced length.
          r.part_body = Request::BodyDigests{got.size(), digest_hex(EVP_sha256(), got), digest_hex(EVP_md5(), got),
                                             digest_b64(EVP_md5(), got, false)};
          if (got.size() <= kLoggedBodyLimit) r.body = std::move(got);
          log_request(r);
          return;
        }
        // Part PUTs are let past this limit, since read_part_body may digest them without keeping
        // them and applies the limit itself when it keeps them.
        if (n > kMaxBody && !part_put) return;
        if (part_put && stall_part_puts) {
          // A storage host that stops reading: nothing is taken until the client gives up.
          {
            std::lock_guard g(lock);
            ++stalled_puts;
          }
          while (!stopping) {
            // Asks only about the peer closing its side, since unread data would otherwise end the
            // wait at once. The 50 ms timeout lets the loop notice a shutdown.
            pollfd p{c.fd, POLLRDHUP, 0};
            if (::poll(&p, 1, 50) > 0) break;
          }
          return;
        }
        if (part_put) {
          if (!read_part_body(c, r, n)) return;
        } else if (!c.read_exact(r.body, n)) {
          return;
        }
      }
      // Logged before the answer goes out, so a client that has its answer finds the request in
      // the log.
      log_request(r);
      auto ruled = from_rules(r);
      Answer a = ruled ? std::move(*ruled) : builtin(r);
      // The built-in route stores parts itself. A ruled answer replaces that route, so the part is
      // lost unless the rule asks for storing.
      if (ruled && a.store_part) store_part(r);
      bool part_put = is_part_put(r);
      if (part_put) {
        std::lock_guard g(lock);
        // Counted before the hold and taken back after it, so PUTs held at the same time show as
        // concurrent.
        max_puts_in_flight = std::max(max_puts_in_flight, ++puts_in_flight);
      }
      uint64_t hold_ms = a.delay_ms + (part_put ? part_hold_ms : 0);
      if (hold_ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold_ms);
        // Sleeps in steps of at most 20 ms, so that a long delay does not hold up the shutdown.
        while (!stopping && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms < 20 ? hold_ms : 20));
      }
      if (!a.hold_file.empty()) {
        std::error_code ec;
        while (!stopping && !std::filesystem::exists(a.hold_file, ec))
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (part_put) {
        std::lock_guard g(lock);
        --puts_in_flight;
      }
      if (a.close_before_head) return;
      // The rule supplies the whole answer including its head; the connection closes because the
      // end of such an answer cannot be known.
      if (a.raw) {
        c.write_all(*a.raw);
        return;
      }
      std::string head = fmt::format("HTTP/1.1 {} {}\r\n", a.status, a.status < 400 ? "OK" : "Error");
      bool has_length = false;
      for (const auto& [n, v] : a.headers) {
        head += n + ": " + v + "\r\n";
        // A rule may announce a length of its own, even a wrong one, and then no second header is
        // added.
        has_length = has_length || lower(n) == "content-length";
      }
      if (!has_length) head += fmt::format("Content-Length: {}\r\n", a.body.size());
      head += "\r\n";
      if (!c.write_all(head)) return;
      // The head has already announced the full length, unless a rule set another, so the client
      // sees an answer that breaks off.
      if (a.close_after_body_bytes) {
        c.write_all(std::string_view(a.body).substr(0, *a.close_after_body_bytes));
        return;
      }
      if (!c.write_all(a.body)) return;
      if (auto conn = r.header("Connection"); conn && lower(*conn) == "close") return;
    }
  }

  void connection(int fd, bool tls) {
    Conn c;
    c.fd = fd;
    int one = 1;
    // Head and body are written separately, and without this the kernel could hold the second
    // small write back until the first is acknowledged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (tls) {
      c.ssl = SSL_new(ctx);
      SSL_set_fd(c.ssl, fd);
      // A failed handshake serves nothing and goes straight to the clean-up.
      if (SSL_accept(c.ssl) == 1) serve(c, true);
      SSL_shutdown(c.ssl);
      SSL_free(c.ssl);
    } else {
      serve(c, false);
    }
    {
      // Forgets the socket before it is closed. Otherwise the destructor could shut down a new
      // socket that was given the same number.
      std::lock_guard g(lock);
      open_fds.erase(fd);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  void accept_loop(int lfd, bool tls) {
    while (!stopping) {
      pollfd p{lfd, POLLIN, 0};
      // The timeout makes the loop look at the stop flag at least about every 100 ms when nobody
      // connects.
      if (::poll(&p, 1, 100) <= 0) continue;
      int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard g(lock);
      // Looked at again because the stop may have come while accept ran; a connection from that
      // moment is closed unserved.
      if (stopping) {
        ::close(fd);
        break;
      }
      // Entered under the same lock as its thread, so the destructor finds both or neither.
      open_fds.insert(fd);
      conn_threads.emplace_back([this, fd, tls] { connection(fd, tls); });
    }
  }
};

namespace {

// Returns the listening socket with the port it got; the caller then owns the socket.
std::expected<std::pair<int, uint16_t>, std::string> listen_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket failed"));
  int one = 1;
  // Lets a fixed port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
  }
  socklen_t len = sizeof a;
  // With port 0 the kernel has picked a free port, and this asks which one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return std::pair{fd, ntohs(a.sin_port)};
}

}  // namespace

FakeGallery::FakeGallery(std::shared_ptr<State> state) : state_(std::move(state)) {}

// Sets up the log, the scenario, TLS and the listeners before any thread runs, so most of the
// state is written here without the mutex. When a step fails, the error text is returned and no
// server is left running.
std::expected<std::unique_ptr<FakeGallery>, std::string> FakeGallery::start(Options options) {
  auto s = std::make_shared<State>();
  s->web_host = std::string(kGalleryServiceHost);
  if (!options.log_path.empty()) {
    // Opened for appending, so lines of earlier runs stay in the file.
    s->log_file = std::fopen(options.log_path.c_str(), "a");
    if (!s->log_file) return std::unexpected("cannot open the log " + options.log_path.string());
  }
  const json& sc = options.scenario;
  if (sc.is_object()) {
    if (sc.contains("rules")) s->add_rules(sc["rules"]);
    if (sc.contains("tokens"))
      for (auto& [t, v] : sc["tokens"].items()) s->tokens[t] = v.value("expiresAt", int64_t{4102444800});
    if (sc.contains("capabilities")) s->capabilities = sc["capabilities"];
    if (sc.contains("uploadObjects")) s->add_objects(sc["uploadObjects"]);
    s->storage_tls = sc.value("storageTls", false);
    s->storage_host = sc.value("storageHost", std::string());
    s->stall_part_puts = sc.value("stallPartPuts", false);
    s->part_read_rate = sc.value("partReadBytesPerSec", uint64_t{0});
    s->part_hold_ms = sc.value("holdPartPutsMs", uint64_t{0});
    s->sign_expiry_secs = sc.value("signExpirySecs", int64_t{3600});
    s->processing_polls = sc.value("processingPolls", uint64_t{1});
    // Keys given replace those of the plain profile, a null removes one, and the others stay.
    if (sc.contains("account") && sc["account"].is_object()) s->account.merge_patch(sc["account"]);
  }
  if (options.tls) {
    // TLS writes go through write(2): a client that hangs up must not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    s->ctx = SSL_CTX_new(TLS_server_method());
    if (!s->ctx || SSL_CTX_use_certificate_chain_file(s->ctx, options.tls->first.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(s->ctx, options.tls->second.c_str(), SSL_FILETYPE_PEM) != 1)
      return std::unexpected(std::string("cannot load the TLS certificate or key"));
  }
  auto plain = listen_loopback(options.port);
  if (!plain) return std::unexpected(plain.error());
  std::tie(s->listen_fd, s->port) = *plain;
  if (options.tls) {
    // The TLS listener takes a free port even when the plain one is fixed; tls_port and the
    // announcement tell which.
    auto secure = listen_loopback(0);
    if (!secure) {
      ::close(s->listen_fd);
      return std::unexpected(secure.error());
    }
    std::tie(s->tls_fd, s->tls_port) = *secure;
    // The threads hold a bare pointer, which stays valid because ~FakeGallery joins them before
    // its shared pointer is released.
    s->tls_accept_thread = std::thread([st = s.get()] { st->accept_loop(st->tls_fd, true); });
  }
  s->accept_thread = std::thread([st = s.get()] { st->accept_loop(st->listen_fd, false); });
  return std::unique_ptr<FakeGallery>(new FakeGallery(std::move(s)));
}

// The order matters. With the accept threads joined first, no connection can be added after the
// list of threads is taken, and the listening sockets are closed only when nothing polls them any
// more.
FakeGallery::~FakeGallery() {
  State& s = *state_;
  s.stopping = true;
  if (s.accept_thread.joinable()) s.accept_thread.join();
  if (s.tls_accept_thread.joinable()) s.tls_accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard g(s.lock);
    // Wakes threads blocked in a read or write on their socket. Each connection closes its own
    // socket, so it is only shut down here.
    for (int fd : s.open_fds) ::shutdown(fd, SHUT_RDWR);
    // The threads are joined outside the lock, because a connection takes it to remove its socket
    // before it ends.
    threads.swap(s.conn_threads);
  }
  for (auto& t : threads) t.join();
  if (s.listen_fd >= 0) ::close(s.listen_fd);
  if (s.tls_fd >= 0) ::close(s.tls_fd);
}

uint16_t FakeGallery::port() const { return state_->port; }
std::optional<uint16_t> FakeGallery::tls_port() const {
  if (state_->tls_fd < 0) return std::nullopt;
  return state_->tls_port;
}
std::string FakeGallery::origin() const { return fmt::format("http://127.0.0.1:{}", state_->port); }

// Uses an ordered object so that the keys print in the order set here; tlsOrigin appears only with
// a TLS listener.
ordered_json FakeGallery::announcement() const {
  ordered_json j;
  j["origin"] = origin();
  j["uploadHost"] = "127.0.0.1";
  if (auto q = tls_port()) j["tlsOrigin"] = fmt::format("https://127.0.0.1:{}", *q);
  return j;
}

void FakeGallery::add_rules(const json& rules) { state_->add_rules(rules); }

void FakeGallery::seed_token(const std::string& token, int64_t expires_at_secs) {
  std::lock_guard g(state_->lock);
  state_->tokens[token] = expires_at_secs;
}

void FakeGallery::add_upload_objects(const json& objects) { state_->add_objects(objects); }

json FakeGallery::object_state(const std::string& id) const {
  std::lock_guard g(state_->lock);
  auto it = state_->objects.find(id);
  if (it == state_->objects.end()) return nullptr;
  // Although this method is const, the first call after completion computes and stores the digest
  // in the shared state, which is why the mutex is needed for more than reading.
  return {{"status", it->second.status}, {"sha256", state_->object_sha256(it->second)},
          {"byteSize", it->second.byte_size}};
}

json FakeGallery::order_drafts() const {
  std::lock_guard g(state_->lock);
  return state_->order_state();
}

void FakeGallery::set_order_chunk_size(uint64_t bytes) {
  std::lock_guard g(state_->lock);
  state_->order_chunk_size = bytes;
}

json FakeGallery::part_log() const {
  std::lock_guard g(state_->lock);
  return {{"parts", state_->part_log}, {"maxConcurrentPuts", state_->max_puts_in_flight},
          {"stalledPuts", state_->stalled_puts}};
}

std::vector<ordered_json> FakeGallery::requests() const {
  std::lock_guard g(state_->lock);
  // Returns a copy made under the lock, so the caller can walk it while further requests are
  // logged.
  return state_->log;
}

}  // namespace zs::fake
