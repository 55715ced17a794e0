// zsimg route grammar, text answers, the sniffer, error mapping and answer assembly.
#include <atomic>

#include <fmt/format.h>

#include "zs/core/container/chunks.hpp"
#include "zs/core/container/jpeg_segments.hpp"
#include "zs/core/preview.hpp"
#include "zsimg_internal.hpp"

namespace zs {

#include "zsimg_assets.inc"

namespace {

SharedBytes bytes_of(std::string_view text) {
  return std::make_shared<const std::vector<uint8_t>>(text.begin(), text.end());
}

// Passes printable ASCII and tab. Control characters such as CR and LF fail, since they would
// break a header line, and so do bytes above 0x7E.
bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// There is no bounds check, so the caller must make sure that at + 3 lies inside b.
uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

// The first frame header with a non-zero size before the first scan; 640 x 640 when
// the headers end without one.
SniffedSize jpeg_frame_size(const std::vector<uint8_t>& b) {
  container::SpanSource src{b};
  if (auto f = jpeg::read_frame_size(src)) return {"image/jpeg", f->width, f->height};
  return {"image/jpeg", 640, 640};
}

}  // namespace

// Names are compared exactly, including case, and the first match wins. A missing header and an
// empty one both give "", and has_header tells them apart.
std::string HttpAnswer::header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}
bool HttpAnswer::has_header(std::string_view name) const {
  for (auto& [k, v] : headers)
    if (k == name) return true;
  return false;
}

// Returns the undecoded text after the first "=" of the first matching piece: for key "v",
// "v=a=b&v=c" gives "a=b". A piece without "=" never matches, so "v=" gives an empty value and "v"
// gives none.
std::optional<std::string> query_value(const std::optional<std::string>& query, std::string_view key) {
  if (!query) return std::nullopt;
  std::string_view q = *query;
  while (true) {
    size_t amp = q.find('&');
    std::string_view piece = q.substr(0, amp);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == key) return std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) return std::nullopt;
    q.remove_prefix(amp + 1);
  }
}

std::optional<uint64_t> parse_strict_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    // Tests before multiplying, so value never wraps. After 1844674407370955161 a further 5 is
    // accepted, giving UINT64_MAX, and a 6 is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

ImageResponse text_response(uint16_t status, std::string_view message) {
  ImageResponse r;
  r.status = status;
  r.content_type = std::string(kTextContentType);
  r.body = bytes_of(message);
  r.cache_status = "none";
  return r;
}

ImageResponse cancelled_response() {
  ImageResponse r = text_response(503, kCancelledText);
  r.cache_status = "cancelled";
  return r;
}

namespace {
std::atomic<uint64_t> g_route_parses{0};

// The route is taken by value, so fields parsed before the refusal, such as active and grid, are
// kept. The text is stored as a view and must outlive the route; the callers pass string literals.
ImageRoute refused(ImageRoute route, uint16_t status, std::string_view text) {
  route.kind = ImageRoute::Kind::refused;
  route.status = status;
  route.refusal = text;
  return route;
}
}  // namespace

uint64_t image_route_parse_count() { return g_route_parses.load(); }

ImageRoute parse_image_route(std::string_view path, const std::optional<std::string>& query) {
  // Relaxed order is enough, as the counter guards no other data.
  g_route_parses.fetch_add(1, std::memory_order_relaxed);
  ImageRoute route;
  if (query) {
    std::string_view q = *query;
    while (true) {
      size_t amp = q.find('&');
      std::string_view piece = q.substr(0, amp);
      if (piece == "active=1") route.active = true;
      if (piece == "near=1") route.near = true;
      if (amp == std::string_view::npos) break;
      q.remove_prefix(amp + 1);
    }
  }
  // Tested before the leading slashes are stripped, so "thumb/5" and "//thumb/5" parse to the same
  // photo but carry no grid revision.
  if (path.starts_with("/thumb/")) {
    if (auto grid = query_value(query, "grid")) route.grid = parse_strict_u64(*grid);
  }
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t slash = path.find('/');
  std::string_view word = path.substr(0, slash);
  std::optional<std::string_view> arg;
  // Everything after the first slash is the argument, so "/thumb/12/x" hands "12/x" to the id
  // parser and is refused with 400.
  if (slash != std::string_view::npos) arg = path.substr(slash + 1);
  if (word == "asset") {
    route.kind = ImageRoute::Kind::asset;
    route.name = std::string(arg.value_or(""));
    return route;
  }
  if (word != "thumb" && word != "preview") return refused(std::move(route), 404, "unknown zsimg route");
  route.kind = word == "thumb" ? ImageRoute::Kind::thumb : ImageRoute::Kind::preview;
  auto id = arg ? parse_strict_u64(*arg) : std::nullopt;
  if (!id) return refused(std::move(route), 400, "invalid file id");
  route.file_id = *id;
  route.v = query_value(query, "v").value_or("");
  // A rendition key that does not parse (or both keys) is ignored: the
  // request answers as it did without one.
  auto size = query_value(query, "size");
  auto fill = query_value(query, "fill");
  // Exactly one of the two keys must be present, so !size below means the fill form: "fill=300"
  // gives edge 300 with cover set, and "size=0" gives no rendition.
  if (bool(size) != bool(fill)) {
    auto edge = parse_strict_u64(size ? *size : *fill);
    if (edge && *edge > 0 && *edge <= kMaxRenditionEdge) route.size = RenditionSize{uint32_t(*edge), !size};
  }
  if (route.kind == ImageRoute::Kind::preview) {
    // An absent mode means "fast", but "mode=" yields an empty value and is refused.
    route.mode = query_value(query, "mode").value_or("fast");
    if (route.mode != "fast" && route.mode != "raw") return refused(std::move(route), 400, "invalid preview mode");
  }
  return route;
}

ImageResponse embedded_asset_response(std::string_view name) {
  for (const auto& a : kAssets) {
    if (name == a.name) {
      ImageResponse r;
      r.status = 200;
      r.content_type = a.type;
      // The bytes are copied into a shared vector, so the response owns its body like any other.
      r.body = std::make_shared<const std::vector<uint8_t>>(a.data, a.data + a.size);
      r.cache_status = "embedded";
      r.immutable = true;
      return r;
    }
  }
  return text_response(404, "asset not found");
}

std::optional<SniffedSize> sniff_image_size(const std::vector<uint8_t>& b) {
  if (b.size() < 2) return std::nullopt;
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) {
    // After the 8 signature bytes come the first chunk's length and type, 4 bytes each, so the
    // width lies at 16 and the height at 20, and 24 bytes are needed. A shorter PNG is reported as
    // 640 x 640.
    if (b.size() >= 24) return SniffedSize{"image/png", be32(b, 16), be32(b, 20)};
    return SniffedSize{"image/png", 640, 640};
  }
  if (b[0] != 0xFF || b[1] != jpeg::kSOI) return std::nullopt;
  return jpeg_frame_size(b);
}

bool is_complete_stored_image(const std::vector<uint8_t>& b) {
  if (b.size() >= 8 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) {
    // IHDR first, an IDAT after it, and IEND, every chunk whole with its CRC.
    container::SpanSource src{b};
    bool ihdr = false, idat = false, complete = false;
    chunks::for_each_png_chunk(src, [&](const chunks::Chunk& c) {
      // A chunk reaching past the end stops the walk with complete still false, so a truncated
      // file is rejected.
      if (c.next > b.size()) return false;
      // The first chunk decides: anything but an IHDR of the expected length ends the walk.
      if (!ihdr) {
        ihdr = c.is("IHDR") && c.length == chunks::kIhdrBytes;
        return ihdr;
      }
      if (c.is("IDAT")) idat = true;
      if (c.is("IEND")) {
        // Only IEND can set complete, and only after an IDAT has been seen; a stream that ends
        // without IEND stays incomplete.
        complete = idat;
        return false;
      }
      return true;
    });
    return complete;
  }
  // A JPEG stream with a frame header and a scan, through its EOI.
  return probe_jpeg(b).has_value();
}

std::pair<uint16_t, std::string> io_error_response(const ImagingError& error) {
  switch (error.kind) {
    case ImagingErrorKind::Io:
      // A missing file and a denied one get fixed texts; the other errors pass on their own
      // description.
      if (is_not_found(error.io)) return {404, "source file not found"};
      if (is_access_denied(error.io)) return {403, "permission denied reading source file"};
      return {500, error.to_string()};
    case ImagingErrorKind::NoEmbeddedPreview: return {422, error.to_string()};
    case ImagingErrorKind::FileTooLarge: return {413, error.to_string()};
    default: return {500, error.to_string()};
  }
}

HttpAnswer build_image_response(const ImageResponse& response, const std::optional<std::string>& origin,
                                std::string_view page_origin) {
  HttpAnswer a;
  a.status = response.status;
  auto& h = a.headers;
  h.emplace_back("Content-Type", response.content_type);
  h.emplace_back("X-Content-Type-Options", "nosniff");
  // The allow header below depends on the request's Origin, so a cache must keep answers for
  // different origins apart.
  h.emplace_back("Vary", "Origin");
  h.emplace_back("Access-Control-Expose-Headers",
                 response.full_width ? "X-Photo-Width, X-Photo-Height, X-Photo-Orientation, X-Cache-Status, X-Photo-Note, "
                                       "X-Photo-Full-Width, X-Photo-Full-Height"
                                     : "X-Photo-Width, X-Photo-Height, X-Photo-Orientation, X-Cache-Status, X-Photo-Note");
  h.emplace_back("X-Cache-Status", response.cache_status);
  // An empty page_origin sends no allow header. A missing or unprintable Origin gets page_origin,
  // and a printable one gets it only when it matches after trimming. Any other origin gets no
  // allow header, so a browser keeps the answer from its scripts.
  if (page_origin.empty()) {
  } else if (!origin || !visible_ascii(*origin)) {
    h.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  } else if (trim_ws(*origin) == page_origin) {
    // The compared value, never the blanks around it.
    h.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
  }
  // Immutable answers may be cached for 31536000 seconds, which is 365 days; the rest must not be
  // stored.
  h.emplace_back("Cache-Control", response.immutable ? "public, max-age=31536000, immutable" : "no-store");
  if (response.width) h.emplace_back("X-Photo-Width", fmt::format("{}", *response.width));
  if (response.height) h.emplace_back("X-Photo-Height", fmt::format("{}", *response.height));
  if (response.orientation) h.emplace_back("X-Photo-Orientation", fmt::format("{}", *response.orientation));
  if (!response.note.empty()) h.emplace_back("X-Photo-Note", response.note);
  if (response.full_width) h.emplace_back("X-Photo-Full-Width", fmt::format("{}", *response.full_width));
  if (response.full_height) h.emplace_back("X-Photo-Full-Height", fmt::format("{}", *response.full_height));
  // Checked once all headers are in place. A single value with an unfit byte, for example in the
  // note, replaces the whole answer with a bare 500 that has no headers and an empty body.
  for (auto& [k, v] : h) {
    if (!visible_ascii(v)) {
      HttpAnswer empty;
      empty.status = 500;
      empty.body = std::make_shared<const std::vector<uint8_t>>();
      return empty;
    }
  }
  // The body is never null from here on: a missing one becomes an empty vector.
  a.body = response.body ? response.body : std::make_shared<const std::vector<uint8_t>>();
  return a;
}

HttpAnswer dropped_request_answer() {
  return build_image_response(text_response(500, "image request dropped"), std::nullopt);
}

std::pair<std::string, std::optional<std::string>> split_image_uri(std::string_view path_and_query) {
  // Only the first "?" splits, so later ones stay in the query. "a?" gives an empty query, while
  // "a" gives none.
  size_t q = path_and_query.find('?');
  if (q == std::string_view::npos) return {std::string(path_and_query), std::nullopt};
  return {std::string(path_and_query.substr(0, q)), std::string(path_and_query.substr(q + 1))};
}

ImageResponder& ImageResponder::operator=(ImageResponder&& other) noexcept {
  if (this != &other) {
    // A callback still pending here gets the dropped-request answer before it is replaced, so its
    // request does not go unanswered.
    if (finish_) finish_(dropped_request_answer());
    finish_ = std::move(other.finish_);
    // A moved-from std::function may still hold a target, so it is cleared by hand; otherwise the
    // other responder could answer the same request again.
    other.finish_ = nullptr;
  }
  return *this;
}

ImageResponder::~ImageResponder() {
  if (finish_) {
    auto f = std::move(finish_);
    finish_ = nullptr;
    // Destructors are noexcept by default, so an exception leaving the callback would end the
    // program; it is swallowed instead.
    try {
      f(dropped_request_answer());
    } catch (...) {
    }
  }
}

// Answers at most once. The callback is moved out and finish_ cleared before the call, so a second
// respond or the later destructor finds nothing to run, even if the callback itself leads back
// here.
void ImageResponder::respond(HttpAnswer answer) {
  if (!finish_) return;
  auto f = std::move(finish_);
  finish_ = nullptr;
  f(std::move(answer));
}

}  // namespace zs
