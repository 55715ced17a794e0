// Matching a pasted list of picks (names, stems, numbers) against the photos in view.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "zs/win32/text.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"

namespace zs {

namespace {

using Positions = std::vector<size_t>;
using Table = std::unordered_map<std::string, Positions>;

// Tokens are lowered before they are compared with this list, so each entry has to be lowercase.
constexpr std::array<std::string_view, 7> kQuantityWords = {"x", "vnt", "pcs", "copies", "kopijos", "kopijų",
                                                            "vienetai"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A token is a run of these characters, so spaces, commas and brackets end one. Outside ASCII,
// letters and number characters count too.
bool is_token_char(char32_t c) {
  if (c == '-' || c == '.' || c == '_') return true;
  if (c < 0x80) return is_ascii_digit(static_cast<char>(c)) || is_ascii_letter(static_cast<char>(c));
  return u_isalpha(static_cast<UChar32>(c)) || (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

// Stem as the name index sees it: empty when the only dot leads.
std::string_view index_stem(std::string_view lower_name) {
  size_t dot = lower_name.rfind('.');
  return dot == std::string_view::npos ? lower_name : lower_name.substr(0, dot);
}

// Keeps the last digit even when it is zero, so "000" becomes "0" and never an empty key. Table
// keys and typed numbers both pass through here, which is how "0042" and "42" meet.
std::string strip_leading_zeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_quote(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_QUOTATION_MARK); }

// The line number lets a number be tied to a following quantity word only when both stand on one
// line.
struct Token {
  std::string text;
  size_t line = 0;
};

// Cuts a line into runs of token characters. Dots are trimmed from both ends, so "IMG_1." at the
// end of a sentence gives "IMG_1" and "..." gives nothing, while dots inside a token, as in
// "IMG_1.jpg", stay.
void split_tokens(std::string_view line, size_t line_no, std::vector<Token>& out) {
  size_t i = 0, start = 0;
  bool in_token = false;
  auto flush = [&](size_t end) {
    std::string_view t = line.substr(start, end - start);
    while (!t.empty() && t.front() == '.') t.remove_prefix(1);
    while (!t.empty() && t.back() == '.') t.remove_suffix(1);
    if (!t.empty()) out.push_back({bytes_to_string_lossy(t), line_no});
  };
  while (i < line.size()) {
    char32_t c;
    size_t len = text::utf8_decode(line, i, &c);
    bool tok = is_token_char(c);
    if (tok && !in_token) {
      start = i;
      in_token = true;
    } else if (!tok && in_token) {
      flush(i);
      in_token = false;
    }
    i += len;
  }
  if (in_token) flush(line.size());
}

bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_ascii_digit);
}

// Needs a separator, a digit and a letter together: "DSC_0042" passes, while "well-known" and
// "2024-05" do not. It decides whether an unmatched token is reported or dropped as ordinary
// prose.
bool looks_like_file_name(std::string_view token) {
  bool sep = false, digit = false, letter = false;
  size_t i = 0;
  while (i < token.size()) {
    char32_t c;
    size_t len = text::utf8_decode(token, i, &c);
    if (c == '_' || c == '-') sep = true;
    else if (c < 0x80 && is_ascii_digit(static_cast<char>(c))) digit = true;
    else if (c < 0x80 ? is_ascii_letter(static_cast<char>(c)) : u_isalpha(static_cast<UChar32>(c))) letter = true;
    i += len;
  }
  return sep && digit && letter;
}

}  // namespace

// Results follow the order of the text and hold positions into `names`. An entry with no positions
// means the text named something that no photo in view answers to.
std::vector<NameListMatch> match_filename_list(const std::vector<std::string>& names, std::string_view text) {
  Table whole, stems, numbers;
  whole.reserve(names.size());
  stems.reserve(names.size());
  numbers.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    std::string lower = unicode_lower(names[i]);
    std::string_view stem = index_stem(lower);
    size_t d = stem.size();
    while (d > 0 && is_ascii_digit(stem[d - 1])) --d;
    // Only digits that end the stem count: "DSC_0042.NEF" is filed under "42", while "img12b.nef"
    // gets no number.
    if (d < stem.size()) numbers[strip_leading_zeros(stem.substr(d))].push_back(i);
    stems[std::string(stem)].push_back(i);
    // `stem` is a view into `lower`, so the string may be moved away only after the other two
    // tables have taken their keys.
    whole[std::move(lower)].push_back(i);
  }

  std::vector<Token> tokens;
  size_t line_no = 0;
  size_t pos = 0;
  // The `<=` lets the text after the last newline be handled, even if empty; setting `pos` past
  // the size then ends the loop.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_chars(line, is_white);
    line = text::trim_chars(line, is_quote);
    if (line.empty()) {
      ++line_no;
      continue;
    }
    std::string lossy = bytes_to_string_lossy(line);
    // The whole line is tried first because splitting would break a name with spaces or brackets:
    // "My photo (1).jpg" would fall apart into "My", "photo", "1" and "jpg".
    if (whole.contains(unicode_lower(lossy))) {
      tokens.push_back({std::move(lossy), line_no});
    } else {
      split_tokens(line, line_no, tokens);
    }
    ++line_no;
  }

  auto lookup = [](const Table& t, const std::string& key) -> Positions {
    auto it = t.find(key);
    return it == t.end() ? Positions{} : it->second;
  };

  std::vector<NameListMatch> out;
  std::unordered_set<std::string> handled;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const Token& tok = tokens[k];
    std::string lower = unicode_lower(tok.text);
    // Repeats are dropped without regard to case, and the first spelling is the one returned.
    if (!handled.insert(lower).second) continue;
    if (auto it = whole.find(lower); it != whole.end()) {
      out.push_back({tok.text, it->second});
      continue;
    }
    if (all_ascii_digits(tok.text)) {
      // In "42 pcs" the 42 is skipped. A number that ends its line is kept even if the next line
      // starts with such a word.
      if (k + 1 < tokens.size() && tokens[k + 1].line == tok.line) {
        std::string next = unicode_lower(tokens[k + 1].text);
        if (std::find(kQuantityWords.begin(), kQuantityWords.end(), next) != kQuantityWords.end()) {
          // A quantity, not a photo; the same number may still name one later.
          handled.erase(lower);
          continue;
        }
      }
      // A number can select several photos, since each name ending in it shares the key, and it is
      // reported even when nothing matches.
      out.push_back({tok.text, lookup(numbers, strip_leading_zeros(tok.text))});
      continue;
    }
    // Reached only when the exact name is not in view. With "IMG_7.NEF" in view, "IMG_7.JPG"
    // selects it, but "IMG_7.CR2" or "IMG_7.png" yields an entry with no positions.
    if (is_photo_file(fs::path(tok.text))) {
      Positions match;
      if (is_jpeg_file(fs::path(tok.text))) {
        // A JPEG named in the text selects its RAW companion in view.
        for (size_t i : lookup(stems, std::string(index_stem(lower))))
          if (is_raw_file(fs::path(names[i]))) match.push_back(i);
      }
      out.push_back({tok.text, std::move(match)});
      continue;
    }
    // The whole token is compared, so "trip.day1" finds "trip.day1.nef".
    if (auto it = stems.find(lower); it != stems.end()) {
      out.push_back({tok.text, it->second});
      continue;
    }
    if (looks_like_file_name(tok.text)) out.push_back({tok.text, {}});
  }
  return out;
}

}  // namespace zs
