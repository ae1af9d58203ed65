// A row's texts, one per column. A text is either borrowed (a literal, or a
// record's text that the table keeps alive, see Table::SetRowBase) or owned (a
// copy of its own). No texts cost no allocation: a row that shows only its
// record's texts has none of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

namespace ravlin::widgets {

class Cells {
 public:
  // cells[k] = text on a row being made: the text is copied.
  class Slot {
   public:
    Slot& operator=(std::string_view text) {
      cells_->Set(at_, text);
      return *this;
    }
    operator std::string_view() const {
      return cells_->Get(at_);
    }  // NOLINT(google-explicit-constructor)
    bool starts_with(std::string_view prefix) const { return cells_->Get(at_).starts_with(prefix); }
    std::size_t find(std::string_view text) const { return cells_->Get(at_).find(text); }

   private:
    friend class Cells;
    Slot(Cells* cells, std::size_t at) : cells_(cells), at_(at) {}
    Cells* cells_;
    std::size_t at_;
  };

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return cells_->Get(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++at_;
      return was;
    }
    const_iterator operator+(std::size_t n) const { return {cells_, at_ + n}; }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    friend class Cells;
    const_iterator(const Cells* cells, std::size_t at) : cells_(cells), at_(at) {}
    const Cells* cells_ = nullptr;
    std::size_t at_ = 0;
  };

  Cells() = default;
  Cells(std::initializer_list<std::string_view> texts);  // copied
  Cells(const Cells& other);
  Cells(Cells&& other) noexcept;
  Cells& operator=(const Cells& other);
  Cells& operator=(Cells&& other) noexcept;
  ~Cells();

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t at) const { return Get(at); }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }
  Slot operator[](std::size_t at) { return {this, at}; }
  // Texts added or filled in by resize are copied; Borrow's are not.
  void push_back(std::string_view text);
  void resize(std::size_t size, std::string_view fill = {});
  // Room for `size` texts in one allocation.
  void reserve(std::size_t size) { Grow(size); }
  // Adds a text that outlives the row: a literal, or one the table keeps.
  void Borrow(std::string_view text);

  std::string_view Get(std::size_t at) const;
  void Set(std::size_t at, std::string_view text);

  friend bool operator==(const Cells& a, const Cells& b);

 private:
  struct Text {
    const char* data = nullptr;
    std::uint32_t size = 0;
    bool owned = false;
  };
  Text* Texts() { return texts_.get(); }
  const Text* Texts() const { return texts_.get(); }
  void Grow(std::size_t size);
  static Text Copy(std::string_view text);
  static void Free(Text& t);
  void Clear();
  void CopyFrom(const Cells& other);

  std::unique_ptr<Text[]> texts_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace ravlin::widgets
