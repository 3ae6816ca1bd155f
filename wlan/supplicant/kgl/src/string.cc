/*
 * Provides BSTR assignment, comparison, tokenizing and widening helpers plus a small owning string
 * template. Lengths drive the copying routines, while the comparisons run to a terminator. The
 * tokenizer always holds the bounds of the next token, measured ahead by Advance, and NextToken
 * copies it out through AssignSubstring. Failed allocations are raised as exceptions, not
 * returned.
 */
#include "wlan/supplicant/kgl/string.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "wlan/supplicant/kgl/exception.h"

namespace {

bool NullOrEmpty(const char16_t* s) { return s == nullptr || s[0] == u'\0'; }
bool NullOrEmpty(const char* s) { return s == nullptr || s[0] == '\0'; }

char16_t Fold(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
  // Covers the Latin-1 capitals, so 0xC4 becomes 0xE4. 0xD7 is the multiplication sign and has no
  // lower case.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
  return c;
}

template <class Map>
int CompareWide(const char16_t* a, const char16_t* b, Map map) {
  // Null and empty count as equal and sort before other text. This also keeps the loop below from
  // reading through a null pointer.
  const bool a_empty = NullOrEmpty(a);
  const bool b_empty = NullOrEmpty(b);
  if (a_empty && b_empty) return 0;
  if (a_empty) return -1;
  if (b_empty) return 1;
  for (;; ++a, ++b) {
    const char16_t x = map(*a);
    const char16_t y = map(*b);
    // The terminator is smaller than other characters, so a prefix sorts first: "ab" against "abc"
    // gives -1.
    if (x != y) return x < y ? -1 : 1;
    if (x == u'\0') return 0;
  }
}

}  // namespace

uint32_t kglStringUtility::AssignSubstring(BSTR* target, const char16_t* source, uint32_t start,
                                           uint32_t count) {
  // The old string is freed before the copy, so source must not point into it. The caller also
  // guarantees that start + count lies within source, as nothing here checks it.
  SysFreeString(*target);
  *target = nullptr;
  if (count == 0) return 0;
  BSTR result = SysAllocStringLen(nullptr, count);
  if (result == nullptr) {
    kglRaise(kglOutOfMemoryException("bstrResult != NULL"), 558, "kglStringUtility");
  }
  std::memcpy(result, source + start, size_t{count} * sizeof(char16_t));
  result[count] = u'\0';
  *target = result;
  return count;
}

uint32_t kglStringUtility::AssignBytes(BSTR* target, const uint8_t* source, uint32_t count) {
  if (count == 0) {
    SysFreeString(*target);
    *target = nullptr;
    return 0;
  }
  // A string of the right length is overwritten in place, which saves an allocation but also
  // changes it for whoever else holds that BSTR.
  if (SysStringLen(*target) != count || *target == nullptr) {
    SysFreeString(*target);
    *target = SysAllocStringLen(nullptr, count);
    if (*target == nullptr) {
      kglRaise(kglOutOfMemoryException("*pbstrToBstr != NULL"), 461, "kglStringUtility");
    }
  }
  for (uint32_t i = 0; i < count; ++i) (*target)[i] = source[i];
  (*target)[count] = u'\0';
  return count;
}

int kglStringUtility::Compare(const char16_t* a, const char16_t* b) {
  return CompareWide(a, b, [](char16_t c) { return c; });
}

int kglStringUtility::CompareNoCase(const char16_t* a, const char16_t* b) {
  return CompareWide(a, b, Fold);
}

int kglStringUtility::Compare(const char16_t* wide, const char* narrow) {
  const bool wide_empty = NullOrEmpty(wide);
  if (wide_empty && NullOrEmpty(narrow)) return 0;
  if (wide_empty) return -1;
  if (narrow == nullptr) return 1;
  for (;; ++wide, ++narrow) {
    const char16_t x = *wide;
    // Going through unsigned char keeps byte 0xE4 as U+00E4; a signed char would be extended to
    // 0xFFE4. Bytes are compared one to one, without decoding UTF-8.
    const char16_t y = static_cast<unsigned char>(*narrow);
    if (x != y) return x > y ? 1 : -1;
    if (x == u'\0') return 0;
  }
}

// The source is held by reference and must outlive the tokenizer. With null delimiters the passed
// count is ignored.
kglStringTokenizer::kglStringTokenizer(BSTR& source, const char16_t* delimiters, uint32_t delimiter_count)
    : source_(source),
      delimiters_(delimiters != nullptr ? delimiters : kDefaultDelimiters),
      delimiter_count_(delimiters != nullptr ? delimiter_count : 4) {
  Advance();
}

bool kglStringTokenizer::IsDelimiter(char16_t c) const {
  return std::find(delimiters_, delimiters_ + delimiter_count_, c) != delimiters_ + delimiter_count_;
}

// Skips delimiters, then measures up to the next one, so runs give no empty tokens: "a,,b" split
// at ',' yields "a" and "b". A token_length_ of 0 means the end.
void kglStringTokenizer::Advance() {
  if (source_ == nullptr) {
    token_length_ = 0;
    return;
  }
  // The string's own length bounds every step, whatever the delimiter set holds.
  const uint32_t length = SysStringLen(source_);
  if (position_ > length) position_ = length;
  while (position_ < length && IsDelimiter(source_[position_])) ++position_;
  uint32_t end = position_;
  while (end < length && !IsDelimiter(source_[end])) ++end;
  token_length_ = end - position_;
}

bool kglStringTokenizer::NextToken(BSTR* token) {
  SysFreeString(*token);
  *token = nullptr;
  if (token_length_ == 0) return false;
  BSTR result = nullptr;
  // If this raises, position_ has not moved and *token is null, so the same token can be asked for
  // again.
  kglStringUtility::AssignSubstring(&result, source_, position_, token_length_);
  position_ += token_length_;
  Advance();
  *token = result;
  return true;
}

template <class C>
void kglDumbStringImp<C>::Clear() {
  buffer_.reset();
  length_ = 0;
  capacity_ = 0;
}

template <class C>
void kglDumbStringImp<C>::Reserve(uint32_t n) {
  std::unique_ptr<C[]> grown(new (std::nothrow) C[size_t{n} + 1]);
  if (!grown) kglRaise(kglOutOfMemoryException("kglDumbStringImp::Reserve"), __LINE__, "kglDumbString");
  // Reserve can also shrink: text longer than n is cut to n characters. The old buffer is replaced
  // only after the new one is complete, so a failed allocation leaves the string as it was.
  const uint32_t kept = std::min(length_, n);
  if (buffer_) std::copy(buffer_.get(), buffer_.get() + kept, grown.get());
  grown[kept] = 0;
  buffer_ = std::move(grown);
  length_ = kept;
  capacity_ = n;
}

template <class C>
void kglDumbStringImp<C>::Assign(const C* text, uint32_t count) {
  // Frees the current buffer first, so text must not point into this string; if Reserve raises,
  // the string stays empty.
  Clear();
  if (count == kWholeText) {
    if (text == nullptr) return;
    count = 0;
    while (text[count] != 0) ++count;
  }
  if (count == 0) return;
  Reserve(count);
  std::copy(text, text + count, buffer_.get());
  buffer_[count] = 0;
  length_ = count;
}

// The template bodies live in this source file, so other files can link only against the character
// types instantiated here.
template class kglDumbStringImp<char>;
template class kglDumbStringImp<char16_t>;

void kglAllocSysString(BSTR* out, const char16_t* text) {
  *out = nullptr;
  // The previous *out is overwritten, not freed, so it must not own a string. Null text gives a
  // null BSTR without raising.
  if (text == nullptr) return;
  BSTR copy = SysAllocString(text);
  if (copy == nullptr) {
    kglRaise<kglRunTimeException>("kglAllocSysString: SysAllocString failed", E_OUTOFMEMORY, __LINE__,
                                  "kglStringUtility");
  }
  *out = copy;
}

kglWidenBytes::kglWidenBytes(const char* text, size_t length) : length_(length) {
  char16_t* target = inline_;
  if (length > kInline) {
    heap_.reset(new (std::nothrow) char16_t[length + 1]);
    if (!heap_) kglRaise(kglOutOfMemoryException("kglWidenBytes"), __LINE__, "kglStringUtility");
    target = heap_.get();
  }
  // Widens byte by byte, so 0xE4 becomes U+00E4 whatever the signedness of char.
  for (size_t i = 0; i < length; ++i) target[i] = static_cast<unsigned char>(text[i]);
  target[length] = u'\0';
}
