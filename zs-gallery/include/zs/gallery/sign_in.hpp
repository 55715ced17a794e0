#pragma once
// Browser sign-in: the authorisation-code flow with PKCE (S256) whose answer
// arrives on a listener of our own on 127.0.0.1 with a port the system chose.
// The listener takes exactly one valid callback: a bodiless GET of
// /oauth/callback addressed to its own host and port, carrying the state it
// sent, in a head of at most 8192 bytes. Stray requests are answered and the
// wait goes on.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "zs/gallery/gallery_error.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/session.hpp"

namespace zs {

inline constexpr std::string_view kOAuthCallbackPath = "/oauth/callback";
inline constexpr size_t kCallbackHeadLimit = 8192;
inline constexpr std::chrono::milliseconds kCallbackHeadTimeout{5000};
inline constexpr std::chrono::milliseconds kCallbackPollInterval{50};
inline constexpr std::chrono::seconds kSignInTimeLimit{300};

// base64url without padding of `n` bytes of the system's cryptographic generator.
std::string random_base64url(size_t n);
// base64url without padding of the SHA-256 digest of the verifier: 43 characters.
std::string pkce_challenge_s256(std::string_view verifier);

// A socket descriptor closed when its owner goes.
class ListenerSocket {
 public:
  ListenerSocket() = default;
  explicit ListenerSocket(int fd) : fd_(fd) {}
  ListenerSocket(ListenerSocket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  ListenerSocket& operator=(ListenerSocket&& o) noexcept;
  ListenerSocket(const ListenerSocket&) = delete;
  ListenerSocket& operator=(const ListenerSocket&) = delete;
  ~ListenerSocket() { close(); }
  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  int fd_ = -1;
};

struct PendingSignIn {
  std::string authorization_url;  // opened in the browser
  std::string redirect_uri;       // "http://127.0.0.1:<port>/oauth/callback"
  std::string state;              // 24 random bytes, 32 characters
  std::string code_verifier;      // 48 random bytes, 64 characters; never shown
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  ListenerSocket listener;        // bound to 127.0.0.1, non-blocking
  uint16_t port = 0;
};

// Binds the listener and forms the authorisation URL on the service's website
// (or on a loopback origin itself). Fails with Io or with the URL parser's text.
std::expected<PendingSignIn, GalleryError> start_oauth_sign_in(const GalleryConnection& connection);

// Waits until a valid callback brings the authorisation code, the cancel flag
// is set (Cancelled), the limit passes, or a callback ends the sign-in. The
// listener is closed on return, in every case.
std::expected<std::string, GalleryError> await_oauth_code(PendingSignIn& pending, std::chrono::milliseconds limit);

// The whole wait: the code, then its exchange at POST /oauth/token (with the
// verifier), the account session saved under the session locks, and the
// claim of the device session's galleries. The new session, or the first error.
std::expected<StoredSession, GalleryError> await_oauth_callback(GalleryConnection& connection, PendingSignIn& pending,
                                                                std::chrono::milliseconds limit);

// The source of one callback request's bytes.
enum class ReadStatus { Ok, End, Failed, Cancelled, TimedOut };
struct ByteReader {
  virtual ~ByteReader() = default;
  // Fills up to `size` bytes; Ok with n > 0, End at the end of the stream,
  // Failed on a read error or the head's time limit, Cancelled and TimedOut
  // when the sign-in itself ends while the request is being read.
  virtual ReadStatus read(char* data, size_t size, size_t& n) = 0;
};

// What one request comes to: an answer (status 0: close without one), and
// whether the wait goes on, ends with the code or ends with an error.
struct CallbackOutcome {
  enum class End { KeepWaiting, Code, Failed, Cancelled, TimedOut };
  uint16_t status = 0;
  std::string_view message;  // one of the fixed texts of the page
  End end = End::KeepWaiting;
  std::string code;          // End::Code
  std::string failure;       // End::Failed: the text of the Message error
};

// Reads at most 8193 bytes of `reader`; never answers with an input byte.
CallbackOutcome handle_callback_request(ByteReader& reader, uint16_t port, std::string_view state);

// "HTTP/1.1 <status> <reason>", the page's headers and the HTML page holding `message`.
std::string callback_response(uint16_t status, std::string_view message);
// Writes callback_response to an accepted connection; errors are ignored.
void write_callback_response(int fd, uint16_t status, std::string_view message);

}  // namespace zs
