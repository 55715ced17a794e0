#pragma once
// Versions of a photo: files tied to it by the link log, name-matched
// candidates in the shoot's workflow folders, and the user's decisions on them.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "zs/core/link_log.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr std::string_view kIgnoredVersionsFileName = "ignored-versions.tsv";

struct LinkedVersion {
  std::string path;
  std::string label;  // the log's label, "Original", or "Candidate:<token>"
  bool current = false;
  friend bool operator==(const LinkedVersion&, const LinkedVersion&) = default;
};

// The stem in lower case without one trailing version word ("edited", "web", ...).
std::string strip_version_words(std::string_view stem);
// "<smaller>:<larger>" of two identity texts, by byte order.
std::string version_pair_token(std::string_view a, std::string_view b);
std::vector<LinkedVersion> collect_link_family(const LinkIndex& index, std::string_view identity);
// Linked versions first, then candidates.
std::vector<LinkedVersion> find_related_versions(const fs::path& photo);
// Accept links the two files as "Confirmed"; reject stores the token so the
// pair is not proposed again while both files stay as they are.
bool record_version_decision(const fs::path& photo, const fs::path& other, std::string_view token, bool accept);
// Known asset references -> the local files sent as them and their current versions.
std::map<std::string, std::vector<std::string>> local_files_for_gallery_assets(const std::vector<std::string>& assets);

}  // namespace zs
