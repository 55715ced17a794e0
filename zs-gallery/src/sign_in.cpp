/*
 * Signs a user in through the browser with an OAuth authorization code and PKCE, taking the
 * redirect on a short-lived HTTP listener on loopback. start_oauth_sign_in opens the listener and
 * builds the authorization URL around a fresh state and verifier; await_oauth_callback then waits
 * for the code, trades it for a session and stores that. Both steps share one PendingSignIn, whose
 * listener is closed when the wait ends, so it serves a single wait. Connections are handled one
 * at a time: SocketReader feeds LineReader, handle_callback_request judges the head, and its
 * CallbackOutcome says what to answer and whether to go on waiting.
 */
#include "zs/gallery/sign_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "zs/core/base64.hpp"
#include "zs/core/digest.hpp"
#include "zs/gallery/url.hpp"
#include "zs/win32/text.hpp"
#include "zs/win32/crypto_library.hpp"

namespace zs {
namespace {

using Clock = std::chrono::steady_clock;
using End = CallbackOutcome::End;

constexpr std::string_view kSignedInText =
    "Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select.";
constexpr std::string_view kCancelledText = "Sign-in was cancelled. You can return to Zelnor Select.";
constexpr std::string_view kTimedOutText = "Sign-in timed out waiting for Zelnor Dorazer callback.";
constexpr std::string_view kTooLargeText = "OAuth callback exceeded 8192-byte limit";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) { return text::trim_unicode_space(s); }

bool ascii_iequals(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// Lines of at most the head limit plus one byte in all, through an 8192-byte buffer.
class LineReader {
 public:
  explicit LineReader(ByteReader& r) : reader_(r) {}

  // Ok with a line (its "\n" included, unless the stream ended first); End
  // when no byte came; any other status as the reader gave it.
  ReadStatus read_line(std::string& line) {
    line.clear();
    for (;;) {
      // Refilled only once it is used up, so bytes read past one newline stay for the next call.
      if (pos_ == len_) {
        size_t want = std::min(buffer_.size(), left_);
        // With the budget spent, the bytes gathered so far count as a line. A 9000-byte request
        // line comes back as 8193 bytes, one over the limit, which is how the caller sees that it
        // was too long.
        if (want == 0) return line.empty() ? ReadStatus::End : checked(line);
        size_t n = 0;
        ReadStatus s = reader_.read(buffer_.data(), want, n);
        if (s == ReadStatus::End) return line.empty() ? ReadStatus::End : checked(line);
        if (s != ReadStatus::Ok) return s;
        // An Ok read must bring 1 to want bytes: zero could loop without end, and more would run
        // past the buffer.
        if (n == 0 || n > want) return ReadStatus::Failed;
        left_ -= n;
        pos_ = 0;
        len_ = n;
      }
      const char* start = buffer_.data() + pos_;
      const void* nl = memchr(start, '\n', len_ - pos_);
      size_t take = nl ? static_cast<const char*>(nl) - start + 1 : len_ - pos_;
      line.append(start, take);
      pos_ += take;
      if (nl) return checked(line);
    }
  }

 private:
  // Checked on the whole line, since one character may be split between two reads.
  static ReadStatus checked(const std::string& line) { return text::is_valid_utf8(line) ? ReadStatus::Ok : ReadStatus::Failed; }

  ByteReader& reader_;
  std::vector<char> buffer_ = std::vector<char>(kCallbackHeadLimit);
  size_t pos_ = 0, len_ = 0;
  // Shared by all lines of the head and never reset, so each connection needs its own LineReader.
  size_t left_ = kCallbackHeadLimit + 1;
};

// Answers the browser but leaves the sign-in open, for requests that are not the awaited callback.
CallbackOutcome answer(uint16_t status, std::string_view message) { return {status, message, End::KeepWaiting, {}, {}}; }
// Ends the sign-in: message is shown in the browser, failure becomes the error given to the
// caller.
CallbackOutcome failed(uint16_t status, std::string_view message, std::string failure) {
  return {status, message, End::Failed, {}, std::move(failure)};
}
CallbackOutcome closed(ReadStatus s) {
  CallbackOutcome o;
  if (s == ReadStatus::Cancelled) o.end = End::Cancelled;
  if (s == ReadStatus::TimedOut) o.end = End::TimedOut;
  return o;
}

std::string_view reason_of(uint16_t status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    default: return "Error";
  }
}

// Reads on an accepted connection in polls of at most 50 ms, so that the
// cancel flag and the sign-in's deadline are seen between reads, and the
// whole head must arrive within its time limit.
class SocketReader final : public ByteReader {
 public:
  SocketReader(int fd, const std::atomic<bool>& cancel, Clock::time_point deadline)
      : fd_(fd), cancel_(cancel), deadline_(deadline), head_deadline_(Clock::now() + kCallbackHeadTimeout) {}

  ReadStatus read(char* data, size_t size, size_t& n) override {
    for (;;) {
      if (cancel_.load()) return ReadStatus::Cancelled;
      Clock::time_point now = Clock::now();
      // The sign-in's own deadline gives TimedOut, which ends the whole wait; the head limit gives
      // Failed, which only ends this head.
      if (now > deadline_) return ReadStatus::TimedOut;
      if (now > head_deadline_) return ReadStatus::Failed;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(kCallbackPollInterval.count()));
      if (r < 0 && errno != EINTR) return ReadStatus::Failed;
      if (r <= 0) continue;
      // MSG_DONTWAIT keeps recv from blocking if poll's readiness proves wrong; EAGAIN then leads
      // back to the flag and deadline checks.
      ssize_t got = ::recv(fd_, data, size, MSG_DONTWAIT);
      if (got > 0) {
        n = static_cast<size_t>(got);
        return ReadStatus::Ok;
      }
      if (got == 0) return ReadStatus::End;
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      return ReadStatus::Failed;
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& cancel_;
  Clock::time_point deadline_, head_deadline_;
};

}  // namespace

// The descriptor has one owner: the held one is closed before the other is taken, and the source
// is left at -1 so that its close does nothing. Without the self check, a self-move would close
// the descriptor and lose it.
ListenerSocket& ListenerSocket::operator=(ListenerSocket&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

void ListenerSocket::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// n counts random bytes, not characters: 24 bytes encode to 32 characters. A failing generator
// aborts the process, because no state or verifier may be built from the zero-filled buffer.
std::string random_base64url(size_t n) {
  std::string bytes(n, '\0');
  if (n > 0 && ossl::RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) std::abort();
  return base64url_encode(bytes);
}

// Hashes the verifier's text as it is sent later, not the random bytes behind it, and encodes the
// raw 32-byte digest rather than its hex form, as S256 requires.
std::string pkce_challenge_s256(std::string_view verifier) {
  auto digest = sha256_bytes(verifier);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The socket already listens when the URL is returned, so a browser that redirects quickly waits
// in the backlog until await_oauth_code accepts it.
std::expected<PendingSignIn, GalleryError> start_oauth_sign_in(const GalleryConnection& connection) {
  PendingSignIn p;
  p.listener = ListenerSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!p.listener.is_open()) return std::unexpected(GalleryError::from_io(last_os_error()));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname reads it back for the redirect URI and
  // the later Host check.
  addr.sin_port = 0;
  if (::bind(p.listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(p.listener.fd(), SOMAXCONN) != 0)
    return std::unexpected(GalleryError::from_io(last_os_error()));
  socklen_t len = sizeof addr;
  if (::getsockname(p.listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(GalleryError::from_io(last_os_error()));
  p.port = ntohs(addr.sin_port);
  // A non-blocking listener makes accept4 return at once when nobody connects, so the wait loop
  // can look at the cancel flag and the deadline.
  int flags = ::fcntl(p.listener.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(p.listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0)
    return std::unexpected(GalleryError::from_io(last_os_error()));

  p.redirect_uri = fmt::format("http://127.0.0.1:{}{}", p.port, kOAuthCallbackPath);
  p.state = random_base64url(24);
  // 48 bytes give 64 characters, within the 43 to 128 that PKCE allows. The URL carries only the
  // challenge; the verifier itself is first sent in the token request.
  p.code_verifier = random_base64url(48);

  std::string base;
  const GalleryOrigin& origin = connection.client->origin;
  // A loopback origin serves its own authorize page. Its trailing slashes are dropped because the
  // path appended below starts with one.
  if (origin.is_loopback) {
    base = origin.url;
    while (!base.empty() && base.back() == '/') base.pop_back();
  } else {
    base = fmt::format("https://www.{}", kGalleryServiceHost);
  }
  std::string query = form_urlencode({{"response_type", "code"},
                                      {"client_id", std::string(kGalleryClientId)},
                                      {"redirect_uri", p.redirect_uri},
                                      {"state", p.state},
                                      {"code_challenge", pkce_challenge_s256(p.code_verifier)},
                                      {"code_challenge_method", "S256"},
                                      {"scope", std::string(kAccountScopeList)}});
  auto url = parse_url(base + "/oauth/authorize?" + query);
  if (!url) return std::unexpected(GalleryError::message(url.error()));
  p.authorization_url = url->href();
  return p;
}

// Judges one request head without touching a socket, so any ByteReader can drive it. Failed and
// Code end the sign-in, while a refusal made by answer() leaves it waiting for the real callback.
CallbackOutcome handle_callback_request(ByteReader& reader, uint16_t port, std::string_view state) {
  LineReader lines(reader);
  std::string request_line;
  ReadStatus s = lines.read_line(request_line);
  if (s != ReadStatus::Ok) return closed(s);
  if (request_line.size() > kCallbackHeadLimit)
    return failed(400, "Request header too large", std::string(kTooLargeText));

  // The limit covers the request line and headers together, line ends included: a 200-byte request
  // line leaves 7992 bytes for the rest.
  size_t head = request_line.size();
  size_t host_lines = 0;
  std::string host;
  std::string line;
  for (;;) {
    s = lines.read_line(line);
    if (s == ReadStatus::Cancelled || s == ReadStatus::TimedOut) return closed(s);
    if (s != ReadStatus::Ok) break;  // the end of the stream or a read error ends the head
    head += line.size();
    if (head > kCallbackHeadLimit) return failed(400, "Request header too large", std::string(kTooLargeText));
    if (line == "\n" || line == "\r\n") break;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view name = trim(std::string_view(line).substr(0, colon));
    if (ascii_iequals(name, "Host")) {
      host = std::string(trim(std::string_view(line).substr(colon + 1)));
      // A repeated Host line overwrites the value, so the lines are counted and any number but one
      // is refused below.
      ++host_lines;
    } else if (ascii_iequals(name, "Content-Length") || ascii_iequals(name, "Transfer-Encoding")) {
      // Returns before the method, path and state are looked at, and ends the sign-in rather than
      // just refusing the request.
      return failed(400, "Request body not allowed", "Rejected OAuth callback containing body framing header");
    }
  }

  // Splitting on white space also drops the closing line end. A usual request line gives three
  // words, of which the HTTP version is not checked. The words point into request_line, so it must
  // stay unchanged while they are in use.
  std::vector<std::string_view> words;
  std::string_view rest = request_line;
  while (!rest.empty()) {
    while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
    size_t k = 0;
    while (k < rest.size() && !is_space(rest[k])) ++k;
    if (k > 0) words.push_back(rest.substr(0, k));
    rest.remove_prefix(k);
  }
  if (words.size() < 2 || words[0] != "GET") return answer(405, "Method Not Allowed");
  std::string_view target = words[1];
  // Without the leading slash, text glued onto the port below could change the host or port that
  // gets parsed.
  if (target.empty() || target.front() != '/') return answer(400, "Invalid request target");
  auto url = parse_url(fmt::format("http://127.0.0.1:{}{}", port, target));
  if (!url) return {};
  if (url->path != kOAuthCallbackPath) return answer(404, "Not Found");
  // The value must match in full, so localhost with the right port is refused too.
  if (host_lines != 1 || host != fmt::format("127.0.0.1:{}", port)) return answer(400, "Invalid Host header");

  FormPairs params = parse_form_urlencoded(url->query.value_or(""));
  auto find = [&](std::string_view name) -> const std::string* {
    for (const auto& [k, v] : params)
      if (k == name) return &v;
    return nullptr;
  };
  // find returns the first match, so with a repeated name the order would decide; state=a&state=b
  // is refused instead.
  for (size_t i = 0; i < params.size(); ++i)
    for (size_t j = i + 1; j < params.size(); ++j)
      if (params[i].first == params[j].first) return answer(400, "Duplicate OAuth parameter");
  // Compared before error and code are read, so a request without this sign-in's state can neither
  // cancel it through error nor supply a code.
  const std::string* got_state = find("state");
  if (!got_state || *got_state != state) return answer(400, "State mismatch");
  // The page shows a fixed text with status 200; the error value itself goes only into the failure
  // for the caller.
  if (const std::string* error = find("error"))
    return failed(200, kCancelledText, fmt::format("Zelnor Dorazer sign-in failed: {}", *error));
  const std::string* code = find("code");
  // Accepts 1 to 512 bytes of visible ASCII. A space, a control character or a decoded byte from
  // 0x80 up clears code_ok; such high bytes fail as negative values where char is signed and as
  // values above 0x7E where it is not.
  bool code_ok = code && !code->empty() && code->size() <= 512;
  for (size_t i = 0; code_ok && i < code->size(); ++i) code_ok = (*code)[i] >= 0x21 && (*code)[i] <= 0x7E;
  if (!code_ok)
    return failed(400, "Missing or invalid authorization code", "Missing or invalid OAuth authorization code");
  return {200, kSignedInText, End::Code, *code, {}};
}

// The message enters the HTML as it stands, so it must be fixed text, as the messages of
// handle_callback_request are. Doubled braces are fmt's escape for the single ones CSS needs.
std::string callback_response(uint16_t status, std::string_view message) {
  std::string body = fmt::format(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Zelnor Select</title><style>"
      "body{{margin:0;font-family:'Segoe UI',system-ui,sans-serif;background:#1e1e1e;color:#f5f5f7;"
      "display:flex;align-items:center;justify-content:center;height:100vh}}"
      ".card{{background:#252527;border:1px solid rgba(255,255,255,0.12);border-radius:12px;padding:28px 34px;"
      "max-width:420px;text-align:center}}"
      "h2{{margin:0 0 8px;font-size:18px}}"
      "p{{margin:0;color:#b2b2b8;font-size:13px;line-height:1.5}}"
      "</style></head><body><div class=\"card\"><h2>Zelnor Select</h2><p>{}</p></div></body></html>",
      message);
  // Content-Length needs the size of the finished body in bytes, hence the two steps. The policy
  // must allow inline styles, or the page would lose its own.
  return fmt::format(
      "HTTP/1.1 {} {}\r\n"
      "Content-Type: text/html; charset=utf-8\r\n"
      "Content-Length: {}\r\n"
      "Cache-Control: no-store\r\n"
      "Pragma: no-cache\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'\r\n"
      "Connection: close\r\n"
      "\r\n{}",
      status, reason_of(status), body.size(), body);
}

// Best effort: a peer that has gone, or stalls past the send timeout, misses the page, but the
// outcome is already settled. MSG_NOSIGNAL turns a broken connection into an error instead of a
// SIGPIPE that could end the process.
void write_callback_response(int fd, uint16_t status, std::string_view message) {
  std::string bytes = callback_response(status, message);
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// The deadline is fixed once, so limit spans the whole wait however many stray connections arrive.
// pending.cancel must point to a flag, as it is read without a null check.
std::expected<std::string, GalleryError> await_oauth_code(PendingSignIn& pending, std::chrono::milliseconds limit) {
  // Closes the listener on every return path, so a second wait on the same PendingSignIn gets the
  // EBADF error below.
  struct CloseOnReturn {
    ListenerSocket& s;
    ~CloseOnReturn() { s.close(); }
  } close_listener{pending.listener};
  if (!pending.listener.is_open()) return std::unexpected(GalleryError::from_io(os_error(EBADF)));
  const Clock::time_point deadline = Clock::now() + limit;
  const std::atomic<bool>& cancel = *pending.cancel;
  for (;;) {
    if (cancel.load()) return std::unexpected(GalleryError::cancelled());
    if (Clock::now() > deadline) return std::unexpected(GalleryError::message(std::string(kTimedOutText)));
    ListenerSocket conn(::accept4(pending.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.is_open()) {
      // Nobody is waiting, a signal came in or a peer left early; other errors end the sign-in.
      // The pause keeps the non-blocking accept from spinning.
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
        std::this_thread::sleep_for(kCallbackPollInterval);
        continue;
      }
      return std::unexpected(GalleryError::from_io(last_os_error()));
    }
    // A stalled reader of the answer must not hold the wait either.
    timeval tv{static_cast<time_t>(kCallbackHeadTimeout.count() / 1000), 0};
    (void)::setsockopt(conn.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Built right after the accept, since the head's time limit starts here. It also gets the
    // overall deadline, so a late connection cannot stretch the wait by a full head timeout.
    SocketReader reader(conn.fd(), cancel, deadline);
    CallbackOutcome o = handle_callback_request(reader, pending.port, pending.state);
    if (o.status != 0) write_callback_response(conn.fd(), o.status, o.message);
    conn.close();
    switch (o.end) {
      // Continues the for loop, not the switch, and so goes back to accept.
      case End::KeepWaiting: continue;
      case End::Cancelled: return std::unexpected(GalleryError::cancelled());
      case End::TimedOut: return std::unexpected(GalleryError::message(std::string(kTimedOutText)));
      case End::Failed: return std::unexpected(GalleryError::message(std::move(o.failure)));
      case End::Code: return std::move(o.code);
    }
  }
}

// Returns the session only once it is stored, so a failed save fails the sign-in as well.
std::expected<StoredSession, GalleryError> await_oauth_callback(GalleryConnection& connection, PendingSignIn& pending,
                                                                std::chrono::milliseconds limit) {
  auto code = await_oauth_code(pending, limit);
  if (!code) return std::unexpected(code.error());
  // Repeats the redirect URI of the authorization request and reveals the verifier, which the
  // server can hash and compare with the challenge it got earlier.
  nlohmann::json body = {{"client_id", std::string(kGalleryClientId)},
                         {"code", *code},
                         {"code_verifier", pending.code_verifier},
                         {"grant_type", "authorization_code"},
                         {"redirect_uri", pending.redirect_uri}};
  auto answer = send_gallery_request(*connection.client, "POST", "/oauth/token", std::nullopt, body, std::nullopt,
                                     std::nullopt);
  if (!answer) return std::unexpected(answer.error());
  auto session = parse_token_response(answer->body, false);
  if (!session) return std::unexpected(session.error());
  if (auto saved = store_user_session(connection, *session); !saved) return std::unexpected(saved.error());
  claim_device_galleries(connection, session->access_token);
  return session;
}

}  // namespace zs
