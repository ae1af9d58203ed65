// An env map frozen into text that another owns (an app list's arena): keys
// in key order, each with its value, a length byte or few before each text.
// What is kept of every app's file costs about its own bytes, not a map's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>
#include <utility>

#include "envfile/env_map.h"

namespace ravlin::envfile {

class EnvView {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using value_type = EnvView::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type kv;
      const value_type* operator->() const { return &kv; }
    };

    const_iterator() = default;
    value_type operator*() const { return entry_; }
    Arrow operator->() const { return {entry_}; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class EnvView;
    const_iterator(const char* at, const char* end);
    const char* at_ = nullptr;  // the entry's first length byte; end_ past the last
    const char* end_ = nullptr;
    const char* next_ = nullptr;
    value_type entry_;
  };
  using iterator = const_iterator;

  EnvView() = default;

  // The bytes Pack writes for `env`, the sum of its entries'.
  static std::size_t PackedBytes(const EnvMap& env);
  static std::size_t EntryBytes(std::string_view key, std::string_view value);
  // Writes `env` to `into` (PackedBytes(env) bytes there) and views it. Each
  // of `follow` that views one of env's values then views that value's copy.
  static EnvView Pack(const EnvMap& env, char* into, std::span<std::string_view> follow = {});
  // The bytes it views.
  std::size_t Bytes() const { return bytes_; }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const_iterator begin() const { return {data_, data_ + bytes_}; }
  const_iterator end() const { return {data_ + bytes_, data_ + bytes_}; }
  // By walking the entries: for reading a key or two, not for lookups in a loop.
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != end(); }
  std::string_view at(std::string_view key) const;

  friend bool operator==(const EnvView& a, const EnvView& b);

 private:
  const char* data_ = nullptr;
  std::uint32_t bytes_ = 0;
  std::uint32_t count_ = 0;
};

}  // namespace ravlin::envfile
