// Version tags of recipe releases: parsing a narrow semver dialect and ordering.
// Pure: no state, no logging, safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace ravlin::versiontag {

// Refusal patterns, applied with search semantics (only their own ^ and $ anchor).
inline constexpr std::string_view kCommitHashPattern = "^[a-f0-9]{7,40}$";
inline constexpr std::string_view kEmptyPattern = "^$";
inline constexpr std::string_view kParametrizedPattern = "\\${.+}";
inline constexpr std::string_view kStringPattern = "^[a-zA-Z]+$";
// Two or more of these before the first "+" make a tag unsupported.
inline constexpr std::string_view kDotPattern = "([0-9]+)\\.([0-9]+)";

struct Tag {
  std::string major;
  std::string minor;
  bool missing_minor = false;
  std::string patch;
  bool missing_patch = false;
  std::string suffix;
  bool uses_v = false;
  std::string metadata;

  // Fewer numeric parts wins first; only tags of one shape compare by number.
  // Suffix, Metadata and UsesV take no part.
  bool IsGreaterThan(const Tag& u) const;

  bool operator==(const Tag&) const = default;
};

base::Result<Tag> Parse(std::string_view tag);

// The catalogue versions of one recipe, each parsed once, for counting how many
// are newer than a deployed version: what a status poll asks for every app of
// that recipe. Versions that do not parse are left out.
class NewerVersions {
 public:
  explicit NewerVersions(const std::vector<std::string>& versions);

  // How many versions v (repeats counted) are greater than deployed by
  // IsGreaterThan, deployed being made by Parse. A text equal to the deployed
  // text is never counted: it parses to an equal tag, which is not greater.
  size_t Count(const Tag& deployed) const;

 private:
  // IsGreaterThan is a comparison of (fewer parts first, major, minor, patch).
  struct Key {
    int parts_rank;
    std::int64_t major, minor, patch;
    auto operator<=>(const Key&) const = default;
  };
  static Key KeyOf(const Tag& t);
  std::vector<Key> keys_;  // ascending
};

// A non-empty run of ASCII digits whose value fits in int64 (leading zeros allowed).
base::Result<std::int64_t> ParseVersionPart(std::string_view part);

namespace detail {
// The first two steps of Parse.
base::Status PatternMatches(std::string_view tag);
base::Status PatternCounts(std::string_view tag);
}  // namespace detail

}  // namespace ravlin::versiontag
