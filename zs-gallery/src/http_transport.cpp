/*
 * Runs single HTTP exchanges through libcurl and reports each as an HttpOutcome. The first
 * exchange of a transport loads the library and creates a share object, through which the easy
 * handles of different threads reuse connections, TLS sessions and DNS results. perform_exchange
 * takes this thread's handle, resets it, sets the options and blocks while the callbacks fill a
 * Transfer on its stack. Afterwards the flags in that Transfer, together with curl's result code,
 * decide which kind of outcome is returned. Redirects are not followed and nothing is retried
 * here.
 */
#include "http_transport.hpp"

#include "curl_api.hpp"


#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "zs/core/atomic_write.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

namespace {
// Loaded by the first exchange (`start`); every share and handle comes after it.
const CurlApi& curl() { return *curl_api(nullptr); }
}  // namespace

// The library is loaded and the connection cache made by the first exchange,
// so a process that never speaks HTTP never maps the library.
struct HttpTransport {
  // Guards the creation of `share` and the writing of `start_error`; both are only read after
  // call_once has returned.
  std::once_flag started;
  std::string start_error;
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl_lock_data, so DNS and connection
  // lookups do not block each other.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  bool loopback = false;
  // Test builds only: an extra CA next to the system's, and port 443 sent to 127.0.0.1:PORT.
  std::string ca_blob;
  std::string connect_to;
  ~HttpTransport() {
    // libcurl refuses to free a share that handles still use. Each ThreadHandles entry therefore
    // owns a reference to its transport, and this runs only after those handles are gone.
    if (share) curl().share_cleanup(share);
  }
};

namespace {

constexpr long kConnectTimeoutMs = 20000;
constexpr long kTotalTimeoutMs = 120000;
constexpr size_t kDiscardLimit = 1 << 20;  // an unread answer body is drained up to this, then dropped

// The requested access type is ignored: shared reads take the mutex exclusively as well.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpTransport*>(user)->locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpTransport*>(user)->locks[static_cast<size_t>(data)].unlock();
}

// The easy handles of this thread, one per transport; handles of transports
// whose client is gone are dropped when the next one is made.
struct ThreadHandles {
  struct Entry {
    std::shared_ptr<HttpTransport> transport;
    CURL* easy;
  };
  std::vector<Entry> entries;
  ~ThreadHandles() {
    // Runs before `entries` itself is destroyed, so each handle is closed while its transport and
    // share still exist.
    for (auto& e : entries) curl().easy_cleanup(e.easy);
  }
  CURL* handle_for(const std::shared_ptr<HttpTransport>& t) {
    for (auto& e : entries)
      if (e.transport == t) return e.easy;
    std::erase_if(entries, [](Entry& e) {
      // A count of 1 means that only this entry still holds the transport. The handle is closed
      // first; erasing the entry then releases the transport.
      if (e.transport.use_count() > 1) return false;
      curl().easy_cleanup(e.easy);
      return true;
    });
    CURL* h = curl().easy_init();
    if (h) entries.push_back({t, h});
    return h;
  }
};

std::string_view trim_ows(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
  return v;
}

// Compares without regard to case and needs the colon right after the name, so "ETag: x" matches
// "etag" and "ETagged: x" does not.
bool name_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// State of one exchange, handed to the callbacks as their user pointer. It lives in
// perform_exchange's frame and is valid only during easy_perform.
struct Transfer {
  const HttpExchange* exchange = nullptr;
  HttpOutcome* out = nullptr;
  std::chrono::steady_clock::time_point start;
  bool head_done = false;
  bool too_large = false;
  bool discard_stopped = false;
  size_t discarded = 0;
  size_t sent = 0;
  // File bodies: bytes handed over, and the clocks of the stall and answer limits.
  uint64_t file_sent = 0;
  // Starts at -1 so that the first progress call counts as movement, even with 0 bytes sent.
  curl_off_t last_ul = -1;
  std::chrono::steady_clock::time_point last_move;
  std::optional<std::chrono::steady_clock::time_point> body_sent_at;
  std::chrono::milliseconds stall_limit{60000}, answer_limit{120000};
  bool cancelled = false;
  std::string limit_error;
  std::optional<IoError> read_error;
};

size_t on_file_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto& range = *t->exchange->file_body;
  // Never reads past the range, even if the file is longer. At the end this is 0, which tells
  // libcurl the body is complete.
  size_t take = static_cast<size_t>(std::min<uint64_t>(size * n, range.length - t->file_sent));
  if (take == 0) return 0;
  if (auto r = read_exact_at(*range.file, std::span(reinterpret_cast<std::byte*>(buffer), take), range.offset + t->file_sent);
      !r) {
    // Kept so that perform_exchange can report the file error itself and not just curl's abort.
    t->read_error = r.error();
    return CURL_READFUNC_ABORT;
  }
  t->file_sent += take;
  return take;
}

// libcurl calls this to rewind when it has to send the body again. The offset counts from the
// start of the range, not of the file; range.offset is added on reading.
int on_file_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > t->exchange->file_body->length)
    return CURL_SEEKFUNC_CANTSEEK;
  t->file_sent = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Cancel, stall and answer limits of a file body; non-zero ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (t->exchange->cancel && t->exchange->cancel->load()) {
    t->cancelled = true;
    return 1;
  }
  // Past this point come the limits for file bodies, which apply until the answer's head is in;
  // cancel works throughout.
  if (!t->exchange->file_body || t->head_done) return 0;
  auto now = std::chrono::steady_clock::now();
  if (ulnow != t->last_ul) {
    t->last_ul = ulnow;
    t->last_move = now;
  }
  // Once the whole body is out, the stall limit gives way to the answer limit. An empty file gets
  // here at once, since 0 >= 0.
  if (static_cast<uint64_t>(ulnow) >= t->exchange->file_body->length) {
    if (!t->body_sent_at) t->body_sent_at = now;
    if (now - *t->body_sent_at > t->answer_limit) {
      t->limit_error = "no answer within the time limit after the body was sent";
      return 1;
    }
  } else if (now - t->last_move > t->stall_limit) {
    t->limit_error = "the upload stalled: no byte was taken within the time limit";
    return 1;
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // libcurl passes one whole header line per call, without a terminating NUL.
  std::string_view line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx one) starts again.
    t->out->etag.reset();
    t->out->retry_after.reset();
    size_t sp = line.find(' ');
    t->out->status = 0;
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      unsigned v = 0;
      // Reads up to three digits after the first space: in "HTTP/2 204" the space is at index 6
      // and the digits at 7 to 9. Without digits the status stays 0.
      for (size_t i = sp + 1; i < sp + 4 && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
      t->out->status = static_cast<uint16_t>(v);
    }
  } else if (line == "\r\n" || line == "\n") {
    // The blank line after a 1xx head does not count, because the real answer still follows. An
    // unreadable status of 0 does end the head.
    if (t->out->status >= 200 || t->out->status < 100) {
      t->head_done = true;
      t->out->elapsed_ms = static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t->start).count());
    }
  } else if (name_is(line, "etag")) {
    // The 5 skips "etag:", and the 12 below skips "retry-after:".
    t->out->etag = std::string(trim_ows(line.substr(5)));
  } else if (name_is(line, "retry-after")) {
    t->out->retry_after = std::string(trim_ows(line.substr(12)));
  }
  return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (!t->exchange->keep_body) {
    t->discarded += len;
    // Taking fewer bytes than offered makes libcurl stop with CURLE_WRITE_ERROR; `discard_stopped`
    // lets perform_exchange still count that as an answer.
    if (t->discarded > kDiscardLimit) {
      t->discard_stopped = true;
      return 0;
    }
    return len;
  }
  std::string& body = t->out->body;
  // Checked before appending, so the kept body never exceeds the limit.
  if (body.size() + len > kResponseBodyLimit) {
    t->too_large = true;
    return 0;
  }
  body.append(data, len);
  return len;
}

size_t on_read(char* buffer, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const auto& bytes = *t->exchange->body;
  // Becomes 0 once every byte is handed over, which ends the body.
  size_t take = std::min(size * n, bytes.size() - t->sent);
  std::memcpy(buffer, bytes.data() + t->sent, take);
  t->sent += take;
  return take;
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > t->exchange->body->size())
    return CURL_SEEKFUNC_CANTSEEK;
  t->sent = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

// Loads the library and makes the transport's connection cache; the error
// text when either fails.
std::string start(HttpTransport& t) {
  std::string error;
  if (curl_api(&error) == nullptr) return error;
  t.share = curl().share_init();
  if (t.share == nullptr) return "could not create the connection cache";
  // Several threads use the share at once, so libcurl needs these callbacks before any handle is
  // attached. The user pointer is the bare transport, which must not move.
  curl().share_setopt(t.share, CURLSHOPT_LOCKFUNC, share_lock);
  curl().share_setopt(t.share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  curl().share_setopt(t.share, CURLSHOPT_USERDATA, &t);
  for (auto data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS})
    if (CURLSHcode rc = curl().share_setopt(t.share, CURLSHOPT_SHARE, data); rc != CURLSHE_OK)
      return curl().share_strerror(rc);
  return {};
}

}  // namespace

// Neither loads the library nor touches the network, so a failed start shows up only in the first
// perform_exchange.
std::expected<std::shared_ptr<HttpTransport>, std::string> make_http_transport(const GalleryOrigin& origin) {
  auto t = std::make_shared<HttpTransport>();
  t->loopback = origin.is_loopback;
#if ZS_TEST_SEAMS
  if (auto ca = seams::test_value("https_ca_file")) {
    auto extra = read_file_bytes(*ca);
    if (!extra) return std::unexpected("https_ca_file: " + extra.error().to_string());
    auto system = read_file_bytes("/etc/ssl/certs/ca-certificates.crt");
    t->ca_blob = (system ? *system + "\n" : std::string()) + *extra;
  }
  if (auto port = seams::test_int("https_connect_to")) {
    if (*port <= 0 || *port > 65535) return std::unexpected(std::string("https_connect_to: invalid port"));
    t->connect_to = fmt::format(":443:127.0.0.1:{}", *port);
  }
#endif
  return t;
}

HttpOutcome perform_exchange(const std::shared_ptr<HttpTransport>& owner, const HttpExchange& ex) {
  HttpOutcome out;
  HttpTransport& transport = *owner;
  // A start that returns an error still completes the call_once: it is not tried again, and each
  // later exchange on this transport gets the same text.
  std::call_once(transport.started, [&] { transport.start_error = start(transport); });
  if (!transport.start_error.empty()) {
    out.kind = HttpOutcome::Kind::Transport;
    out.error = transport.start_error;
    return out;
  }
  static thread_local ThreadHandles handles;
  CURL* h = handles.handle_for(owner);
  if (h == nullptr) {
    out.error = "could not create an HTTP handle";
    return out;
  }
  // Clears the options of the previous exchange but keeps live connections and caches.
  curl().easy_reset(h);
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.exchange = &ex;
  t.out = &out;

  curl().easy_setopt(h, CURLOPT_SHARE, transport.share);
  curl().easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  curl().easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which would be unsafe with several threads.
  curl().easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // A 3xx answer goes back to the caller as it is.
  curl().easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl().easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  long answer_ms = kTotalTimeoutMs;
#if ZS_TEST_SEAMS
  if (auto secs = seams::test_int("http_answer_secs"); secs && *secs > 0) answer_ms = static_cast<long>(*secs * 1000);
  if (auto secs = seams::test_int("http_stall_secs"); secs && *secs > 0) t.stall_limit = std::chrono::seconds(*secs);
#endif
  t.answer_limit = std::chrono::milliseconds(answer_ms);
  // A streamed file body has its own limits (on_progress) instead of one on the whole.
  curl().easy_setopt(h, CURLOPT_TIMEOUT_MS, ex.file_body ? 0L : answer_ms);
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // "*" turns proxies off altogether for a loopback origin; otherwise only the local names bypass
  // them.
  curl().easy_setopt(h, CURLOPT_NOPROXY, transport.loopback ? "*" : "127.0.0.1,localhost");
  if (!transport.ca_blob.empty()) {
    // NOCOPY makes libcurl read the transport's own bytes, so `ca_blob` must stay unchanged during
    // the transfer; `owner` keeps it alive.
    curl_blob blob{transport.ca_blob.data(), transport.ca_blob.size(), CURL_BLOB_NOCOPY};
    curl().easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  }
  curl_slist* connect_to = nullptr;
  if (!transport.connect_to.empty()) {
    connect_to = curl().slist_append(nullptr, transport.connect_to.c_str());
    curl().easy_setopt(h, CURLOPT_CONNECT_TO, connect_to);
  }
  curl().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl().easy_setopt(h, CURLOPT_WRITEDATA, &t);

  // The given headers in order; the library's own Accept and Expect go.
  curl_slist* headers = nullptr;
  bool has_accept = false;
  for (const auto& line : ex.headers) {
    headers = curl().slist_append(headers, line.c_str());
    has_accept = has_accept || name_is(line, "accept");
  }
  // A header name with nothing after the colon tells libcurl to drop its own header of that name.
  // Dropping Expect avoids waiting for a 100 Continue before the body is sent.
  if (!has_accept) headers = curl().slist_append(headers, "Accept:");
  headers = curl().slist_append(headers, "Expect:");
  curl().easy_setopt(h, CURLOPT_HTTPHEADER, headers);

  std::string method(ex.method);
  if (ex.file_body || ex.cancel) {
    // libcurl calls the progress function only while NOPROGRESS is 0.
    curl().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  }
  if (ex.file_body) {
    curl().easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl().easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    curl().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.file_body->length));
    curl().easy_setopt(h, CURLOPT_READFUNCTION, on_file_read);
    curl().easy_setopt(h, CURLOPT_READDATA, &t);
    curl().easy_setopt(h, CURLOPT_SEEKFUNCTION, on_file_seek);
    curl().easy_setopt(h, CURLOPT_SEEKDATA, &t);
    // UPLOAD implies PUT, so any other method has to be named.
    if (method != "PUT") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (ex.body && ex.stream_body) {
    curl().easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl().easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    curl().easy_setopt(h, CURLOPT_READFUNCTION, on_read);
    curl().easy_setopt(h, CURLOPT_READDATA, &t);
    curl().easy_setopt(h, CURLOPT_SEEKFUNCTION, on_seek);
    curl().easy_setopt(h, CURLOPT_SEEKDATA, &t);
    if (method != "PUT") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (ex.body) {
    // libcurl does not copy these bytes; the caller's buffer must last until easy_perform returns.
    // This option implies POST, hence the override for other methods.
    curl().easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(ex.body->data()));
    curl().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
    if (method != "POST") curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET") {
    curl().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    // Naming HEAD through CUSTOMREQUEST alone would leave libcurl waiting for a body that never
    // comes.
    curl().easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  t.start = std::chrono::steady_clock::now();
  t.last_move = t.start;
  CURLcode rc = curl().easy_perform(h);
  // libcurl reads these lists during the transfer without copying them, so they are freed only
  // now. Freeing a null list does nothing.
  curl().slist_free_all(headers);
  curl().slist_free_all(connect_to);
  // The handle keeps no pointer into this frame past the call.
  curl().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);

  auto elapsed = [&] {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.start).count());
  };
  std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl().easy_strerror(rc));
  // Tested first because for these cases curl's code says only that a callback aborted. The status
  // is cleared even if a head had already arrived.
  if (t.cancelled || t.read_error || !t.limit_error.empty()) {
    out.kind = HttpOutcome::Kind::Transport;
    out.status = 0;
    out.elapsed_ms = elapsed();
    out.cancelled = t.cancelled;
    out.read_error = t.read_error;
    out.error = t.limit_error.empty() ? std::move(text) : t.limit_error;
    return out;
  }
  // An unread body cut off at kDiscardLimit still counts as answered, because the status and
  // headers are complete.
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && t.discard_stopped && t.head_done)) {
    out.kind = HttpOutcome::Kind::Answered;
    // With a complete head, on_header has already set the time, which then excludes the body.
    if (!t.head_done) out.elapsed_ms = elapsed();
    return out;
  }
  // No complete head means no usable answer, so a status read from a partial one is dropped.
  if (!t.head_done) {
    out.kind = HttpOutcome::Kind::Transport;
    out.status = 0;
    out.elapsed_ms = elapsed();
    out.error = std::move(text);
    return out;
  }
  // The head arrived but the body did not. The status is kept, and send_gallery_request uses it to
  // recognise a redirect first.
  out.kind = t.too_large ? HttpOutcome::Kind::TooLarge : HttpOutcome::Kind::BodyFailed;
  out.error = std::move(text);
  return out;
}

}  // namespace zs
