/*
 * Parses absolute http and https URLs into their components, writes them back as text, and
 * converts name/value pairs to and from form encoding. parse_url cuts the cleaned input into
 * scheme, user information, host, port, path, query and fragment, percent-encoding the text parts
 * as it goes, so href can join the stored fields without escaping anything. Hosts take their own
 * route: a bracketed one is read as IPv6, while another is percent-decoded, mapped to ASCII and
 * read as IPv4 when its last label looks numeric. Failures come back as short messages in a
 * std::expected.
 */
#include "zs/gallery/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "zs/core/path_key.hpp"
#include "zs/win32/text.hpp"

namespace zs {

namespace {

using Fail = std::unexpected<std::string>;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Needs a character that is_hex accepts. Setting bit 0x20 folds upper case to lower, so 'F' (0x46)
// becomes 'f' (0x66) and gives 5 + 10 = 15.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be escaped in the given part. '%' is in none of the sets, so escapes
// already present in the input pass through: "%20" stays as it is and does not become "%2520".
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls and beyond ASCII
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
  switch (set) {
    case EncodeSet::Fragment: return any(" \"<>`");
    case EncodeSet::Query: return any(" \"#<>");
    case EncodeSet::SpecialQuery: return any(" \"#<>'");
    case EncodeSet::Path: return any(" \"#<>?`{}");
    case EncodeSet::Userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Appends to out and works byte by byte, so a multi-byte UTF-8 character becomes one escape per
// byte: C3 A9 is written "%C3%A9".
void percent_encode(std::string& out, std::string_view s, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + s.size());
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// A '%' without two hex digits after it is copied as it stands, so "100%" survives. The result can
// hold arbitrary bytes; both callers pass it through bytes_to_string_lossy.
std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// IPv4 number: decimal, octal with a leading 0, hex with 0x. Values beyond
// 2^32 saturate (every such value is refused by the caller).
std::optional<uint64_t> ipv4_number(std::string_view s) {
  // A part with no characters is refused, but "0x" is not: it loses its prefix, the digit loop
  // does not run and the value is 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) d = hex_value(c);
    else if (radix == 10 && is_digit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Clamping inside the loop keeps the next multiplication within 64 bits, so a very long digit
    // string cannot wrap round to a small, acceptable number.
    if (v > (1ull << 40)) v = 1ull << 40;
  }
  return v;
}

// The views point into s and live no longer than its text. There is at least one part even for
// empty input, which lets callers use back() unchecked. "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Decides whether a host must be an IPv4 address, ignoring one trailing dot. The plain digit test
// catches labels that ipv4_number refuses: "09" is not valid octal, yet the host still goes to
// parse_ipv4 and fails there instead of passing as a name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return Fail("invalid IPv4 address");
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return Fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return Fail("invalid IPv4 address");
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return Fail("invalid IPv4 address");
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (v >> 24) & 255, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// Takes the text between the brackets and returns the address with brackets, in lower-case hex.
// piece is the index of the next 16-bit group to fill, and compress remembers the index just after
// "::", so the groups behind it can be moved to the end once their number is known.
std::expected<std::string, std::string> parse_ipv6(std::string_view s) {
  std::array<uint32_t, 8> a{};
  int piece = 0;
  std::optional<int> compress;
  size_t p = 0;
  // Gives -1 past the end, so the lookahead below needs no separate bounds checks.
  auto at = [&](size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : -1; };
  const Fail bad("invalid IPv6 address");
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad;
    if (at(p) == ':') {
      if (compress) return bad;
      ++p;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<uint32_t>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad;
      // The digits before the dot were read as hex, so step back and read them again as a decimal
      // octet. Two free groups are needed for the four octets, hence piece may be at most 6.
      p -= length;
      if (piece > 6) return bad;
      int seen = 0;
      while (at(p) != -1) {
        std::optional<uint32_t> v4;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return bad;
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return bad;
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          uint32_t n = static_cast<uint32_t>(at(p) - '0');
          // A second digit after a 0 is refused, so "0" is valid but "01" is not.
          if (!v4) v4 = n;
          else if (*v4 == 0) return bad;
          else v4 = *v4 * 10 + n;
          if (*v4 > 255) return bad;
          ++p;
        }
        // Two octets share one group: 192 then 168 gives 192 * 0x100 + 168 = 0xC0A8. The index
        // moves on after the second and fourth octet.
        a[piece] = a[piece] * 0x100 + *v4;
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A lone colon at the end, as in "1:", is an error. In "1::" a second colon follows, and the
      // next turn of the loop takes it as the compression.
      if (at(p) == -1) return bad;
    } else if (at(p) != -1) {
      return bad;
    }
    a[piece] = value;
    ++piece;
  }
  if (compress) {
    // Moves the groups after "::" to the end, last one first. For "1::2", piece is 3 and compress
    // is 2, so one swap exchanges a[7] with a[2], leaving zeros between 1 and 2.
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad;
  }
  // The first longest run of two or more zero pieces is written "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) { ++i; continue; }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) { best = i; best_len = j - i; }
    i = j;
  }
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // A group before the run has already written its own colon, so one more completes the "::";
      // at index 0 both are needed.
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

bool forbidden_domain_char(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Plain ASCII names are just lower-cased. Names with non-ASCII bytes or an "xn--" label go through
// ICU, so that existing Punycode labels are validated too.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  bool ace = false;
  for (auto label : split_dots(domain))
    if (label.size() >= 4 && text::ascii_lower(label.substr(0, 4)) == "xn--") ace = true;
  if (ascii && !ace) return text::ascii_lower(domain);
  UErrorCode status = U_ZERO_ERROR;
  // The handle is opened on the first call and reused afterwards. Later calls do not touch status
  // here, which is why the handle itself is tested.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (idna == nullptr) return Fail("international domain names are unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  status = U_ZERO_ERROR;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  // On overflow n holds the length ICU needs, so a second call with that size can fit. status must
  // be cleared first, since ICU functions return at once when handed a failure code.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<size_t>(n), '\0');
    status = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  // Hyphen placement and DNS lengths are not checked for URLs.
  const uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
                           UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return Fail("invalid international domain name");
  out.resize(static_cast<size_t>(n));
  return out;
}

// The order matters: escapes are decoded before the forbidden characters are checked, so "a%2Fb"
// turns into "a/b" and is refused, and the numeric test sees the mapped name.
std::expected<std::string, std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return Fail("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  std::string domain = bytes_to_string_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ascii->empty()) return Fail("empty host");
  for (char c : *ascii)
    if (forbidden_domain_char(static_cast<unsigned char>(c))) return Fail("invalid domain character");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Escaped dots count as dots, so "%2E" is treated like "." when the path is resolved.
bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && text::ascii_lower(s) == "%2e"); }
bool is_double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l = text::ascii_lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

}  // namespace

// Returns 0 for a scheme without a known default.
uint16_t default_port_of(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return 0;
}

uint16_t Url::port_or_default() const { return port ? *port : default_port_of(scheme); }

// Relies on the fields being encoded already. A query or fragment that is present but empty still
// writes its "?" or "#", and a password without a username gives ":password@".
std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host;
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Works through one cleaned copy of the input with string views, copying what it keeps into the
// Url before that copy goes away. i marks the start of the part still to be read.
std::expected<Url, std::string> parse_url(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go, then every tab and line break.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  for (char c : bytes_to_string_lossy(raw))
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  std::string_view s = input;

  Url u;
  size_t i = 0;
  if (s.empty() || !is_alpha(s[0])) return Fail("relative URL without a base");
  while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  if (i == s.size() || s[i] != ':') return Fail("relative URL without a base");
  u.scheme = text::ascii_lower(s.substr(0, i));
  if (u.scheme != "http" && u.scheme != "https") return Fail("unsupported URL scheme");
  ++i;
  while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;

  // Authority: up to the first "/", "\", "?" or "#"; user information before its last "@".
  size_t end = s.find_first_of("/\\?#", i);
  if (end == std::string_view::npos) end = s.size();
  std::string_view authority = s.substr(i, end - i);
  // Splitting at the last "@" leaves earlier ones in the user information, where they are escaped:
  // "a@b@host" has the username "a%40b". The first ":" separates the password.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view info = authority.substr(0, at);
    size_t colon = info.find(':');
    percent_encode(u.username, info.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos) percent_encode(u.password, info.substr(colon + 1), EncodeSet::Userinfo);
    authority = authority.substr(at + 1);
    if (authority.empty()) return Fail("empty host");
  }
  // Host, then an optional port after the first ":" outside brackets.
  size_t colon = std::string_view::npos;
  bool brackets = false;
  for (size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') brackets = true;
    else if (authority[k] == ']') brackets = false;
    else if (authority[k] == ':' && !brackets) { colon = k; break; }
  }
  std::string_view host = authority.substr(0, colon);
  if (host.empty()) return Fail("empty host");
  auto parsed_host = parse_host(host);
  if (!parsed_host) return Fail(parsed_host.error());
  u.host = std::move(*parsed_host);
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    // "host:" with nothing after the colon is accepted and counts as having no port.
    if (!digits.empty()) {
      uint64_t v = 0;
      for (char c : digits) {
        if (!is_digit(c)) return Fail("invalid port number");
        v = v * 10 + static_cast<uint64_t>(c - '0');
        // Checked after each digit, so v cannot overflow however long the digit string is.
        if (v > 65535) return Fail("invalid port number");
      }
      u.port_written = true;
      if (v != default_port_of(u.scheme)) u.port = static_cast<uint16_t>(v);
    }
  }

  // Path segments up to "?" or "#", dot segments resolved.
  i = end;
  std::vector<std::string> segments;
  size_t path_end = s.find_first_of("?#", i);
  if (path_end == std::string_view::npos) path_end = s.size();
  std::string_view path = s.substr(i, path_end - i);
  if (!path.empty()) path.remove_prefix(1);  // the "/" or "\" that starts it
  // Runs at least once, so an empty path yields one empty segment and becomes "/". A dot segment
  // in last position adds an empty segment to keep the trailing slash: "/a/b/.." becomes "/a/".
  for (size_t start = 0;;) {
    size_t slash = path.find_first_of("/\\", start);
    bool last = slash == std::string_view::npos;
    std::string_view seg = path.substr(start, last ? std::string_view::npos : slash - start);
    if (is_double_dot(seg)) {
      // ".." at the root has nothing to remove and stays at the root.
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(seg)) {
      if (last) segments.emplace_back();
    } else {
      std::string enc;
      percent_encode(enc, seg, EncodeSet::Path);
      segments.push_back(std::move(enc));
    }
    if (last) break;
    start = slash + 1;
  }
  for (const auto& seg : segments) u.path += "/" + seg;
  i = path_end;
  if (i < s.size() && s[i] == '?') {
    size_t hash = s.find('#', i);
    if (hash == std::string_view::npos) hash = s.size();
    // Created before encoding, so a bare "?" gives an empty query rather than none.
    u.query.emplace();
    percent_encode(*u.query, s.substr(i + 1, hash - i - 1), EncodeSet::SpecialQuery);
    i = hash;
  }
  if (i < s.size() && s[i] == '#') {
    u.fragment.emplace();
    percent_encode(*u.fragment, s.substr(i + 1), EncodeSet::Fragment);
  }
  return u;
}

std::string form_urlencode(const FormPairs& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto put = [&](std::string_view s) {
    for (char ch : s) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (is_alpha(ch) || is_digit(ch) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  };
  for (const auto& [name, value] : pairs) {
    // Testing out is enough to find the first pair, because a pair writes at least its "=", even
    // when name and value are empty.
    if (!out.empty()) out += '&';
    put(name);
    out += '=';
    put(value);
  }
  return out;
}

// Splits at "&", then at the first "=", so "a=b=c" has the value "b=c". Empty items are skipped,
// and an item without "=" gets an empty value. Order and duplicates are kept.
FormPairs parse_form_urlencoded(std::string_view query) {
  FormPairs pairs;
  auto decode = [](std::string_view s) {
    std::string plus(s);
    // Plus signs must turn into spaces before percent-decoding; the other way round, a literal
    // plus sent as "%2B" would become a space as well.
    for (char& c : plus)
      if (c == '+') c = ' ';
    return bytes_to_string_lossy(percent_decode(plus));
  };
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    pairs.emplace_back(decode(item.substr(0, eq)), eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1)));
  }
  return pairs;
}

}  // namespace zs
