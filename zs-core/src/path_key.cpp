/*
 * Turns paths into text keys that can be compared directly, working on the text alone without
 * asking the file system. The native key keeps case and bytes as given; the Windows key also
 * unifies slashes, drops verbatim prefixes and lowers case. Both first settle the root and then
 * hand the remainder to one shared folding step, which resolves "." and "..". The containment test
 * compares plain prefixes, so both of its arguments must already be keys of the same kind.
 */
#include "zs/core/path_key.hpp"

#include <array>

#include <unicode/casemap.h>
#include <unicode/utypes.h>

#include "zs/win32/text.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {

std::string bytes_to_string_lossy(std::string_view bytes) { return text::utf8_lossy(bytes); }

std::string path_to_string_lossy(const fs::path& path) { return bytes_to_string_lossy(path.native()); }

namespace {

constexpr bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool ascii_letter(char c) { return ascii_upper(c) || (c >= 'a' && c <= 'z'); }

// Folds components of `rest` (split at `sep`) onto `out`, whose first `base`
// bytes are the prefix and root. Empty and "." components are skipped; ".."
// removes the last kept component, or is dropped at a root, or kept in front
// of a relative path.
void fold_components(std::string& out, size_t base, std::string_view rest, char sep, bool rooted) {
  // Only real names can be undone by "..". If a kept ".." counted, "../.." would collapse to
  // nothing instead of staying as it is.
  size_t kept_names = 0;  // kept components other than ".."
  size_t pos = 0, n = rest.size();
  while (pos <= n) {
    size_t next = rest.find(sep, pos);
    if (next == std::string_view::npos) next = n;
    std::string_view comp = rest.substr(pos, next - pos);
    pos = next + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (kept_names > 0) {
        // For "/a/b/../.." the first ".." cuts "/a/b" to "/a". The second finds its separator
        // inside the root, before `base`, so the cut stops at `base` and leaves "/".
        size_t cut = out.rfind(sep);
        out.resize(cut != std::string::npos && cut >= base ? cut : base);
        --kept_names;
      } else if (!rooted) {
        // No separator goes directly after the root part, which either ends in one already or, as
        // in "C:x", must stay without one.
        if (out.size() > base) out.push_back(sep);
        out.append("..");
      }
      continue;
    }
    if (out.size() > base) out.push_back(sep);
    out.append(comp);
    ++kept_names;
  }
}

// "\\?\UNC\x" becomes "\\x"; "\\?\C:x" loses its first four characters.
std::string_view strip_verbatim(std::string_view t, bool* unc) {
  *unc = false;
  // Verbatim paths that are neither UNC nor a drive, such as a volume name, come back whole with
  // their prefix.
  if (t.size() < 4 || t.substr(0, 4) != "\\\\?\\") return t;
  std::string_view r = t.substr(4);
  // Setting bit 0x20 folds ASCII case, so "unc" matches as well. The caller puts the two leading
  // backslashes back when `unc` is set.
  if (r.size() >= 4 && (r[0] | 0x20) == 'u' && (r[1] | 0x20) == 'n' && (r[2] | 0x20) == 'c' && r[3] == '\\') {
    *unc = true;
    return r.substr(4);
  }
  if (r.size() >= 2 && ascii_letter(r[0]) && r[1] == ':') return r;
  return t;
}

void lower_in_place(std::string& text) {
  // Pure ASCII text never changes length when lowered, so it is done in place without ICU.
  if (text::is_ascii(text)) {
    for (char& c : text)
      if (ascii_upper(c)) c = static_cast<char>(c + 32);
    return;
  }
  std::string out;
  // Lowering can lengthen UTF-8: "İ" takes two bytes and its lowercase form three. The slack
  // covers usual text; on overflow ICU reports the length it needs and the second call uses
  // exactly that.
  out.resize(text.size() + text.size() / 2 + 16);
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                          static_cast<int32_t>(out.size()), nullptr, err);
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(static_cast<size_t>(len));
    // ICU calls return at once if the error code already holds a failure, so it must be cleared
    // before the retry.
    err = U_ZERO_ERROR;
    len = icu::CaseMap::utf8ToLower("", 0, text.data(), static_cast<int32_t>(text.size()), out.data(),
                                    static_cast<int32_t>(out.size()), nullptr, err);
  }
  if (U_FAILURE(err)) return;  // not reached for well-formed input
  out.resize(static_cast<size_t>(len));
  text = std::move(out);
}

}  // namespace

// The lossy conversion comes first because the lowering step expects well-formed UTF-8.
std::string unicode_lower(std::string_view text) {
  std::string s = bytes_to_string_lossy(text);
  lower_in_place(s);
  return s;
}

std::string path_key_text(std::string_view text) {
  // The bytes as the file system has them: two names that differ only in
  // bytes that are not UTF-8 are two files, and keep two keys.
  std::string out;
  out.reserve(text.size());
  // "/a//./b/" becomes "/a/b", and both "" and "." become an empty key.
  bool rooted = !text.empty() && text[0] == '/';
  if (rooted) out.push_back('/');
  fold_components(out, out.size(), text, '/', rooted);
  return out;
}

std::string path_key(const fs::path& path) { return path_key_text(path.native()); }

// The second string serves as a prefix for things inside the folder. A root key already ends in
// the separator and does not get another.
std::pair<std::string, std::string> path_key_with_separator(const fs::path& path) {
  std::string key = path_key(path);
  std::string with = key;
  if (with.empty() || with.back() != kPathSeparator) with.push_back(kPathSeparator);
  return {std::move(key), std::move(with)};
}

bool key_is_within(std::string_view key, std::string_view folder_key) {
  if (key == folder_key) return true;
  bool has_sep = !folder_key.empty() && folder_key.back() == kPathSeparator;
  // The length check also keeps the index in the last line in range. For folder "/photos" and key
  // "/photos2" the prefix matches, but the byte after it is "2", not a separator, so the key is
  // outside.
  size_t len = folder_key.size() + (has_sep ? 0 : 1);
  if (key.size() < len) return false;
  if (key.substr(0, folder_key.size()) != folder_key) return false;
  return has_sep || key[folder_key.size()] == kPathSeparator;
}

// "C:/Photos/../Raw/" gets the root "C:\", folds to "C:\Raw" and ends as "c:\raw". Bytes that are
// not UTF-8 are replaced here, unlike in the native key.
std::string path_key_windows(std::string_view raw) {
  bool unc = false;
  std::string_view stripped = strip_verbatim(raw, &unc);
  std::string text;
  text.reserve(stripped.size() + 3);
  if (unc) text.append("\\\\");
  if (text::is_valid_utf8(stripped))
    text.append(stripped);
  else
    text.append(bytes_to_string_lossy(stripped));
  // Done before the root is parsed, so the tests below need to look for backslashes only and
  // "//server/share" is read as a UNC path.
  for (char& c : text)
    if (c == '/') c = '\\';

  std::string_view t = text;
  std::string out;
  out.reserve(t.size() + 2);
  bool rooted = false;
  std::string_view rest;
  if (!t.empty() && t.size() <= 4 && text::char_count(t) == 1) {
    rooted = t == "\\";
    if (!rooted) rest = t;
  } else if (t.size() >= 2 && t[0] == '\\' && t[1] == '\\') {
    std::string_view after = t.substr(2);
    size_t s1 = after.find('\\');
    std::string_view server = after.substr(0, s1);
    std::string_view share, remainder;
    if (s1 != std::string_view::npos) {
      std::string_view r = after.substr(s1 + 1);
      size_t s2 = r.find('\\');
      share = r.substr(0, s2);
      if (s2 != std::string_view::npos) remainder = r.substr(s2 + 1);
    }
    rooted = true;
    // Server and share together form the root, so ".." cannot climb above the share:
    // "\\srv\pics\.." gives "\\srv\pics\", the same key as "\\srv\pics".
    if (!server.empty() && !share.empty()) {
      out.append("\\\\").append(server).push_back('\\');
      out.append(share);
      rest = remainder;
    } else {
      out.append("\\\\");
      rest = after;
    }
  } else if (t.size() >= 2 && ascii_letter(t[0]) && t[1] == ':') {
    out.append(t.substr(0, 2));
    // "C:x" is relative to the drive's current folder, so it stays unrooted and its key "c:x"
    // differs from "c:\x".
    rooted = t.size() >= 3 && t[2] == '\\';
    rest = t.substr(2);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
  } else if (!t.empty() && t[0] == '\\') {
    rooted = true;
    rest = t.substr(1);
  } else {
    rest = t;
  }
  if (rooted && (out.empty() || out.back() != '\\')) out.push_back('\\');
  fold_components(out, out.size(), rest, '\\', rooted);
  lower_in_place(out);

  // Only the four root forms keep a trailing backslash.
  auto keeps_trailing = [](std::string_view k) {
    if (text::char_count(k) < 3) return true;
    if (k.size() == 3 && ascii_letter(k[0]) && k[1] == ':' && k[2] == '\\') return true;
    if (k.size() >= 2 && k[0] == '\\' && k[1] == '\\') {
      std::string_view a = k.substr(2);
      while (!a.empty() && a.back() == '\\') a.remove_suffix(1);
      // With the trailing backslashes gone, a single one left stands between server and share,
      // which makes the key a share root; more mean a folder below it.
      size_t count = 0;
      for (char c : a) count += c == '\\';
      if (count == 1) return true;
    }
    return false;
  };
  while (!out.empty() && out.back() == '\\' && !keeps_trailing(out)) out.pop_back();
  return out;
}

std::pair<std::string, std::string> path_key_windows_with_separator(std::string_view text) {
  std::string key = path_key_windows(text);
  std::string with = key;
  if (with.empty() || with.back() != '\\') with.push_back('\\');
  return {std::move(key), std::move(with)};
}

}  // namespace zs
