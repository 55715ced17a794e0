// plan_batch_rename: times, order, stems by template, collision suffixes and
// the moves of every photo and its companions.
#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <limits>
#include <numeric>

#include "rename/rename_text.hpp"
#include "rename/saturating.hpp"
#include "zs/win32/text.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs/core/sequences.hpp"

namespace zs {

namespace {

// The refusals reach the caller as the error of a preview without items: kSeriesRefused for insert
// and renumber, kExactRefused for exactName, kTargetRefused for a given stem that cannot be used
// as it stands.
constexpr char kSeriesRefused[] = "Select one folder, capture time order and no skipped photos.";
constexpr char kExactRefused[] = "Select one photo and enter a name without the extension.";
constexpr char kTargetRefused[] = "Target name occupied or unsafe. Review the selected files.";
constexpr size_t kSeparatorChars = 8;
constexpr unsigned kFixedWidth = 3;
constexpr unsigned kMinAutomaticWidth = 2;
constexpr size_t kNameLimit = 255;
// Room kept free behind the stem for a collision suffix. The longest one, "_100001", takes 7 of
// these 10.
constexpr size_t kSuffixRoom = 10;
constexpr uint32_t kFirstSuffix = 2;
constexpr uint32_t kLastSuffix = 100000;

// The sum is formed in 64 bits and stops at 4294967295, so a high start number does not wrap round
// to small numbers.
uint32_t saturating_add_u32(uint32_t a, uint64_t b) {
  uint64_t r = uint64_t{a} + b;
  return r > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(r);
}

// Follows the Unicode property, so a no-break space or an ideographic space counts too.
bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// For a text of dots only the search finds nothing, and the minimum turns that into the full
// length: "..." becomes empty.
void drop_leading_dots(std::string& s) { s.erase(0, std::min(s.find_first_not_of('.'), s.size())); }

// `chars` is a set and not a suffix: any run of these characters at the end goes, in whatever
// order they stand.
void drop_trailing(std::string& s, std::string_view chars) {
  size_t keep = s.find_last_not_of(chars);
  s.resize(keep == std::string::npos ? 0 : keep + 1);
}

// The typed text made fit to stand in a name: legal characters, no leading dots,
// no surrounding white space, no trailing dots.
std::string clean_text(std::string_view text) {
  std::string s = strip_illegal_name_chars(text);
  drop_leading_dots(s);
  // White space goes before the trailing dots, or a dot hidden behind a space would stay: "..Trip.
  // " becomes "Trip. ", then "Trip.", then "Trip".
  s = std::string(text::trim_chars(s, is_white));
  drop_trailing(s, ".");
  return s;
}

// The mark goes into the part before the first dot: "CON" becomes "CON_file", and "CON.a" becomes
// "CON_.a".
void mark_reserved(std::string& s) {
  if (!is_reserved_device_name(s)) return;
  size_t dot = s.find('.');
  if (dot == std::string::npos)
    s += "_file";
  else
    s.insert(dot, "_");
}

// Whole characters come off the end until the stem fits both budgets.
void cut_to_budget(std::string& s, size_t units_budget, size_t bytes_budget) {
  size_t units = text::utf16_length(s);
  while (!s.empty() && (units > units_budget || s.size() > bytes_budget)) {
    const size_t start = text::last_char_start(s, 0, s.size());
    // A lead byte of 0xF0 or more starts a four-byte character, which takes two UTF-16 units; all
    // others take one. The running count spares a new measure of the string at each step.
    units -= static_cast<unsigned char>(s[start]) >= 0xF0 ? 2 : 1;
    s.resize(start);
  }
}

// For ".jpg" this leaves 255 - (4 + 10) = 241 for the stem. An extension of 245 or more leaves a
// budget of 1, so the subtraction cannot wrap.
size_t budget_after(size_t longest_extension) {
  size_t used = longest_extension + kSuffixRoom;
  return used >= kNameLimit ? 1 : kNameLimit - used;
}

// A raw stem made safe as a file stem for all of the photo's companions.
std::string clean_stem(std::string_view raw, const std::vector<RenameCompanion>& companions) {
  std::string s = strip_illegal_name_chars(raw);
  drop_leading_dots(s);
  if (!s.empty()) drop_trailing(s, ". ");
  if (s.empty()) s = "photo";
  // Comes before the cut, as the mark makes the stem longer.
  mark_reserved(s);
  size_t units = 0, bytes = 0;
  for (const auto& c : companions) {
    units = std::max(units, text::utf16_length(c.extension));
    bytes = std::max(bytes, c.extension.size());
  }
  // Units and bytes are limited separately, since text outside ASCII takes more bytes than UTF-16
  // units. The longest extension of each kind sets the limit because all companions share one
  // stem.
  cut_to_budget(s, budget_after(units), budget_after(bytes));
  // The cut can leave a dot or space at the end, or shorten the stem to a reserved name, so both
  // are looked at again.
  drop_trailing(s, ". ");
  if (s.empty() || is_reserved_device_name(s)) s = "photo";
  return s;
}

// The width is a minimum: with 3, the number 7 gives "007" and 1234 stays "1234".
std::string pad_number(uint32_t n, unsigned width) { return fmt::format("{:0{}}", n, width); }

// Per folder: the lower-cased stems given in this plan and the lower-cased
// names taken, with the first collision counter not known to be taken per stem.
struct FolderNames {
  LowerSet stems;
  LowerSet names;
  std::unordered_map<std::string, uint32_t> next_suffix;
};

// No stem can make a valid name with this extension (an illegal character,
// a trailing dot or space, or no room left).
bool extension_refuses_every_stem(const std::vector<RenameCompanion>& companions) {
  // The letter "a" stands for the shortest harmless stem: if even that fails, the extension is at
  // fault and trying counters is pointless.
  for (const auto& c : companions)
    if (validate_file_name("a" + c.extension)) return true;
  return false;
}

std::string with_suffix(std::string_view stem, uint32_t n) { return fmt::format("{}_{}", stem, n); }

// The first free "{stem}_{n}"; stems already given in the plan stay given, so
// counters found taken are not tried again for the same stem.
std::string suffixed_stem(const std::string& stem, const std::vector<RenameCompanion>& companions,
                          FolderNames& folder) {
  // The value past kLastSuffix means that no usable name was found. It is returned without a check
  // here; collect_moves validates every target name again before anything moves.
  if (extension_refuses_every_stem(companions)) return with_suffix(stem, kLastSuffix + 1);
  // A reference into the map, so raising it is remembered for the next photo with this stem. Once
  // _2 to _5 are given, the search starts at _6.
  uint32_t& first = folder.next_suffix.try_emplace(unicode_lower(stem), kFirstSuffix).first->second;
  // Only stems given in this plan move the counter for good. A clash with a taken name depends on
  // the extensions of the photo at hand, so the loop below skips it for this photo alone.
  while (first <= kLastSuffix && folder.stems.contains(unicode_lower(with_suffix(stem, first))))
    ++first;
  for (uint32_t n = first; n <= kLastSuffix; ++n) {
    std::string candidate = with_suffix(stem, n);
    if (validate_planned_name(companions, candidate, folder.stems, folder.names)) return candidate;
  }
  return with_suffix(stem, kLastSuffix + 1);
}

RenamePreview refused(std::string message) {
  RenamePreview p;
  p.error = std::move(message);
  return p;
}

// With neither flag set, a photo without a capture time is ordered and named by its file time.
struct Modes {
  bool skip = false;
  bool no_date = false;
};

}  // namespace

// The exact path is tried first and its path key second, so an entry for the very spelling wins
// over one that only shares the key.
std::optional<int64_t> manual_capture_ms_for(const RenamePhotoInput& input,
                                             const RenameConfig& config) {
  if (config.manualDatesMs.empty()) return std::nullopt;
  if (auto it = config.manualDatesMs.find(input.path); it != config.manualDatesMs.end())
    return it->second;
  if (auto it = config.manualDatesMs.find(path_key_text(input.path));
      it != config.manualDatesMs.end())
    return it->second;
  return std::nullopt;
}

// An offset in milliseconds replaces one in seconds, while the time zone is added to either. With
// 90 seconds and 60 minutes the result is 90000 + 3600000 = 3690000. A camera without entries gets
// 0.
int64_t camera_offset_ms_for(std::string_view camera_id, const RenameConfig& config) {
  const std::string id(camera_id);
  int64_t offset = 0;
  if (auto ms = config.cameraOffsetsMs.find(id); ms != config.cameraOffsetsMs.end())
    offset = ms->second;
  else if (auto secs = config.cameraOffsetsSecs.find(id); secs != config.cameraOffsetsSecs.end())
    offset = saturating::mul(secs->second, 1000);
  if (auto tz = config.cameraTzOffsetsMins.find(id); tz != config.cameraTzOffsetsMins.end())
    offset = saturating::add(offset, saturating::mul(tz->second, 60000));
  return offset;
}

// The time comes from the photo, else from a manual date, else from the file time; only the last
// counts as missing. The results point into `inputs`, which must outlive them, and `position`
// records the place in it.
std::vector<PlannedPhoto> adjusted_capture_ms(const std::vector<RenamePhotoInput>& inputs,
                                              const RenameConfig& config, bool skip) {
  std::vector<PlannedPhoto> out;
  out.reserve(inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const RenamePhotoInput& in = inputs[i];
    PlannedPhoto p;
    p.input = &in;
    p.position = i;
    int64_t base;
    if (in.captureEpochMs) {
      base = *in.captureEpochMs;
    } else if (auto manual = manual_capture_ms_for(in, config)) {
      base = *manual;
    } else {
      base = saturating::mul(in.mtimeSecs, 1000);
      p.missing = true;
    }
    // The camera offset applies to all three sources, manual dates and file times included.
    p.adjustedMs = saturating::add(base, camera_offset_ms_for(in.cameraId, config));
    p.skipped = p.missing && skip;
    out.push_back(p);
  }
  return out;
}

namespace {

// The sorts compare file names many times: each photo's name is taken once.
struct OrderEntry {
  const PlannedPhoto* photo;
  std::string name;
};

bool by_capture_time(const PlannedPhoto& a, std::string_view an, const PlannedPhoto& b,
                     std::string_view bn, bool missing_last) {
  // Group 1 holds the photos without a capture time when these go last. Inside it the time is
  // ignored and the file name decides, since a file time says nothing about the order of capture.
  int ga = missing_last && a.missing, gb = missing_last && b.missing;
  if (ga != gb) return ga < gb;
  if (ga == 0 && a.adjustedMs != b.adjustedMs) return a.adjustedMs < b.adjustedMs;
  if (int c = compare_file_names(an, bn)) return c < 0;
  // Equal names, as in two folders, fall back to the input position, so no two photos compare as
  // equal.
  return a.position < b.position;
}

bool by_file_name(const PlannedPhoto& a, std::string_view an, const PlannedPhoto& b,
                  std::string_view bn) {
  if (int c = compare_file_names(an, bn)) return c < 0;
  return a.position < b.position;
}

}  // namespace

bool compare_by_capture_time(const PlannedPhoto& a, const PlannedPhoto& b, bool missing_last) {
  return by_capture_time(a, file_name_text_of(a.input->path), b, file_name_text_of(b.input->path),
                         missing_last);
}

bool compare_by_file_name(const PlannedPhoto& a, const PlannedPhoto& b) {
  return by_file_name(a, file_name_text_of(a.input->path), b, file_name_text_of(b.input->path));
}

// Illegal characters go first and do not count towards the eight. The limit counts whole
// characters, so eight "é" stay although they take 16 bytes, and no character is cut in half.
std::string clean_separator(std::string_view text) {
  std::string kept = strip_illegal_name_chars(text);
  size_t i = 0;
  for (size_t chars = 0; i < kept.size() && chars < kSeparatorChars; ++chars) {
    char32_t c;
    i += text::utf8_decode(kept, i, &c);
  }
  kept.resize(i);
  return kept;
}

bool validate_planned_name(const std::vector<RenameCompanion>& companions, std::string_view stem,
                           const LowerSet& used_stems, const LowerSet& used_names) {
  // A stem is refused even when the extensions differ: IMG_1.CR2 and IMG_1.JPG from two separate
  // photos would afterwards be taken for partners by find_companions.
  if (used_stems.contains(unicode_lower(stem))) return false;
  std::string name;
  // All companions must pass, so one taken sidecar name rules the stem out for the whole group.
  for (const auto& c : companions) {
    name.assign(stem);
    name += c.extension;
    if (validate_file_name(name)) return false;
    if (used_names.contains(unicode_lower(name))) return false;
  }
  return true;
}

// Only works out names and moves no files. The steps build on each other: the order fixes the
// numbers, and the files leaving each folder must all be known before a name can be called free. A
// refusal drops the whole plan.
RenamePreview plan_batch_rename(const std::vector<RenamePhotoInput>& inputs,
                                const RenameConfig& config) {
  const Modes modes{config.missingDateMode == "skip", config.missingDateMode == "noDate"};
  const RenameTemplate tmpl = config.template_;
  const bool series = tmpl == RenameTemplate::insert || tmpl == RenameTemplate::renumber;
  const bool fixed_stems = series || tmpl == RenameTemplate::exactName;

  // Times and order.
  const std::vector<PlannedPhoto> planned = adjusted_capture_ms(inputs, config, modes.skip);
  std::vector<OrderEntry> order;
  order.reserve(planned.size());
  for (const auto& p : planned) order.push_back({&p, file_name_text_of(p.input->path)});
  const bool missing_last = modes.skip || modes.no_date;
  // For any other order mode the photos stay in input order.
  if (config.orderMode == "captureTime") {
    std::stable_sort(order.begin(), order.end(), [&](const OrderEntry& a, const OrderEntry& b) {
      return by_capture_time(*a.photo, a.name, *b.photo, b.name, missing_last);
    });
  } else if (config.orderMode == "filename") {
    std::stable_sort(order.begin(), order.end(), [](const OrderEntry& a, const OrderEntry& b) {
      return by_file_name(*a.photo, a.name, *b.photo, b.name);
    });
  }

  // Companions, the moved files and the names left taken in every folder.
  struct Folder {
    const FolderListing* listing;
    std::vector<char> moved;  // by listing index
    FolderNames names;
  };
  struct Photo {
    const PlannedPhoto* planned;
    std::string name;  // display text of the file name
    uint32_t folder;   // index into `folders`
    std::vector<RenameCompanion> companions;
  };
  FolderListings listings;
  std::unordered_map<std::string, uint32_t> folder_index;  // by folder key
  std::vector<Folder> folders;
  std::vector<Photo> photos;
  photos.reserve(order.size());
  for (auto& o : order) {
    const std::string& path = o.photo->input->path;
    // The size before the push is the index of the new folder, so the map and `folders` stay in
    // step. Photos keep this index because pointers into the vector would break when it grows.
    auto [it, added] = folder_index.try_emplace(path_key_text(photo_folder(path)), folders.size());
    if (added) {
      const FolderListing& listing = list_folder_files(path, listings);
      folders.push_back({&listing, std::vector<char>(listing.files.size()), {}});
    }
    Folder& folder = folders[it->second];
    Photo ph{o.photo, std::move(o.name), it->second, find_companions(path, *folder.listing)};
    // The files of a skipped photo stay where they are, so their names remain taken.
    if (!o.photo->skipped)
      for (const auto& c : ph.companions)
        if (c.listed != RenameCompanion::kNotListed) folder.moved[c.listed] = 1;
    photos.push_back(std::move(ph));
  }
  // Names about to be vacated count as free: IMG_1 may become IMG_2 while IMG_2 becomes IMG_3,
  // which the two passes of execute_batch_rename make possible.
  for (Folder& folder : folders) {
    const auto& files = folder.listing->files;
    folder.names.names.reserve(files.size() * 2);
    for (size_t i = 0; i < files.size(); ++i)
      if (!folder.moved[i]) folder.names.names.insert(files[i].lowerName);
  }

  // Stems of the series templates and of the exact name.
  std::vector<std::string> given_stems;
  if (series) {
    bool one_folder =
        !photos.empty() && std::all_of(photos.begin(), photos.end(), [&](const Photo& p) {
          return p.folder == photos.front().folder;
        });
    bool any_skipped = std::any_of(photos.begin(), photos.end(),
                                   [](const Photo& p) { return p.planned->skipped; });
    if (config.orderMode != "captureTime" || !one_folder || any_skipped)
      return refused(kSeriesRefused);
    std::vector<std::string> selected, others;
    bool any_missing = false;
    for (const auto& p : photos) {
      std::string_view stem = rename_text::split_name(p.name).first;
      // A name that is not UTF-8 adds an empty entry instead of none, so the list keeps one entry
      // per photo in the same order.
      selected.emplace_back(
          text::is_valid_utf8(p.planned->input->path.substr(p.planned->input->path.rfind('/') + 1))
              ? stem
              : std::string_view());
      any_missing |= p.planned->missing;
    }
    const Folder& folder = folders[photos.front().folder];
    const auto& files = folder.listing->files;
    // Only files that stay behind are given as others; the selected photos and their companions
    // are left out.
    for (size_t i = 0; i < files.size(); ++i)
      if (files[i].validName && !folder.moved[i])
        others.emplace_back(rename_text::split_name(files[i].name).first);
    auto stems = plan_sequence_names(selected, others, config.text,
                                     tmpl == RenameTemplate::renumber, any_missing);
    if (!stems) return refused(stems.error());
    given_stems = std::move(*stems);
  } else if (tmpl == RenameTemplate::exactName) {
    // A dot is refused anywhere in the name, as the extension is added from the photo itself.
    if (photos.size() != 1 || text::trim_chars(config.text, is_white).empty() ||
        config.text.find('.') != std::string::npos)
      return refused(kExactRefused);
    given_stems.push_back(config.text);
  }

  // Number width, text and separator.
  const size_t named = static_cast<size_t>(std::count_if(
      photos.begin(), photos.end(), [](const Photo& p) { return !p.planned->skipped; }));
  unsigned width = kFixedWidth;
  if (config.automaticDigits) {
    // The last number sets the width: start 1 with 120 photos ends at 120 and gives 3 digits,
    // while 5 photos need 1 digit and are raised to kMinAutomaticWidth.
    uint32_t last =
        named == 0 ? config.startNumber : saturating_add_u32(config.startNumber, named - 1);
    width = std::max(static_cast<unsigned>(fmt::formatted_size("{}", last == 0 ? 1 : last)),
                     kMinAutomaticWidth);
  }
  // Applies to the fixed and the automatic width alike: 3 becomes 4.
  if (config.extraLeadingZero) ++width;
  const std::string text = clean_text(config.text);
  std::string separator = clean_separator(config.separator);
  // Also covers a separator made only of illegal characters, which is empty after cleaning.
  if (separator.empty()) separator = "_";

  RenamePreview preview;
  preview.items.reserve(photos.size());
  // Counts only the photos that get a new name, so a skipped one leaves no gap in the numbers.
  // `index` counts them all.
  uint64_t numbered = 0;
  for (size_t index = 0; index < photos.size(); ++index) {
    Photo& ph = photos[index];
    const PlannedPhoto& pp = *ph.planned;
    const RenamePhotoInput& in = *pp.input;
    RenamePlanItem item;
    item.originalPath = in.path;  // exact bytes: the answer writes them in their exact form
    item.originalName = ph.name;
    item.cameraId = in.cameraId;
    item.cameraLabel = in.cameraLabel;
    item.adjustedEpochMs = pp.adjustedMs;
    item.companionLabels = companion_labels(ph.companions);
    item.missingCaptureTime = pp.missing;
    if (pp.skipped) {
      // A skipped photo keeps its path and gets no operations, but stays in the preview at its
      // place in the order.
      item.newPath = item.originalPath;
      item.newName = item.originalName;
      item.adjustedTimeText = "No capture time (skipped)";
      item.skipped = true;
      preview.items.push_back(std::move(item));
      continue;
    }

    CaptureStamp stamp = format_capture_stamp(pp.adjustedMs);
    std::string time_text = stamp.readable;
    // The remainder keeps the sign of the time, so one before 1970 needs the second step: -1 gives
    // -1, then 999. Whole seconds show no fraction.
    if (int64_t ms = ((pp.adjustedMs % 1000) + 1000) % 1000)
      time_text = fmt::format("{}.{:03}", time_text, ms);
    if (pp.missing && modes.no_date) {
      time_text = "No capture time";
      // Several such photos under the date template share this stem, and from the second on they
      // get _2, _3 and so on.
      stamp.compact = "NO_DATE";
    } else if (pp.missing) {
      time_text += " (mtime)";
    }
    item.adjustedTimeText = std::move(time_text);

    std::string number = pad_number(saturating_add_u32(config.startNumber, numbered), width);
    ++numbered;
    std::string raw;
    switch (tmpl) {
      case RenameTemplate::textNumber:
        raw = text.empty() ? number : text + separator + number;
        break;
      case RenameTemplate::dateTime:
        raw = stamp.compact;
        break;
      case RenameTemplate::textDateTime:
        raw = text.empty() ? stamp.compact : text + separator + stamp.compact;
        break;
      case RenameTemplate::insert:
      case RenameTemplate::renumber:
      case RenameTemplate::exactName:
        // The index fits because a series with skipped photos was refused above and the exact name
        // allows one photo only.
        raw = given_stems[index];
        break;
    }

    FolderNames& folder = folders[ph.folder].names;
    std::string stem = clean_stem(raw, ph.companions);
    if (fixed_stems) {
      // A given stem is used exactly or not at all: a stem changed by cleaning or a suffix would
      // break the series or differ from the typed name.
      if (stem != raw || !validate_planned_name(ph.companions, stem, folder.stems, folder.names))
        return refused(kTargetRefused);
    } else if (!validate_planned_name(ph.companions, stem, folder.stems, folder.names)) {
      stem = suffixed_stem(stem, ph.companions, folder);
    }

    // Stem and names are recorded before the next photo is looked at, so later photos of this
    // folder must avoid them.
    folder.stems.insert(unicode_lower(stem));
    const std::string parent(photo_parent(in.path));
    for (auto& c : ph.companions) {
      std::string name = stem + c.extension;
      folder.names.insert(unicode_lower(name));
      // The path is moved out of the companion, which must not be read for it afterwards; the
      // extension and kind stay intact.
      RenameOperation op{std::move(c.path), rename_text::joined(parent, name), std::string(c.kind)};
      if (c.kind == "primary") {
        item.newPath = op.to;
        item.newName = std::move(name);
      }
      item.operations.push_back(std::move(op));
    }
    preview.items.push_back(std::move(item));
  }

  // totalFilesToMove counts files, companions included, while changedCount counts photos: a RAW
  // with a JPEG and a sidecar can add 3 to the first and 1 to the second.
  for (const auto& item : preview.items) {
    if (item.skipped) continue;
    for (const auto& op : item.operations) preview.totalFilesToMove += op.from != op.to;
    preview.changedCount += item.newName != item.originalName;
  }
  return preview;
}

}  // namespace zs
