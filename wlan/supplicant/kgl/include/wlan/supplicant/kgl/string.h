// Automation-string helpers, comparisons that treat null and empty text alike, a tokenizer over
// a BSTR variable and a minimal owned wide string.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/com/oleauto.h"

class kglStringUtility {
 public:
  // Frees *target and sets it to null; then, when count is not 0, stores a new string of the
  // count characters of `source` from index `start`. Returns count. Raises
  // kglOutOfMemoryException when the string cannot be allocated (*target is null then).
  static uint32_t AssignSubstring(BSTR* target, const char16_t* source, uint32_t start, uint32_t count);
  // Each byte becomes the character of the same value (0 to 255). A count of 0 frees *target and
  // sets it null; a string of another length is replaced, one of the same length written over.
  // Returns count. Raises kglOutOfMemoryException when the string cannot be allocated (*target is
  // null then).
  static uint32_t AssignBytes(BSTR* target, const uint8_t* source, uint32_t count);

  // 0 equal, negative or positive otherwise; null and empty text compare equal.
  static int Compare(const char16_t* a, const char16_t* b);
  // Case folding covers ASCII and the Latin-1 letters.
  static int CompareNoCase(const char16_t* a, const char16_t* b);
  // Characters compared as unsigned values: 1 when the wide character is greater, -1 smaller.
  static int Compare(const char16_t* wide, const char* narrow);
};

class kglStringTokenizer {
 public:
  static constexpr char16_t kDefaultDelimiters[4] = {u' ', u',', u'\0', u';'};

  // Reads the string that `source` holds at each step (the variable, not a copy of it). Without
  // a delimiter set the default set (space, comma, U+0000, semicolon) is used. The source and
  // the delimiter set must outlive the tokenizer.
  kglStringTokenizer(BSTR& source, const char16_t* delimiters = nullptr, uint32_t delimiter_count = 0);
  virtual ~kglStringTokenizer() = default;
  kglStringTokenizer(const kglStringTokenizer&) = delete;
  kglStringTokenizer& operator=(const kglStringTokenizer&) = delete;

  // Skips delimiters from the position and measures the token that starts there.
  virtual void Advance();
  // Frees *token and sets it null; stores the next token and returns true, or false when there
  // is none. Raises kglOutOfMemoryException when the token cannot be allocated.
  bool NextToken(BSTR* token);

  uint32_t Position() const { return position_; }
  uint32_t TokenLength() const { return token_length_; }

 private:
  bool IsDelimiter(char16_t c) const;

  BSTR& source_;
  uint32_t position_ = 0;
  uint32_t token_length_ = 0;
  const char16_t* delimiters_;
  uint32_t delimiter_count_;
};

// A minimal owned string of characters of type C. Its text is the buffer, or an empty text when
// there is no buffer.
template <class C>
class kglDumbStringImp {
 public:
  static constexpr uint32_t kWholeText = 0xFFFFFFFFu;

  kglDumbStringImp() = default;
  virtual ~kglDumbStringImp() = default;
  kglDumbStringImp(const kglDumbStringImp&) = delete;
  kglDumbStringImp& operator=(const kglDumbStringImp&) = delete;

  const C* Text() const { return buffer_ ? buffer_.get() : &empty_; }
  uint32_t Length() const { return length_; }
  uint32_t Capacity() const { return capacity_; }

  // Room for n characters and the terminator. A string longer than n is cut to n.
  void Reserve(uint32_t n);
  // Replaces the text with `count` characters of `text`; kWholeText takes it up to its
  // terminator (a null text then leaves the string empty).
  void Assign(const C* text, uint32_t count);
  // Frees the text; the string is empty.
  void Clear();

 private:

  C empty_ = 0;
  std::unique_ptr<C[]> buffer_;
  uint32_t length_ = 0;
  uint32_t capacity_ = 0;
};

extern template class kglDumbStringImp<char>;
extern template class kglDumbStringImp<char16_t>;

// An automation string copied from `text` into *out; a null text gives a null string. Raises
// kglRunTimeException with status E_OUTOFMEMORY when it cannot be allocated. Free it with
// SysFreeString.
void kglAllocSysString(BSTR* out, const char16_t* text);

// A 16-bit copy of an 8-bit text, one unit per byte (0 to 255), terminated; short texts stay in
// the object.
class kglWidenBytes {
 public:
  kglWidenBytes(const char* text, size_t length);
  kglWidenBytes(const kglWidenBytes&) = delete;
  kglWidenBytes& operator=(const kglWidenBytes&) = delete;

  const char16_t* Text() const { return heap_ ? heap_.get() : inline_; }
  size_t Length() const { return length_; }

 private:
  static constexpr size_t kInline = 64;
  char16_t inline_[kInline + 1];
  std::unique_ptr<char16_t[]> heap_;
  size_t length_;
};
