#include "widgets/table_filter.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <numeric>
#include <utility>

#include "base/utf8.h"
#include "widgets/table.h"

namespace ravlin::widgets {
namespace {

// Lower-cased as base::LowerCase does, written straight into the index: ASCII
// sixteen bytes at a time, anything else by Unicode's rules.
void AppendLower(std::string& out, std::string_view text) {
  const size_t at = out.size();
  out.resize(at + text.size());
  char* to = out.data() + at;
  const char* from = text.data();
  size_t i = 0;
  unsigned high = 0;
#ifdef __SSE2__
  for (; i + 16 <= text.size(); i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
    high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('A' - 1)),
                                        _mm_cmplt_epi8(v, _mm_set1_epi8('Z' + 1)));
    v = _mm_add_epi8(v, _mm_and_si128(upper, _mm_set1_epi8('a' - 'A')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), v);
  }
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    high |= c & 0x80u;
    to[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (high != 0) {
    out.resize(at);
    out += base::LowerCase(text);
  }
}

// The first position at or after `from` where needle starts in text. Sixteen positions at a time
// are tested on the needle's first and last bytes; only those that pass are compared in full.
size_t FindFrom(std::string_view text, std::string_view needle, size_t from) {
  const size_t m = needle.size();
  if (m == 0 || text.size() < m) return text.find(needle, from);
  const size_t last = text.size() - m;  // the last position a match can start at
  size_t i = from;
#ifdef __SSE2__
  const __m128i first = _mm_set1_epi8(needle.front());
  const __m128i final = _mm_set1_epi8(needle.back());
  for (; i + 15 <= last; i += 16) {
    const char* p = text.data() + i;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + m - 1));
    auto mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, final))));
    for (; mask != 0; mask &= mask - 1) {
      const char* at = p + __builtin_ctz(mask);
      size_t k = 1;  // most candidates differ from the needle in their second byte
      while (k + 1 < m && at[k] == needle[k]) ++k;
      if (k + 1 >= m) return static_cast<size_t>(at - text.data());
    }
  }
#endif
  for (; i <= last; ++i) {
    if (text[i] == needle.front() && text.compare(i, m, needle) == 0) return i;
  }
  return std::string_view::npos;
}

}  // namespace

void RowFilter::Index(const std::vector<std::shared_ptr<const Row>>& rows,
                      const std::vector<Column>& columns, const TextOf& text) {
  // The old index goes first: two of them at once would double its memory.
  texts_.reset();
  all_.reset();
  kept_.clear();
  auto texts = std::make_shared<Texts>();
  texts->start.reserve(rows.size() + 1);
  size_t bytes = 0;
  for (const auto& row : rows) {
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].filterable) bytes += text(*row, c).size() + 1;
    }
  }
  texts->text.reserve(bytes);
  for (const auto& row : rows) {
    texts->start.push_back(texts->text.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!columns[c].filterable) continue;
      AppendLower(texts->text, text(*row, c));
      texts->text += '\n';
    }
  }
  texts->start.push_back(texts->text.size());
  texts_ = std::move(texts);
  auto all = std::make_shared<std::vector<size_t>>(rows.size());
  std::iota(all->begin(), all->end(), size_t{0});
  all_ = std::move(all);
  kept_.clear();
}

RowFilter::Visible RowFilter::Match(std::string_view filter,
                                    const std::vector<std::shared_ptr<const Row>>& rows,
                                    const std::vector<Column>& columns, const TextOf& text) {
  if (filter.empty()) return all_;
  std::string needle = base::LowerCase(filter);
  if (needle.find('\n') != std::string::npos) {
    // A match could run across the line break that ends each indexed text. A
    // typed filter never holds one; this keeps SetValue honest.
    auto visible = std::make_shared<std::vector<size_t>>();
    for (size_t r = 0; r < rows.size(); ++r) {
      for (size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].filterable &&
            base::LowerCase(text(*rows[r], c)).find(needle) != std::string::npos) {
          visible->push_back(r);
          break;
        }
      }
    }
    return visible;
  }

  // The same text again, or the narrowest earlier result this text narrows.
  Result* base = nullptr;
  for (Result& r : kept_) {
    if (r.needle == needle) {
      r.used = ++clock_;
      return r.rows;
    }
    if (needle.find(r.needle) != std::string::npos &&
        (!base || r.rows->size() < base->rows->size())) {
      base = &r;
    }
  }
  Visible within = base ? base->rows : nullptr;
  if (base) base->used = ++clock_;
  Visible found = Search(needle, within);
  Keep(std::move(needle), found);
  return found;
}

// Rows of `within` (every row when null) whose indexed texts hold the needle.
RowFilter::Visible RowFilter::Search(const std::string& needle, const Visible& within) const {
  const std::string_view text = texts_->text;
  const auto& start = texts_->start;
  auto holds = [&](size_t row) {
    return FindFrom(text.substr(start[row], start[row + 1] - start[row]), needle, 0) != text.npos;
  };
  const size_t rows = start.size() - 1;
  // Row by row only through a short list; through most rows one pass over the
  // whole index is quicker, and finds a subset of `within` all the same.
  if (within && within->size() <= rows / 4) {
    // Nothing dropped: the earlier list serves, and no new one is made.
    const std::vector<size_t>& from = *within;
    size_t kept = 0;
    while (kept < from.size() && holds(from[kept])) ++kept;
    if (kept == from.size()) return within;
    auto visible = std::make_shared<std::vector<size_t>>(from.begin(), from.begin() + kept);
    for (size_t i = kept + 1; i < from.size(); ++i) {
      if (holds(from[i])) visible->push_back(from[i]);
    }
    return visible;
  }
  // One pass over the whole index; after a hit, on from the next row's texts.
  auto visible = std::make_shared<std::vector<size_t>>();
  size_t row = 0;
  for (size_t at = FindFrom(text, needle, 0); at != text.npos; at = FindFrom(text, needle, at)) {
    while (start[row + 1] <= at) ++row;
    visible->push_back(row);
    at = start[++row];
    if (row == rows) break;
  }
  if (visible->size() == rows) return all_;
  if (within && visible->size() == within->size()) return within;
  return visible;
}

void RowFilter::Keep(std::string needle, Visible rows) {
  if (kept_.size() >= kKept) {
    auto oldest =
        std::min_element(kept_.begin(), kept_.end(),
                         [](const Result& a, const Result& b) { return a.used < b.used; });
    kept_.erase(oldest);
  }
  kept_.push_back({std::move(needle), std::move(rows), ++clock_});
}

}  // namespace ravlin::widgets
