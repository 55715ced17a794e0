// Fuzz target for the sign-in listener's handling of one callback request: any
// bytes, handed out in pieces of any size, give one of the fixed answers, never
// read more than the head limit plus one byte, and a code only when it is 1 to
// 512 visible ASCII characters.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/sign_in.hpp"

using zs::fuzz::check;

namespace {

struct Reader final : zs::ByteReader {
  std::string_view bytes;
  size_t piece = 1;
  size_t taken = 0;
  zs::ReadStatus read(char* data, size_t size, size_t& n) override {
    if (taken == bytes.size()) return zs::ReadStatus::End;
    n = std::min({size, piece, bytes.size() - taken});
    memcpy(data, bytes.data() + taken, n);
    taken += n;
    return zs::ReadStatus::Ok;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader r;
  r.piece = 1 + data[0] % 64 * 131;
  r.bytes = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::string_view kState = "s0123456789abcdefghijklmnopqrstu";
  zs::CallbackOutcome o = zs::handle_callback_request(r, 50123, kState);
  check(r.taken <= zs::kCallbackHeadLimit + 1, "head limit");
  using End = zs::CallbackOutcome::End;
  static constexpr std::string_view kTexts[] = {
      "", "Request header too large", "Request body not allowed", "Method Not Allowed", "Invalid request target",
      "Not Found", "Invalid Host header", "Duplicate OAuth parameter", "State mismatch",
      "Sign-in was cancelled. You can return to Zelnor Select.", "Missing or invalid authorization code",
      "Signed in to Zelnor Dorazer! You can close this window and return to Zelnor Select."};
  check(std::find(std::begin(kTexts), std::end(kTexts), o.message) != std::end(kTexts), "a fixed message");
  check(o.status == 0 || o.status == 200 || o.status == 400 || o.status == 404 || o.status == 405, "status");
  check((o.status == 0) == o.message.empty(), "an answer has a message");
  check(o.end != End::Cancelled && o.end != End::TimedOut, "the reader never ends the sign-in");
  if (o.end == End::Code) {
    check(!o.code.empty() && o.code.size() <= 512, "code length");
    for (char c : o.code) check(c >= 0x21 && c <= 0x7E, "code bytes");
  }
  if (o.status != 0) {
    std::string page = zs::callback_response(o.status, o.message);
    check(page.find(std::string(o.message)) != std::string::npos, "the page holds the message");
  }
  return 0;
}
