// Version tags of recipe releases: parsing a narrow semver dialect and ordering.
// Pure: no state, no logging, safe to call from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace ravlin::versiontag {

// Refusal patterns, applied with search semantics (only their own ^ and $ anchor).
inline constexpr std::string_view CommitHashPattern = "^[a-f0-9]{7,40}$";
inline constexpr std::string_view EmptyPattern = "^$";
inline constexpr std::string_view ParametrizedPattern = "\\${.+}";
inline constexpr std::string_view StringPattern = "^[a-zA-Z]+$";
// Two or more of these before the first "+" make a tag unsupported.
inline constexpr std::string_view DotPattern = "([0-9]+)\\.([0-9]+)";

struct Tag {
  std::string Major;
  std::string Minor;
  bool MissingMinor = false;
  std::string Patch;
  bool MissingPatch = false;
  std::string Suffix;
  bool UsesV = false;
  std::string Metadata;

  // Fewer numeric parts wins first; only tags of one shape compare by number.
  // Suffix, Metadata and UsesV take no part.
  bool IsGreaterThan(const Tag& u) const;

  bool operator==(const Tag&) const = default;
};

base::Result<Tag> Parse(std::string_view tag);

// The steps of Parse, exposed for tests.
base::Status patternMatches(std::string_view tag);
base::Status patternCounts(std::string_view tag);
// A non-empty run of ASCII digits whose value fits in int64 (leading zeros allowed).
base::Result<std::int64_t> parseVersionPart(std::string_view part);

}  // namespace ravlin::versiontag
