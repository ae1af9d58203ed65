/*
 * Writes a map's entries back to back, each as key length, key, value length, value, and reads
 * them again through an iterator that decodes one entry per step. Pack does not check the room it
 * is given, so the buffer must be sized with PackedBytes first, which relies on LengthBytes
 * agreeing with what PutText writes. The view owns nothing: the buffer has to outlive it.
 */
#include "envfile/env_view.h"

#include <algorithm>
#include <cstring>

namespace ravlin::envfile {
namespace {

// Seven bits a byte, low first; the high bit says another byte follows.
std::size_t LengthBytes(std::size_t n) {
  std::size_t bytes = 1;
  while (n >= 0x80) {
    n >>= 7;
    ++bytes;
  }
  return bytes;
}

char* PutText(char* into, std::string_view text) {
  std::size_t n = text.size();
  // A length of 300 becomes 0xAC (its low 7 bits, 44, with the high bit set) and then 2; TakeText
  // adds 44 and 2 << 7 to get 300.
  while (n >= 0x80) {
    *into++ = static_cast<char>(0x80 | (n & 0x7f));
    n >>= 7;
  }
  *into++ = static_cast<char>(n);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(into, text.data(), text.size());
  return into + text.size();
}

// Only reads what PutText wrote.
std::string_view TakeText(const char*& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(*at++);
    n |= static_cast<std::size_t>(byte & 0x7f) << shift;
    if (!(byte & 0x80)) break;
  }
  std::string_view text(at, n);
  at += n;
  return text;
}

}  // namespace

EnvView::const_iterator::const_iterator(const char* at, const char* end) : at_(at), end_(end) {
  // At the end there is no entry to decode, and reading a length there would leave the buffer.
  if (at_ == end_) return;
  next_ = at_;
  entry_.first = TakeText(next_);
  entry_.second = TakeText(next_);
}

EnvView::const_iterator& EnvView::const_iterator::operator++() {
  *this = const_iterator(next_, end_);
  return *this;
}

std::size_t EnvView::EntryBytes(std::string_view key, std::string_view value) {
  return LengthBytes(key.size()) + key.size() + LengthBytes(value.size()) + value.size();
}

std::size_t EnvView::PackedBytes(const EnvMap& env) {
  std::size_t bytes = 0;
  for (const auto& [key, value] : env) bytes += EntryBytes(key, value);
  return bytes;
}

EnvView EnvView::Pack(const EnvMap& env, char* into, std::span<std::string_view> follow) {
  EnvView view;
  view.data_ = into;
  for (const auto& [key, value] : env) {
    into = PutText(into, key);
    char* const copy = into + LengthBytes(value.size());
    for (std::string_view& f : follow) {
      // Pointer and size must both match, so a view of just part of a value is left alone.
      if (f.data() == value.data() && f.size() == value.size()) f = {copy, value.size()};
    }
    into = PutText(into, value);
  }
  view.bytes_ = static_cast<std::uint32_t>(into - view.data_);
  view.count_ = static_cast<std::uint32_t>(env.size());
  return view;
}

EnvView::const_iterator EnvView::find(std::string_view key) const {
  return std::find_if(begin(), end(), [&](const value_type& kv) { return kv.first == key; });
}

std::string_view EnvView::at(std::string_view key) const {
  auto it = find(key);
  return it == end() ? std::string_view() : it->second;
}

bool operator==(const EnvView& a, const EnvView& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace ravlin::envfile
