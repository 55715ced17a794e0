#pragma once
// Absolute http and https URLs parsed and serialised as web browsers do (the
// WHATWG URL Standard's basic URL parser): tab and line breaks removed, C0 and
// space trimmed, backslashes as slashes, percent-encoding of the path, query,
// fragment and user information, IPv4 number forms, IPv6, international
// domain names through UTS #46, dot segments resolved, the default port dropped.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zs {

struct Url {
  std::string scheme;    // "http" or "https"
  std::string username;  // percent-encoded
  std::string password;  // percent-encoded; empty counts as absent
  std::string host;      // serialised: domain, dotted IPv4 or "[IPv6]"
  std::optional<uint16_t> port;  // explicit and not the scheme's default
  bool port_written = false;     // a port was written, even the default one
  std::string path;              // serialised, always beginning with "/"
  std::optional<std::string> query;     // without "?"; present even when empty
  std::optional<std::string> fragment;  // without "#"; present even when empty

  std::string href() const;
  // The explicit port, else the scheme's default.
  uint16_t port_or_default() const;
};

// Fails with a short English text ("invalid port number", ...).
std::expected<Url, std::string> parse_url(std::string_view text);

uint16_t default_port_of(std::string_view scheme);  // 80, 443; 0 for others

// application/x-www-form-urlencoded: pairs written in order ("+" for a space,
// "%XX" for every byte but ASCII letters, digits and "*-._"), and a query read
// back into its pairs ("+" as a space, percent-decoding, invalid UTF-8 replaced).
using FormPairs = std::vector<std::pair<std::string, std::string>>;
std::string form_urlencode(const FormPairs& pairs);
FormPairs parse_form_urlencoded(std::string_view query);

}  // namespace zs
