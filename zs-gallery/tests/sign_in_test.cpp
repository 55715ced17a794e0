/*
 * Plays the browser's part of an OAuth sign-in against a real loopback listener and a fake gallery
 * service. A sign-in is started first, which opens the listener and fixes the state and the
 * verifier; a second thread then waits for the code while the test sends raw HTTP to the port. The
 * code that comes back is exchanged together with the verifier, which ties both halves to the same
 * sign-in. The wait and the test share the pending sign-in and its cancel flag, and that flag must
 * be set before a test leaves early. The request rules themselves are checked from memory, without
 * sockets, by a reader that hands out bytes in pieces.
 */
#include "zs/gallery/sign_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/url.hpp"

namespace zs {
namespace {

using namespace std::chrono_literals;
using End = CallbackOutcome::End;

// A connected client socket to 127.0.0.1:port, or -1.
int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port and address go into the structure in network byte order, hence htons here and htonl
  // above.
  a.sin_port = htons(port);
  // A refused connection is a normal result: one test uses it to show that the listener has
  // closed.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  // Limits each receive to 10 seconds, so a listener that does not answer makes a test fail
  // instead of hang.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Sends `request` and reads the answer until the peer closes.
std::string send_raw(uint16_t port, std::string_view request) {
  int fd = connect_loopback(port);
  // The marker cannot be mistaken for an HTTP answer, so a comparison with a status line fails and
  // shows the cause.
  if (fd < 0) return "<refused>";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  // A return of 0 means the peer closed, and a negative one an error or the time limit. Either
  // way, what has arrived so far is returned.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// The Host value is separate from the port, so a test can reach the listener under a name it must
// refuse. Connection: close is needed because send_raw reads until the peer closes.
std::string get(uint16_t port, std::string_view target, std::string_view host) {
  return send_raw(port, fmt::format("GET {} HTTP/1.1\r\nHost: {}\r\nConnection: close\r\n\r\n", target, host));
}

// Ends a wait still running when a test stops early.
struct CancelOnExit {
  // Shares ownership of the flag, so setting it stays valid whatever happens to the sign-in
  // object.
  std::shared_ptr<std::atomic<bool>> flag;
  // The future from std::async blocks in its destructor until the task ends. This object is
  // declared after the future and so destroyed before it; the flag is then set in time, and a
  // failed ASSERT does not have to sit out the whole 20 second wait.
  ~CancelOnExit() { flag->store(true); }
};

// Without a line end, find gives npos and substr returns the whole text, so "<refused>" comes
// through unchanged.
std::string status_line(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

struct SignInFixture : ::testing::Test {
  // Declared before the connection, so the fake outlives the connection that uses its client.
  test::FakeAndClient fc;
  GalleryConnection connection;
  void SetUp() override {
    ASSERT_TRUE(fc.client);
    connection.folder = fc.dir / "conn";
    connection.client = fc.client;
  }
};

TEST(Pkce, RandomValuesAndTheChallengeOfTheKnownVerifier) {
  // SHA-256 of "abc" is ba7816bf...15ad.
  EXPECT_EQ(pkce_challenge_s256("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  // Base64 turns 3 bytes into 4 characters, so 24 bytes give 32 and 48 give 64. Both sizes divide
  // by 3, so no padding arises, and the check of the alphabet below would catch an equals sign.
  std::string a = random_base64url(24), b = random_base64url(24);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_base64url(48).size(), 64u);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
}

TEST_F(SignInFixture, AuthorizationUrlOnALoopbackOriginAndOnTheWebsite) {
  auto p = start_oauth_sign_in(connection);
  ASSERT_TRUE(p) << p.error().to_string();
  std::string port = std::to_string(p->port);
  EXPECT_EQ(p->redirect_uri, "http://127.0.0.1:" + port + "/oauth/callback");
  // The redirect address is a parameter value, so its colons and slashes must be percent-encoded.
  // The text stops at the state, which is random.
  std::string prefix = fc.fake->origin() + "/oauth/authorize?response_type=code&client_id=quillmar-desktop"
                       "&redirect_uri=http%3A%2F%2F127.0.0.1%3A" + port + "%2Foauth%2Fcallback&state=";
  ASSERT_EQ(p->authorization_url.substr(0, prefix.size()), prefix);
  auto url = parse_url(p->authorization_url);
  ASSERT_TRUE(url);
  FormPairs q = parse_form_urlencoded(*url->query);
  // Decodes the query again and checks number and order, so a parameter added, dropped or moved
  // fails here.
  ASSERT_EQ(q.size(), 7u);
  const char* names[] = {"response_type", "client_id", "redirect_uri", "state", "code_challenge",
                         "code_challenge_method", "scope"};
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(q[i].first, names[i]);
  EXPECT_EQ(q[3].second, p->state);
  // The URL carries the hash of the verifier. The verifier itself must stay out of it, as the
  // check at the end of this part confirms, because it is what later proves who began the sign-in.
  EXPECT_EQ(q[4].second, pkce_challenge_s256(p->code_verifier));
  EXPECT_EQ(q[5].second, "S256");
  EXPECT_EQ(q[6].second, kAccountScopeList);
  // In a form-encoded query a space becomes a plus sign and a colon becomes %3A.
  EXPECT_NE(p->authorization_url.find("&scope=profile+galleries%3Aread+"), std::string::npos);
  EXPECT_EQ(p->authorization_url.find(p->code_verifier), std::string::npos);

  auto origin = parse_gallery_origin(builtin_gallery_origin_text());
  ASSERT_TRUE(origin);
  // This connection has a client but no folder, which is enough to start a sign-in.
  GalleryConnection builtin;
  builtin.client = build_gallery_http_client(*origin, {}).value();
  auto w = start_oauth_sign_in(builtin);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->authorization_url.starts_with("https://www.zelnor.example/oauth/authorize?response_type=code&"))
      << w->authorization_url;
}

TEST_F(SignInFixture, BrowserRoundTripGivesACodeTheServiceExchangesWithTheVerifier) {
  auto p = start_oauth_sign_in(connection);
  ASSERT_TRUE(p);
  uint16_t port = p->port;
  auto cancel = p->cancel;
  // The task refers to p, which is declared earlier and so outlives the future. The 20 seconds are
  // just an upper bound; the wait ends when the code arrives.
  auto waited = std::async(std::launch::async, [&] { return await_oauth_code(*p, 20s); });
  CancelOnExit cancel_on_exit{cancel};

  // Stray requests are answered and the wait goes on.
  std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(status_line(get(port, "/favicon.ico", host)), "HTTP/1.1 404 Not Found");
  // Cuts off the scheme, the address and the port, which leaves the path "/oauth/callback" for the
  // request line.
  std::string redirect = p->redirect_uri.substr(std::string("http://127.0.0.1:").size() + std::to_string(port).size());
  // State and path are right here, and just the host name differs. The request must be refused and
  // its code ignored, or the wait would end with "x".
  EXPECT_EQ(status_line(get(port, redirect + "?code=x&state=" + p->state, "localhost:" + std::to_string(port))),
            "HTTP/1.1 400 Bad Request");

  // The browser: the service's authorisation page redirects to the listener.
  auto url = parse_url(p->authorization_url).value();
  // The request goes to the fake service as a browser would send it, with the path and query taken
  // from the sign-in URL.
  std::string authorize = get(fc.fake->port(), url.path + "?" + *url.query, url.host + ":" + std::to_string(*url.port));
  ASSERT_TRUE(status_line(authorize).starts_with("HTTP/1.1 302 ")) << authorize;
  size_t at = authorize.find("Location: ");
  ASSERT_NE(at, std::string::npos);
  // The 10 is the length of "Location: ", and the value runs to the end of that line.
  std::string location = authorize.substr(at + 10, authorize.find("\r\n", at) - at - 10);
  ASSERT_TRUE(location.starts_with(p->redirect_uri + "?code=")) << location;
  std::string page = get(port, location.substr(location.find("/oauth/callback")), host);

  // Bounds the wait before get(), which would otherwise block for as long as the task runs.
  ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
  auto code = waited.get();
  ASSERT_TRUE(code) << code.error().to_string();
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  // The head keeps the line end of its last header, so every header can be searched for together
  // with its line end. If the blank line is found at 200, the head has 202 characters and the body
  // starts at 204.
  std::string head = page.substr(0, page.find("\r\n\r\n") + 2), body = page.substr(head.size() + 2);
  for (const char* h : {"Content-Type: text/html; charset=utf-8\r\n", "Cache-Control: no-store\r\n",
                        "Pragma: no-cache\r\n", "X-Content-Type-Options: nosniff\r\n",
                        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'\r\n",
                        "Connection: close\r\n"})
    EXPECT_NE(head.find(h), std::string::npos) << h;
  EXPECT_NE(head.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
  EXPECT_TRUE(body.starts_with("<!DOCTYPE html>"));
  EXPECT_NE(body.find("<p>Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select.</p>"),
            std::string::npos);
  // The code is a credential until it is exchanged, so the page must not repeat it.
  EXPECT_EQ(body.find(*code), std::string::npos);

  // The code and the verifier pass the service's PKCE check; the listener is gone.
  nlohmann::json exchange_body = nlohmann::ordered_json{{"client_id", "quillmar-desktop"}, {"code", *code},
                                                        {"code_verifier", p->code_verifier},
                                                        {"grant_type", "authorization_code"},
                                                        {"redirect_uri", p->redirect_uri}};
  // The service compares the verifier with the challenge from the first URL, so this succeeds only
  // if both come from the same sign-in.
  auto tokens = send_gallery_request(*fc.client, "POST", "/oauth/token", std::nullopt, exchange_body, std::nullopt,
                                     std::nullopt);
  ASSERT_TRUE(tokens) << tokens.error().to_string();
  EXPECT_TRUE(tokens->body.contains("access_token"));
  // The listener serves one sign-in, so once the code is in, the port must refuse connections.
  EXPECT_EQ(connect_loopback(port), -1);
  EXPECT_FALSE(p->listener.is_open());
}

TEST_F(SignInFixture, CancelAndDeadlineEndTheWaitEvenWithAClientTricklingBytes) {
  {  // no connection open: the cancel flag
    auto p = start_oauth_sign_in(connection);
    ASSERT_TRUE(p);
    auto waited = std::async(std::launch::async, [&] { return await_oauth_code(*p, 20s); });
    CancelOnExit cancel_on_exit{p->cancel};
    // Gives the task time to enter its wait, so that the flag interrupts it instead of being set
    // beforehand.
    std::this_thread::sleep_for(100ms);
    p->cancel->store(true);
    ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
    auto r = waited.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  }
  {  // the limit
    auto p = start_oauth_sign_in(connection);
    ASSERT_TRUE(p);
    // Runs on the test's own thread, since the short limit ends it without help.
    auto r = await_oauth_code(*p, 200ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Sign-in timed out waiting for Zelnor Dorazer callback.");
  }
  {  // a cancel while a client holds a connection open, sending a byte now and then
    auto p = start_oauth_sign_in(connection);
    ASSERT_TRUE(p);
    auto waited = std::async(std::launch::async, [&] { return await_oauth_code(*p, 20s); });
    CancelOnExit cancel_on_exit{p->cancel};
    // The request started here is never completed, so the listener is busy reading a head when the
    // flag is set.
    int fd = connect_loopback(p->port);
    ASSERT_GE(fd, 0);
    ::send(fd, "G", 1, MSG_NOSIGNAL);
    // The pause puts the second byte in a later read, which shows that the client is slow and not
    // silent.
    std::this_thread::sleep_for(300ms);
    ::send(fd, "E", 1, MSG_NOSIGNAL);
    p->cancel->store(true);
    // Well before the head's own time limit, with the connection still open.
    ASSERT_EQ(waited.wait_for(3s), std::future_status::ready);
    auto r = waited.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
    ::close(fd);
  }
  {  // the limit passing while a client still sends
    auto p = start_oauth_sign_in(connection);
    ASSERT_TRUE(p);
    // The limit covers the whole wait. If it were counted anew for each read, a client sending a
    // byte every 200 ms would keep the wait alive for as long as it liked.
    auto waited = std::async(std::launch::async, [&] { return await_oauth_code(*p, 1500ms); });
    CancelOnExit cancel_on_exit{p->cancel};
    int fd = connect_loopback(p->port);
    ASSERT_GE(fd, 0);
    std::future_status st = std::future_status::timeout;
    // Sends for at most 40 × 200 ms = 8 seconds, far beyond the limit of 1.5 seconds, and stops as
    // soon as the wait ends. The listener may have closed by then, so the send must not raise
    // SIGPIPE.
    for (int i = 0; i < 40 && st != std::future_status::ready; ++i) {
      ::send(fd, "G", 1, MSG_NOSIGNAL);
      st = waited.wait_for(200ms);
    }
    ASSERT_EQ(st, std::future_status::ready);
    auto r = waited.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "Sign-in timed out waiting for Zelnor Dorazer callback.");
    ::close(fd);
  }
}

// One request's bytes, handed out in pieces of at most `piece` bytes.
struct StringReader final : ByteReader {
  std::string bytes;
  size_t piece = 1000;
  size_t at = 0;
  // Counts the bytes handed out, so a test can check how far the handler reads.
  size_t taken = 0;
  ReadStatus read(char* data, size_t size, size_t& n) override {
    // Reports the end just when nothing is left, so the last bytes come with Ok and the end
    // follows on the next read.
    if (at == bytes.size()) return ReadStatus::End;
    // The smallest of the buffer, the piece and the rest decides. With 20 bytes, a piece of 7 and
    // a large buffer, the reads give 7, 7 and 6.
    n = std::min({size, piece, bytes.size() - at});
    memcpy(data, bytes.data() + at, n);
    at += n;
    taken += n;
    return ReadStatus::Ok;
  }
};

// No socket is opened on this port; it is just the number the Host header must name.
constexpr uint16_t kPort = 50123;
constexpr std::string_view kState = "s0123456789abcdefghijklmnopqrstu";

// Extra headers must bring their own line ends, because the empty line that closes the head
// follows directly.
std::string request(std::string_view target, std::string_view extra = {}, std::string_view method = "GET") {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", method, target, kPort, extra);
}
std::string cb(std::string_view query) { return fmt::format("/oauth/callback?{}", query); }
// Appends the right state at the end, so a row can concentrate on what comes before it.
std::string with_state(std::string_view query) { return cb(fmt::format("{}&state={}", query, kState)); }

TEST(CallbackRequest, AnswersAndEndingsTable) {
  // Longer than the 512 characters that another row shows to be accepted.
  std::string big_code(600, 'c');
  // A head of exactly `total` bytes: the request line, a padding header, the empty line.
  auto head_of = [](size_t total) {
    std::string start = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Pad: ", with_state("code=abc"), kPort);
    // Four bytes are held back for the line end and the empty line, so the padding fills exactly
    // what remains of the total.
    return start + std::string(total - start.size() - 4, 'p') + "\r\n\r\n";
  };
  struct Row {
    std::string bytes;
    uint16_t status;
    // A view is enough, since it points at literals or at the string `ok`, which is declared
    // before the table and outlives it.
    std::string_view message;
    End end;
    // Holds the code for a row that ends with one and the failure text for the others. It is empty
    // where the wait goes on, because a stray request must not end the sign-in.
    std::string failure_or_code;
  };
  const std::string ok = "Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select.";
  // These texts go to the program, while the message column goes to the browser. The two can
  // differ: the page says "Request body not allowed" where the failure names the framing header.
  const std::string framing = "Rejected OAuth callback containing body framing header";
  const std::string bad_code = "Missing or invalid OAuth authorization code";
  const std::string too_large = "OAuth callback exceeded 8192-byte limit";
  // The rows also fix the order of the checks. A POST with transfer-encoding gets the framing
  // answer and not 405, so framing comes before the method. The last row is cut at 60 bytes,
  // inside the state and before any Host line, and still gets the Host message, so the host comes
  // before the state. Status 0 with an empty message stands for input that gets no answer: no
  // bytes at all, or a byte that is not valid UTF-8.
  const Row rows[] = {
      {request(with_state("code=abc")), 200, ok, End::Code, "abc"},
      {request(cb("state=" + std::string(kState) + "&code=a%2Bb+")), 400, "Missing or invalid authorization code",
       End::Failed, bad_code},
      {request(with_state("code=a%2Bb")), 200, ok, End::Code, "a+b"},
      {"GET " + with_state("code=abc") + " HTTP/1.1\nhOsT :  127.0.0.1:50123 \n\n", 200, ok, End::Code, "abc"},
      {request(with_state("code=abc"), "", "POST"), 405, "Method Not Allowed", End::KeepWaiting, ""},
      {"GET\r\nHost: 127.0.0.1:50123\r\n\r\n", 405, "Method Not Allowed", End::KeepWaiting, ""},
      {"get " + request(with_state("code=abc")).substr(4), 405, "Method Not Allowed", End::KeepWaiting, ""},
      {request("oauth/callback"), 400, "Invalid request target", End::KeepWaiting, ""},
      {request("/favicon.ico"), 404, "Not Found", End::KeepWaiting, ""},
      {request("/oauth/callback/?code=abc&state=" + std::string(kState)), 404, "Not Found", End::KeepWaiting, ""},
      {"GET " + with_state("code=abc") + " HTTP/1.1\r\nHost: localhost:50123\r\n\r\n", 400, "Invalid Host header",
       End::KeepWaiting, ""},
      {"GET " + with_state("code=abc") + " HTTP/1.1\r\n\r\n", 400, "Invalid Host header", End::KeepWaiting, ""},
      {request(with_state("code=abc"), "Host: 127.0.0.1:50123\r\n"), 400, "Invalid Host header", End::KeepWaiting, ""},
      {"GET " + with_state("code=abc") + " HTTP/1.1\r\nHost: 127.0.0.1:50124\r\n\r\n", 400, "Invalid Host header",
       End::KeepWaiting, ""},
      {request(with_state("code=abc&code=abd")), 400, "Duplicate OAuth parameter", End::KeepWaiting, ""},
      {request(cb("code=abc&state=wrong")), 400, "State mismatch", End::KeepWaiting, ""},
      {request(cb("code=abc")), 400, "State mismatch", End::KeepWaiting, ""},
      {request(with_state("code=abc"), "Content-Length: 0\r\n"), 400, "Request body not allowed", End::Failed, framing},
      {request(with_state("code=abc"), "transfer-encoding: chunked\r\n", "POST"), 400, "Request body not allowed",
       End::Failed, framing},
      {request(with_state("error=access_denied")), 200, "Sign-in was cancelled. You can return to Zelnor Select.",
       End::Failed, "Zelnor Dorazer sign-in failed: access_denied"},
      {request(with_state("error=%3Cb%3Ex%3C%2Fb%3E")), 200, "Sign-in was cancelled. You can return to Zelnor Select.",
       End::Failed, "Zelnor Dorazer sign-in failed: <b>x</b>"},
      {request(with_state("code=" + big_code)), 400, "Missing or invalid authorization code", End::Failed, bad_code},
      {request(with_state("code=" + std::string(512, 'c'))), 200, ok, End::Code, std::string(512, 'c')},
      {request(with_state("code=a%20b")), 400, "Missing or invalid authorization code", End::Failed, bad_code},
      {request(with_state("code=")), 400, "Missing or invalid authorization code", End::Failed, bad_code},
      {request(with_state("other=1")), 400, "Missing or invalid authorization code", End::Failed, bad_code},
      {head_of(8192), 200, ok, End::Code, "abc"},
      {head_of(8193), 400, "Request header too large", End::Failed, too_large},
      {"GET /" + std::string(9000, 'a'), 400, "Request header too large", End::Failed, too_large},
      {"", 0, "", End::KeepWaiting, ""},
      {"GET /oauth/callback\xff HTTP/1.1\r\n\r\n", 0, "", End::KeepWaiting, ""},
      {request(with_state("code=abc")).substr(0, 60), 400, "Invalid Host header", End::KeepWaiting, ""},
  };
  for (const Row& r : rows) {
    // Each row runs with large and with small pieces. At 7 bytes, line ends and the closing empty
    // line can fall across two reads, which must not change the result.
    for (size_t piece : {size_t{1000}, size_t{7}}) {
      StringReader reader;
      reader.bytes = r.bytes;
      reader.piece = piece;
      CallbackOutcome o = handle_callback_request(reader, kPort, kState);
      std::string label = r.bytes.substr(0, 120);
      EXPECT_EQ(o.status, r.status) << label;
      EXPECT_EQ(o.message, r.message) << label;
      EXPECT_EQ(o.end, r.end) << label;
      EXPECT_EQ(o.end == End::Code ? o.code : o.failure, r.failure_or_code) << label;
      // One byte beyond the limit of 8192 is enough to know that a head is too long, so the
      // handler must stop there even when 9000 bytes are on offer.
      EXPECT_LE(reader.taken, 8193u) << label;
    }
  }
}

TEST(CallbackRequest, TheAnswerHoldsOnlyTheFixedMessage) {
  std::string page = callback_response(400, "State mismatch");
  // The status number is turned into its standard phrase, and the content type follows directly.
  EXPECT_TRUE(page.starts_with("HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=utf-8\r\n"));
  EXPECT_NE(page.find("<title>Zelnor Select</title>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Zelnor Select</h2><p>State mismatch</p>"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The body starts four characters after the start of the blank line. Everything from there to
  // the end must equal the announced length, or a browser would cut the page short or wait for
  // more.
  size_t body = page.find("\r\n\r\n") + 4;
  EXPECT_NE(page.find("Content-Length: " + std::to_string(page.size() - body) + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace zs
