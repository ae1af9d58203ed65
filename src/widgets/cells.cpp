/*
 * Stores a row's texts in one growing array of records, each pointing at characters that are
 * either its own heap copy or someone else's. Additions go through Grow first, then write at
 * size_, so records below size_ are the live ones. The owned flag decides whether Free deletes the
 * characters and whether CopyFrom duplicates them.
 */
#include "widgets/cells.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ravlin::widgets {

Cells::Text Cells::Copy(std::string_view text) {
  if (text.empty()) return {};
  char* data = new char[text.size()];
  std::memcpy(data, text.data(), text.size());
  return {data, static_cast<std::uint32_t>(text.size()), true};
}

void Cells::Free(Text& t) {
  if (t.owned) delete[] t.data;
  // Resetting the record makes a second Free harmless.
  t = {};
}

Cells::Cells(std::initializer_list<std::string_view> texts) {
  Grow(texts.size());
  for (std::string_view text : texts) push_back(text);
}

Cells::Cells(const Cells& other) { CopyFrom(other); }

Cells::Cells(Cells&& other) noexcept { *this = std::move(other); }

Cells& Cells::operator=(const Cells& other) {
  if (this != &other) {
    Clear();
    CopyFrom(other);
  }
  return *this;
}

Cells& Cells::operator=(Cells&& other) noexcept {
  if (this == &other) return *this;
  Clear();
  texts_ = std::move(other.texts_);
  size_ = other.size_;
  capacity_ = other.capacity_;
  // The moved-from row has lost its array, so its counts must drop to zero or its destructor would
  // walk null.
  other.size_ = 0;
  other.capacity_ = 0;
  return *this;
}

Cells::~Cells() { Clear(); }

void Cells::Clear() {
  Text* texts = Texts();
  for (std::uint32_t i = 0; i < size_; ++i) Free(texts[i]);
  texts_.reset();
  size_ = 0;
  capacity_ = 0;
}

void Cells::CopyFrom(const Cells& other) {
  Grow(other.size_);
  const Text* from = other.Texts();
  Text* to = Texts();
  for (std::uint32_t i = 0; i < other.size_; ++i) {
    // A borrowed text stays borrowed in the copy, which then depends on the same outside
    // characters.
    to[i] = from[i].owned ? Copy({from[i].data, from[i].size}) : from[i];
  }
  size_ = other.size_;
}

void Cells::Grow(std::size_t size) {
  if (size <= capacity_) return;
  // Capacity 4 asked for 5 becomes 8; an empty row asked for 3 gets exactly 3.
  const std::size_t capacity = std::max<std::size_t>(size, std::size_t{capacity_} * 2);
  auto texts = std::make_unique<Text[]>(capacity);
  // Ownership moves with the records, so the old array goes without Free.
  if (size_ > 0) std::copy_n(Texts(), size_, texts.get());
  texts_ = std::move(texts);
  capacity_ = static_cast<std::uint32_t>(capacity);
}

std::string_view Cells::Get(std::size_t at) const {
  if (at >= size_) return {};
  const Text& t = Texts()[at];
  return {t.data, t.size};
}

void Cells::Set(std::size_t at, std::string_view text) {
  if (at >= size_) return;
  Text& t = Texts()[at];
  // Copied before the old text is freed, since `text` may view this very cell.
  Text copy = Copy(text);
  Free(t);
  t = copy;
}

void Cells::push_back(std::string_view text) {
  Grow(size_ + 1);
  Texts()[size_++] = Copy(text);
}

void Cells::Borrow(std::string_view text) {
  Grow(size_ + 1);
  Texts()[size_++] = {text.data(), static_cast<std::uint32_t>(text.size()), false};
}

void Cells::resize(std::size_t size, std::string_view fill) {
  while (size_ > size) Free(Texts()[--size_]);
  Grow(size);
  while (size_ < size) Texts()[size_++] = Copy(fill);
}

bool operator==(const Cells& a, const Cells& b) {
  if (a.size_ != b.size_) return false;
  for (std::uint32_t i = 0; i < a.size_; ++i) {
    if (a.Get(i) != b.Get(i)) return false;
  }
  return true;
}

}  // namespace ravlin::widgets
