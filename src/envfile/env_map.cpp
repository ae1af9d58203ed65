#include "envfile/env_map.h"

#include <algorithm>

namespace ravlin::envfile {

EnvMap::EnvMap(std::initializer_list<value_type> entries) {
  for (const auto& [key, value] : entries) try_emplace(key, value);
  Compact();
}

EnvMap::value_type EnvMap::Entry(std::size_t at) const {
  const Slot& s = slots_[at];
  return {Key(s), std::string_view(text_.data() + s.value_at, s.value_size)};
}

std::size_t EnvMap::LowerBound(std::string_view key) const {
  auto it = std::lower_bound(slots_.begin(), slots_.end(), key,
                             [this](const Slot& s, std::string_view k) { return Key(s) < k; });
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
    const char* begin = text_.data();
    const char* end = begin + text_.size();
    auto inside = [&](std::string_view t) { return t.data() >= begin && t.data() < end; };
    return inside(key) || inside(value);
  }();
  if (aliased) {
    const std::string copy = std::string(key) + std::string(value);
    return Append(std::string_view(copy).substr(0, key.size()),
                  std::string_view(copy).substr(key.size()));
  }
  Slot s{};
  s.key_at = static_cast<std::uint32_t>(text_.size());
  s.key_size = static_cast<std::uint32_t>(key.size());
  text_.append(key);
  s.value_at = static_cast<std::uint32_t>(text_.size());
  s.value_size = static_cast<std::uint32_t>(value.size());
  text_.append(value);
  return s;
}

void EnvMap::insert_or_assign(std::string_view key, std::string_view value) {
  const std::size_t at = LowerBound(key);
  const bool there = at < slots_.size() && Key(slots_[at]) == key;
  const Slot s = Append(key, value);
  if (there) {
    slots_[at].value_at = s.value_at;
    slots_[at].value_size = s.value_size;
  } else {
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), s);
  }
}

bool EnvMap::try_emplace(std::string_view key, std::string_view value) {
  const std::size_t at = LowerBound(key);
  if (at < slots_.size() && Key(slots_[at]) == key) return false;
  slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(at), Append(key, value));
  return true;
}

void EnvMap::Compact() {
  std::size_t used = 0;
  for (const Slot& s : slots_) used += s.key_size + s.value_size;
  if (used != text_.size()) {
    std::string text;
    text.reserve(used);
    for (Slot& s : slots_) {
      const std::string_view key = Key(s), value(text_.data() + s.value_at, s.value_size);
      s.key_at = static_cast<std::uint32_t>(text.size());
      text.append(key);
      s.value_at = static_cast<std::uint32_t>(text.size());
      text.append(value);
    }
    text_ = std::move(text);
  } else {
    text_.shrink_to_fit();
  }
  slots_.shrink_to_fit();
}

bool operator==(const EnvMap& a, const EnvMap& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace ravlin::envfile
