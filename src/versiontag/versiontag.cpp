#include "versiontag/versiontag.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "base/format.h"

namespace ravlin::versiontag {
namespace {

// Holds for a text exactly when DotPattern, searched again and again from the
// end of its last match, matches at least twice before the first "+": the first
// match ends at the end of a digit run, so a second one needs a non-digit after
// such a run and a digit-dot-digit further on. Checked against the literal scan
// in the tests.
constexpr std::string_view kTwoDotPairs = "\\A[^+]*[0-9]\\.[0-9]+[^0-9+][^+]*[0-9]\\.[0-9]";

struct Patterns {
  // The refusal patterns in the order patternMatches tries them.
  std::array<std::pair<std::string_view, const RE2*>, 4> refusals;
  const RE2* dot;
  // The four refusals and kTwoDotPairs in one automaton: Parse needs one pass.
  const RE2::Set* all;
};

// Byte by byte: the patterns are ASCII, so a byte that is not UTF-8 stands for
// one character that ".", "[^+]" and "[^0-9+]" match, as in the patterns' own
// dialect; in RE2's UTF-8 mode such a byte matches nothing.
RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_encoding(RE2::Options::EncodingLatin1);
  return options;
}

RE2* Compile(std::string_view pattern) {
  return new RE2(re2::StringPiece(pattern.data(), pattern.size()), PatternOptions());
}

// Compiled once, on first use, and never freed: no static destructor can race a
// poll still running at exit. RE2 objects are safe to share between threads.
const Patterns& CompiledPatterns() {
  static const Patterns kPatterns = [] {
    auto* all = new RE2::Set(PatternOptions(), RE2::UNANCHORED);
    for (std::string_view p :
         {kCommitHashPattern, kEmptyPattern, kParametrizedPattern, kStringPattern, kTwoDotPairs}) {
      all->Add(re2::StringPiece(p.data(), p.size()), nullptr);
    }
    all->Compile();
    return Patterns{{{
                        {kCommitHashPattern, Compile(kCommitHashPattern)},
                        {kEmptyPattern, Compile(kEmptyPattern)},
                        {kParametrizedPattern, Compile(kParametrizedPattern)},
                        {kStringPattern, Compile(kStringPattern)},
                    }},
                    Compile(kDotPattern),
                    all};
  }();
  return kPatterns;
}

re2::StringPiece Piece(std::string_view text) { return {text.data(), text.size()}; }

base::Error NotSupported(std::string_view text, std::string_view pattern) {
  return base::Error{fmt::format("'{}' is not supported ({})", text, pattern)};
}

// A part that does not convert counts as 0 (only for records not made by Parse).
std::int64_t PartValue(std::string_view part) {
  auto value = ParseVersionPart(part);
  return value ? *value : 0;
}

bool ShortDigits(std::string_view part) {
  if (part.empty() || part.size() > 18) return false;  // 18 digits always fit in int64
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// -1, 0 or 1 as the integer values of two parts compare. Short digit runs are
// compared as text (leading zeros dropped, then length, then bytes), which is
// what a poll does half a million times.
int ComparePart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  if (ShortDigits(a) && ShortDigits(b)) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  std::int64_t x = PartValue(a), y = PartValue(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

base::Status detail::PatternMatches(std::string_view tag) {
  for (const auto& [text, re] : CompiledPatterns().refusals) {
    if (RE2::PartialMatch(Piece(tag), *re)) return base::Fail(NotSupported(tag, text));
  }
  return {};
}

base::Status detail::PatternCounts(std::string_view tag) {
  std::string_view before_plus = tag.substr(0, tag.find('+'));
  re2::StringPiece rest = Piece(before_plus);
  const RE2& dot = *CompiledPatterns().dot;
  int count = 0;
  // DotPattern never matches the empty text, so each search moves forward.
  while (count < 2 && RE2::FindAndConsume(&rest, dot)) ++count;
  if (count >= 2) return base::Fail(NotSupported(before_plus, kDotPattern));
  return {};
}

base::Result<std::int64_t> ParseVersionPart(std::string_view part) {
  if (part.empty()) return base::Fail("invalid number \"\"");
  for (char c : part) {
    if (c < '0' || c > '9') return base::Fail("invalid number " + base::QuoteText(part));
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    return base::Fail("number " + base::QuoteText(part) + " out of range");
  }
  return value;
}

namespace {

// Steps one and two of Parse in one pass; the step-by-step functions when the
// automaton runs out of memory.
base::Status Refusals(std::string_view tag) {
  const Patterns& patterns = CompiledPatterns();
  std::vector<int> hits;
  RE2::Set::ErrorInfo info{};
  if (!patterns.all->Match(Piece(tag), &hits, &info) && info.kind != RE2::Set::kNoError) {
    if (auto s = detail::PatternMatches(tag); !s) return s;
    return detail::PatternCounts(tag);
  }
  if (hits.empty()) return {};
  int first = *std::min_element(hits.begin(), hits.end());
  if (first < 4) return base::Fail(NotSupported(tag, patterns.refusals[first].first));
  return base::Fail(NotSupported(tag.substr(0, tag.find('+')), kDotPattern));
}

}  // namespace

base::Result<Tag> Parse(std::string_view tag) {
  if (auto s = Refusals(tag); !s) return base::Fail(s.error());

  Tag t;
  std::string_view rest = tag;
  if (rest.front() == 'v') {  // step one refuses the empty tag
    t.uses_v = true;
    rest.remove_prefix(1);
  }
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    std::string_view meta = rest.substr(plus + 1);
    t.metadata = meta.substr(0, meta.find('+'));  // further pieces are dropped
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    t.suffix = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
  }

  const std::string_view base = rest;
  std::array<std::string_view, 3> pieces;
  size_t count = 0;
  for (size_t start = 0;;) {
    size_t dot = base.find('.', start);
    if (count == pieces.size()) {
      count = 4;  // too many pieces
      break;
    }
    pieces[count++] = base.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (count > 3) return base::Fail(fmt::format("couldn't parse semver of '{}", base));

  static constexpr std::array<std::string_view, 3> kNames = {"major", "minor", "patch"};
  for (size_t i = 0; i < count; ++i) {
    if (!ParseVersionPart(pieces[i])) {
      return base::Fail(
          fmt::format("couldn't parse {} part of '{}': '{}'", kNames[i], base, pieces[i]));
    }
  }
  t.major = pieces[0];
  if (count >= 2) t.minor = pieces[1];
  if (count == 3) t.patch = pieces[2];
  t.missing_minor = count < 2;
  t.missing_patch = count < 3;
  return t;
}

bool Tag::IsGreaterThan(const Tag& u) const {
  if (missing_patch && !u.missing_patch) return true;
  if (missing_minor && !u.missing_minor) return true;
  if (u.missing_patch && !missing_patch) return false;
  if (u.missing_minor && !missing_minor) return false;
  if (int c = ComparePart(major, u.major); c != 0) return c > 0;
  if (int c = ComparePart(minor, u.minor); c != 0) return c > 0;
  return ComparePart(patch, u.patch) > 0;
}

NewerVersions::Key NewerVersions::KeyOf(const Tag& t) {
  int rank = t.missing_minor ? 3 : (t.missing_patch ? 2 : 1);
  return Key{rank, PartValue(t.major), PartValue(t.minor), PartValue(t.patch)};
}

NewerVersions::NewerVersions(const std::vector<std::string>& versions) {
  keys_.reserve(versions.size());
  for (const std::string& v : versions) {
    if (auto tag = Parse(v)) keys_.push_back(KeyOf(*tag));
  }
  std::sort(keys_.begin(), keys_.end());
}

size_t NewerVersions::Count(const Tag& deployed) const {
  auto first_greater = std::upper_bound(keys_.begin(), keys_.end(), KeyOf(deployed));
  return static_cast<size_t>(keys_.end() - first_greater);
}

}  // namespace ravlin::versiontag
