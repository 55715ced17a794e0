// Fuzz target for the gallery account files and token answers on any bytes:
// the protected text form's Base64 part, the four record readers (whatever
// reads is written and reads back the same), and the token-answer check.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/core/base64.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/http_client.hpp"
#include "zs/gallery/session.hpp"

using zs::fuzz::check;

namespace {

template <class Parse, class Write>
void round_trip(std::string_view text, Parse parse, Write write) {
  auto first = parse(text);
  if (!first) return;
  auto written = write(*first);
  if (!written) return;  // text that cannot be written (not UTF-8) is a save error, never a bad file
  auto again = parse(*written);
  check(again.has_value(), "a written record reads back");
  auto rewritten = write(*again);
  check(rewritten && *rewritten == *written, "a record reads back equal");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: {
      // The envelope's Base64 part: strict, and canonical when it decodes.
      if (auto bytes = zs::base64_decode(text)) check(zs::base64_encode(*bytes) == text, "canonical Base64");
      break;
    }
    case 1: round_trip(text, zs::parse_stored_session, zs::stored_session_json); break;
    case 2: round_trip(text, zs::parse_device_identity, zs::device_identity_json); break;
    case 3: round_trip(text, zs::parse_gallery_passwords, zs::gallery_passwords_json); break;
    case 4: round_trip(text, zs::parse_folder_mappings, zs::folder_mappings_json); break;
    case 5: {
      auto answer = zs::parse_body_json(text);
      for (bool device : {false, true}) {
        auto s = zs::parse_token_response(answer, device);
        if (!s) {
          check(s.error().kind == zs::GalleryErrorKind::Message && !s.error().text.empty(), "a message error");
          continue;
        }
        for (const std::string* t : {&s->access_token, &s->refresh_token}) {
          check(!t->empty() && t->size() <= 4096, "token length");
          for (char c : *t) check(c >= 0x21 && c <= 0x7E, "token bytes");
        }
        int64_t in = s->expires_at_unix - s->updated_at_unix;
        check(in >= 1 && in <= 3600, "expiry range");
        check(s->is_device == device && !s->refresh_request_id, "fresh session");
        check(!s->scope.empty(), "a scope");
        round_trip(zs::stored_session_json(*s).value(), zs::parse_stored_session, zs::stored_session_json);
      }
      break;
    }
  }
  return 0;
}
