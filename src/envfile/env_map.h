// What an env file defines: keys with their values, in key order, one value
// per key. All texts of one map share one buffer and the index is a flat
// array, so a map of a few keys costs two allocations, not three per key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ravlin::envfile {

class EnvMap {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using value_type = EnvMap::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type kv;
      const value_type* operator->() const { return &kv; }
    };

    const_iterator() = default;
    value_type operator*() const { return map_->Entry(at_); }
    Arrow operator->() const { return {**this}; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class EnvMap;
    const_iterator(const EnvMap* map, std::size_t at) : map_(map), at_(at) {}
    const EnvMap* map_ = nullptr;
    std::size_t at_ = 0;
  };
  using iterator = const_iterator;

  EnvMap() = default;
  // Of a key given twice the first counts, as in a map built from a list.
  EnvMap(std::initializer_list<value_type> entries);

  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  // The value of a key that is there (none: an empty text).
  std::string_view at(std::string_view key) const;

  // The key takes this value, whether it had one or not.
  void insert_or_assign(std::string_view key, std::string_view value);
  // The key takes this value only if it had none; whether it did.
  bool try_emplace(std::string_view key, std::string_view value);
  bool emplace(std::string_view key, std::string_view value) { return try_emplace(key, value); }
  // env[key] = value, as with a map; what the key holds is a view of the map's text.
  class Assign {
   public:
    Assign& operator=(std::string_view value) {
      map_->insert_or_assign(key_, value);
      return *this;
    }
    operator std::string_view() const {
      return map_->at(key_);
    }  // NOLINT(google-explicit-constructor)

   private:
    friend class EnvMap;
    Assign(EnvMap* map, std::string_view key) : map_(map), key_(key) {}
    EnvMap* map_;
    std::string key_;
  };
  Assign operator[](std::string_view key) {
    try_emplace(key, {});
    return {this, key};
  }
  // No keys left; the room stays for what comes next.
  void clear();
  // Gives back the room that replaced values and growth left over.
  void Compact();
  // Room for `bytes` of keys and values and for `keys` keys, ahead of filling.
  void Reserve(std::size_t bytes, std::size_t keys);

  friend bool operator==(const EnvMap& a, const EnvMap& b);

 private:
  // A value this long has an allocation of its own (in big_), as a tree's
  // would: a buffer of many long values would be copied whole as it grows.
  static constexpr std::size_t kOwnBytes = 4096;
  static constexpr std::uint32_t kBig = 0x80000000u;  // value_at: an index into big_

  // Where a key and its value lie in text_, and the key's first 8 bytes as a
  // number in their order (zeros past its end): most keys differ there, and
  // comparing numbers is cheaper than comparing texts.
  struct Slot {
    std::uint64_t key_prefix;
    std::uint32_t key_at;
    std::uint32_t key_size;
    std::uint32_t value_at;
    std::uint32_t value_size;
  };
  value_type Entry(std::size_t at) const;
  std::string_view Key(const Slot& s) const { return {text_.data() + s.key_at, s.key_size}; }
  std::size_t LowerBound(std::string_view key) const;
  Slot Append(std::string_view key, std::string_view value);
  std::string_view Value(const Slot& s) const;

  std::string text_;
  std::vector<Slot> slots_;  // in key order, each key once
  std::vector<std::string> big_;
  std::size_t unused_ = 0;  // bytes of text_ that replaced values left
};

}  // namespace ravlin::envfile
