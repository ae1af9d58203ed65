/*
 * Keeps a sorted array of slots that refer by offset to one shared buffer, so the buffer can move
 * as it grows without a slot changing. Lookups and both ways of inserting begin with LowerBound,
 * which gives a key's position or the place where it belongs. New texts go to the buffer's end,
 * and replaced ones leave gaps, counted in unused_, until Compact closes them. Views handed out
 * point into the map's storage, so a later change to the map may leave them dangling.
 */
#include "envfile/env_map.h"

#include <algorithm>
#include <cstring>

#include "base/byte_prefix.h"

namespace ravlin::envfile {

EnvMap::EnvMap(std::initializer_list<value_type> entries) {
  for (const auto& [key, value] : entries) try_emplace(key, value);
  Compact();
}

std::string_view EnvMap::Value(const Slot& s) const {
  if (s.value_at & kBig) return big_[s.value_at & ~kBig];
  return {text_.data() + s.value_at, s.value_size};
}

EnvMap::value_type EnvMap::Entry(std::size_t at) const {
  const Slot& s = slots_[at];
  return {Key(s), Value(s)};
}

std::size_t EnvMap::LowerBound(std::string_view key) const {
  const std::uint64_t prefix = base::BytePrefix(key);
  auto it =
      std::lower_bound(slots_.begin(), slots_.end(), key, [&](const Slot& s, std::string_view k) {
        // Keys that share their first 8 bytes need the full comparison: DATABASE_URL and
        // DATABASE_USER have equal prefixes, and only R before S settles their order.
        if (s.key_prefix != prefix) return s.key_prefix < prefix;
        return Key(s) < k;
      });
  return static_cast<std::size_t>(it - slots_.begin());
}

EnvMap::const_iterator EnvMap::find(std::string_view key) const {
  const std::size_t at = LowerBound(key);
  return at < slots_.size() && Key(slots_[at]) == key ? const_iterator(this, at) : end();
}

std::string_view EnvMap::at(std::string_view key) const {
  auto it = find(key);
  return it == end() ? std::string_view() : it->second;
}

EnvMap::Slot EnvMap::Append(std::string_view key, std::string_view value) {
  // Either text may be part of this map's own buffer, which appending moves.
  const bool aliased = [&] {
    auto inside = [](std::string_view t, std::string_view of) {
      return !t.empty() && t.data() >= of.data() && t.data() < of.data() + of.size();
    };
    bool in_big = false;
    // The key is not looked for in big_, since its bytes are copied into text_ before big_ can
    // grow.
    for (const std::string& b : big_) in_big = in_big || inside(value, b);
    return inside(key, text_) || inside(value, text_) || in_big;
  }();
  if (aliased) {
    const std::string copy = std::string(key) + std::string(value);
    return Append(std::string_view(copy).substr(0, key.size()),
                  std::string_view(copy).substr(key.size()));
  }
  Slot s{};
  s.key_prefix = base::BytePrefix(key);
  // Offsets are the buffer's size before each text goes in: in an empty map, HOST with value db
  // gives key_at 0, key_size 4, value_at 4 and value_size 2.
  s.key_at = static_cast<std::uint32_t>(text_.size());
  s.key_size = static_cast<std::uint32_t>(key.size());
  text_.append(key);
  s.value_size = static_cast<std::uint32_t>(value.size());
  if (value.size() >= kOwnBytes) {
    s.value_at = kBig | static_cast<std::uint32_t>(big_.size());
    big_.emplace_back(value);
  } else {
    s.value_at = static_cast<std::uint32_t>(text_.size());
    text_.append(value);
  }
  return s;
}

void EnvMap::insert_or_assign(std::string_view key, std::string_view value) {
  const std::size_t at = LowerBound(key);
  if (at == slots_.size() || Key(slots_[at]) != key) {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Append(key, value));
    return;
  }
  // A new value takes the old one's place where it fits, so that a file that
  // assigns one key again and again holds one value, not all of them.
  Slot& s = slots_[at];
  if (s.value_at & kBig) {
    std::string& old = big_[s.value_at & ~kBig];
    if (value.size() >= kOwnBytes) {
      old.assign(value.data(), value.size());  // assign copes with a part of itself
      s.value_size = static_cast<std::uint32_t>(value.size());
      return;
    }
    std::string().swap(old);
  } else if (value.size() <= s.value_size) {
    // The new value may overlap the place it is written to, being part of the old one, hence
    // memmove and not memcpy.
    std::memmove(text_.data() + s.value_at, value.data(), value.size());
    unused_ += s.value_size - value.size();
    s.value_size = static_cast<std::uint32_t>(value.size());
    return;
  } else {
    unused_ += s.value_size;
  }
  const std::string copy(value);  // value may lie in the buffer that grows
  s.value_size = static_cast<std::uint32_t>(copy.size());
  if (copy.size() >= kOwnBytes) {
    s.value_at = kBig | static_cast<std::uint32_t>(big_.size());
    big_.push_back(copy);
  } else {
    s.value_at = static_cast<std::uint32_t>(text_.size());
    text_.append(copy);
  }
  // With key K given values of 10, 20, 30 and 40 bytes in turn, the last leaves 60 of 101 bytes
  // unused, more than half, so the buffer shrinks to 41.
  if (unused_ > text_.size() / 2) Compact();
}

bool EnvMap::try_emplace(std::string_view key, std::string_view value) {
  const std::size_t at = LowerBound(key);
  if (at < slots_.size() && Key(slots_[at]) == key) return false;
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Append(key, value));
  return true;
}

void EnvMap::clear() {
  text_.clear();
  slots_.clear();
  big_.clear();
  unused_ = 0;
}

void EnvMap::Reserve(std::size_t bytes, std::size_t keys) {
  text_.reserve(bytes);
  slots_.reserve(keys);
}

void EnvMap::Compact() {
  std::size_t used = 0;
  for (const Slot& s : slots_) used += s.key_size + ((s.value_at & kBig) ? 0 : s.value_size);
  // Equal sizes mean that text_ has no gaps, so the texts stay where they are and only spare
  // capacity goes.
  if (used != text_.size()) {
    std::string text;
    text.reserve(used);
    for (Slot& s : slots_) {
      // The old offset must be read before the next line overwrites it, and text_ stays whole
      // until the last slot has moved.
      const std::string_view key = Key(s);
      s.key_at = static_cast<std::uint32_t>(text.size());
      text.append(key);
      if (s.value_at & kBig) continue;
      const std::string_view value(text_.data() + s.value_at, s.value_size);
      s.value_at = static_cast<std::uint32_t>(text.size());
      text.append(value);
    }
    text_ = std::move(text);
  } else {
    text_.shrink_to_fit();
  }
  unused_ = 0;
  slots_.shrink_to_fit();
}

bool operator==(const EnvMap& a, const EnvMap& b) {
  // Both maps are walked in key order, so the same entries compare equal however the buffers are
  // laid out.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace ravlin::envfile
