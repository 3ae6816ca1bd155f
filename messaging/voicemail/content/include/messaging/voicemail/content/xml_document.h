// A small XML reader and writer for SMIL: the document text with an index of its elements (one
// `ElementPos` per element, offsets into the text), a tokenizer, and cursor-style navigation
// (find an element at the current level, step into it, step out). Only the first element of
// the text is indexed; names are case-sensitive. Nothing here reads files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace messaging::voicemail {

struct ElementPos {
  int32_t start_tag_begin = 0;  // the "<"
  int32_t start_tag_end = 0;    // the ">"
  int32_t end_tag_begin = 0;    // the "<" of the end tag; the "/" of an empty element
  int32_t end_tag_end = 0;      // the end tag's ">"; the start tag's for an empty element
  int32_t reserved = 0;         // the next "<" after the element
  int32_t parent = 0;
  int32_t first_child = 0;
  int32_t next_sibling = 0;     // 0: none
};

inline constexpr size_t kXmlMaxName = 255;        // tag names and attribute values
inline constexpr int kXmlMaxDepth = 64;           // nesting of elements

class XmlDocument {
 public:
  // Parses `text` (null: empty). True when the first element and all it holds parse; otherwise
  // the document is empty. Names or values longer than kXmlMaxName, and nesting deeper than
  // kXmlMaxDepth, fail the parse.
  bool SetDoc(const char* text);
  bool SetDoc(std::string_view text);
  // A new document: a "smil" element holding empty "head" and "body" elements.
  void NewSmil();
  const std::string& Doc() const { return text_; }
  bool Empty() const { return elements_.size() <= 1; }
  size_t ElementCount() const { return elements_.empty() ? 0 : elements_.size() - 1; }

  // Navigation. FindElem moves to the next element at the current level (the first one after a
  // step into or a reset), by `name` when given. IntoElem makes the found element the parent;
  // OutOfElem goes back to it.
  void ResetPos();
  bool FindElem(const char* name = nullptr);
  bool IntoElem();
  bool OutOfElem();
  std::string GetTagName() const;
  // The unescaped value of attribute `name` of the found element; false when it is absent, not
  // quoted, or longer than kXmlMaxName.
  bool GetAttrib(const char* name, std::string* value) const;
  std::string GetAttrib(const char* name) const;
  const ElementPos* Found() const;

  // Writing: a new element after the found one (or at the end of the level), or as the last
  // child of the found one; `text` (may be null) is escaped. The new element is then found.
  bool AddElem(const char* name, const char* text = nullptr);
  bool AddChildElem(const char* name, const char* text = nullptr);

 private:
  struct Token {
    size_t begin = 0, end = 0, next = 0;
    bool quoted = false;
    bool empty() const { return begin == end && !quoted; }
  };
  Token NextToken(size_t pos) const;
  std::string_view TokenText(const Token& t) const { return std::string_view(text_).substr(t.begin, t.end - t.begin); }
  bool Parse();
  bool ParseRoot();
  // Parses the children of `parent` from `*pos` through the parent's end tag.
  bool ParseChildren(int32_t parent, size_t* pos, int depth);
  bool ParseElement(int32_t parent, size_t lt, int depth, int32_t* index, size_t* pos);
  // Skips a processing instruction, comment, CDATA or declaration that starts at `lt`.
  bool SkipMarkup(size_t lt, char kind, size_t* pos) const;
  std::string_view NameOf(int32_t index) const;
  // Puts `text` in place of `count` bytes at `at`, parses again and finds the element that
  // starts at `element_at`; the text is kept as it was when the result does not parse.
  bool Replace(size_t at, size_t count, const std::string& text, size_t element_at);

  std::string text_;
  std::vector<ElementPos> elements_;
  int32_t parent_ = 0;
  int32_t current_ = 0;
  int depth_ = 0;
};

}  // namespace messaging::voicemail
