/*
 * Holds an XML text together with a vector of byte offsets for its tags, linked as a tree by
 * index. SetDoc or NewSmil fills the text and parses it; FindElem, IntoElem and OutOfElem then
 * move a cursor made of parent_, current_ and depth_, and the attribute and insert calls work at
 * that cursor. The text is the master copy: an insert splices characters into it and parses it all
 * again, so indexes and offsets taken earlier no longer hold afterwards.
 */
#include "messaging/voicemail/content/xml_document.h"

#include <cstring>

namespace messaging::voicemail {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// strchr also matches the terminating NUL of its list, so the second test keeps a NUL byte from
// counting as special.
bool IsSpecial(char c) { return std::strchr("<>=\\/?!", c) != nullptr && c != 0; }

std::string Escape(const char* text) {
  std::string out;
  for (const char* p = text; *p != 0; ++p) {
    switch (*p) {
      case '<': out += "&lt;"; break;
      case '&': out += "&amp;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(*p);
    }
  }
  return out;
}

// Decodes in a single pass and never looks at its own output again, so "&amp;lt;" gives "&lt;" and
// not "<". An '&' that starts none of the five entities is copied as it stands.
std::string Unescape(std::string_view value) {
  static constexpr struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&lt;", '<'}, {"&amp;", '&'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  std::string out;
  for (size_t i = 0; i < value.size();) {
    bool replaced = false;
    if (value[i] == '&') {
      for (const auto& e : kEntities) {
        if (value.substr(i, std::strlen(e.entity)) == e.entity) {
          out.push_back(e.c);
          i += std::strlen(e.entity);
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out.push_back(value[i++]);
  }
  return out;
}

// Names go into tags without escaping, so any character that would end or split a name token is
// refused here.
bool ValidName(const char* name) {
  if (name == nullptr || *name == 0 || std::strlen(name) > kXmlMaxName) return false;
  for (const char* p = name; *p != 0; ++p) {
    if (IsSpace(*p) || IsSpecial(*p) || *p == '"' || *p == '&') return false;
  }
  return true;
}

}  // namespace

// Yields the token at or after pos: a quoted string without its quotes, one special character, or
// a run up to the next space or special. id="a b" gives id, =, then a b with quoted set. At the
// end of the text the token is empty, and an unclosed quote runs to the end.
XmlDocument::Token XmlDocument::NextToken(size_t pos) const {
  const size_t size = text_.size();
  while (pos < size && IsSpace(text_[pos])) ++pos;
  Token t;
  if (pos >= size) {
    t.begin = t.end = t.next = size;
    return t;
  }
  if (text_[pos] == '"') {
    t.quoted = true;
    t.begin = pos + 1;
    const size_t close = text_.find('"', t.begin);
    t.end = close == std::string::npos ? size : close;
    t.next = close == std::string::npos ? size : close + 1;
    return t;
  }
  t.begin = pos;
  if (IsSpecial(text_[pos])) {
    t.end = t.next = pos + 1;
    return t;
  }
  while (pos < size && !IsSpace(text_[pos]) && !IsSpecial(text_[pos])) ++pos;
  t.end = t.next = pos;
  return t;
}

// Null is taken as empty text, which has no '<' and therefore fails to parse.
bool XmlDocument::SetDoc(const char* text) { return SetDoc(std::string_view(text == nullptr ? "" : text)); }

bool XmlDocument::SetDoc(std::string_view text) {
  // The text up to its first NUL, as a NUL-terminated copy.
  text_.assign(text.substr(0, text.find('\0')));
  return Parse();
}

void XmlDocument::NewSmil() {
  text_ = "<smil>\r\n<head/>\r\n<body/>\r\n</smil>\r\n";
  Parse();
}

// Entry 0 is no real element: its first_child is the root, and index 0 means "none" in every link
// and in the cursor. A failed parse drops the partial tree and leaves entry 0 alone, but text_
// keeps what was set.
bool XmlDocument::Parse() {
  ResetPos();
  elements_.clear();
  elements_.reserve(text_.size() / 64 + 8);
  elements_.emplace_back();
  if (!ParseRoot()) {
    elements_.assign(1, ElementPos{});
    return false;
  }
  return true;
}

// Here lt is the '<' and lt + 2 the character after '?' or '!', which picks the closing string:
// "<![" runs to "]]>", "<!-" to "-->", other "<!" markup to the next '>'.
bool XmlDocument::SkipMarkup(size_t lt, char kind, size_t* pos) const {
  const char* close = "?>";
  if (kind == '!') {
    const char next = lt + 2 < text_.size() ? text_[lt + 2] : '\0';
    close = next == '[' ? "]]>" : next == '-' ? "-->" : ">";
  }
  const size_t at = text_.find(close, lt + 2);
  if (at == std::string::npos) return false;
  *pos = at + std::strlen(close);
  return true;
}

// Skips declarations and comments until the first real tag. Parsing stops once that element is
// closed, so what follows the root gets no entries.
bool XmlDocument::ParseRoot() {
  size_t pos = 0;
  for (;;) {
    const size_t lt = text_.find('<', pos);
    if (lt == std::string::npos) return false;
    const Token t = NextToken(lt + 1);
    if (t.quoted || t.empty()) return false;
    const std::string_view word = TokenText(t);
    if (word == "?" || word == "!") {
      if (!SkipMarkup(lt, word[0], &pos)) return false;
      continue;
    }
    if (word == "/" || IsSpecial(word[0])) return false;
    int32_t index = 0;
    if (!ParseElement(0, lt, 1, &index, &pos)) return false;
    elements_[0].first_child = index;
    return true;
  }
}

// The root comes in at depth 1 and each level adds one, so kXmlMaxDepth bounds the recursion. An
// entry is pushed before its children, which puts elements_ in the order of the start tags.
bool XmlDocument::ParseElement(int32_t parent, size_t lt, int depth, int32_t* index, size_t* pos) {
  if (depth > kXmlMaxDepth) return false;
  const Token name = NextToken(lt + 1);
  if (name.quoted || name.empty() || IsSpecial(text_[name.begin]) || name.end - name.begin > kXmlMaxName) return false;
  const size_t gt = text_.find('>', name.end);
  if (gt == std::string::npos) return false;
  *index = static_cast<int32_t>(elements_.size());
  ElementPos entry;
  entry.start_tag_begin = static_cast<int32_t>(lt);
  entry.start_tag_end = static_cast<int32_t>(gt);
  entry.parent = parent;
  elements_.push_back(entry);
  size_t after = gt + 1;
  if (text_[gt - 1] == '/' && gt - 1 > lt) {
    // The entry is reached by index because pushes for children can move the vector. For "<a/>" at
    // offset 0 the end tag is 2 to 3, and end_tag_end equal to start_tag_end is how AddChildElem
    // knows an empty element.
    elements_[static_cast<size_t>(*index)].end_tag_begin = static_cast<int32_t>(gt - 1);
    elements_[static_cast<size_t>(*index)].end_tag_end = static_cast<int32_t>(gt);
  } else if (!ParseChildren(*index, &after, depth + 1)) {
    return false;
  }
  const size_t next_lt = text_.find('<', after);
  elements_[static_cast<size_t>(*index)].reserved =
      static_cast<int32_t>(next_lt == std::string::npos ? text_.size() : next_lt);
  *pos = after;
  return true;
}

// Reads up to the parent's end tag, whose name must match; "</a >" is accepted since tokens skip
// spaces. Character data is passed over by searching for the next '<'.
bool XmlDocument::ParseChildren(int32_t parent, size_t* pos, int depth) {
  int32_t last = 0;
  for (;;) {
    const size_t lt = text_.find('<', *pos);
    if (lt == std::string::npos) return false;
    const Token t = NextToken(lt + 1);
    if (t.quoted || t.empty()) return false;
    const std::string_view word = TokenText(t);
    if (word == "?" || word == "!") {
      if (!SkipMarkup(lt, word[0], pos)) return false;
      continue;
    }
    if (word == "/") {
      const Token name = NextToken(t.next);
      if (name.quoted || TokenText(name) != NameOf(parent)) return false;
      const Token gt = NextToken(name.next);
      if (gt.quoted || TokenText(gt) != ">") return false;
      elements_[static_cast<size_t>(parent)].end_tag_begin = static_cast<int32_t>(lt);
      elements_[static_cast<size_t>(parent)].end_tag_end = static_cast<int32_t>(gt.begin);
      *pos = gt.begin + 1;
      return true;
    }
    int32_t child = 0;
    if (!ParseElement(parent, lt, depth, &child, pos)) return false;
    // No child can have index 0, so 0 in last marks that the parent has none yet.
    if (last == 0) {
      elements_[static_cast<size_t>(parent)].first_child = child;
    } else {
      elements_[static_cast<size_t>(last)].next_sibling = child;
    }
    last = child;
  }
}

std::string_view XmlDocument::NameOf(int32_t index) const {
  if (index <= 0 || static_cast<size_t>(index) >= elements_.size()) return {};
  return TokenText(NextToken(static_cast<size_t>(elements_[static_cast<size_t>(index)].start_tag_begin) + 1));
}

void XmlDocument::ResetPos() {
  parent_ = 0;
  current_ = 0;
  depth_ = 0;
}

// Searches after the current element, or from the parent's first child if there is none; a null
// name matches any element. A miss leaves the cursor where it was, so a repeated search does not
// start over without ResetPos.
bool XmlDocument::FindElem(const char* name) {
  if (Empty()) return false;
  int32_t at = current_ != 0 ? elements_[static_cast<size_t>(current_)].next_sibling
                             : elements_[static_cast<size_t>(parent_)].first_child;
  for (; at != 0; at = elements_[static_cast<size_t>(at)].next_sibling) {
    if (name == nullptr || NameOf(at) == name) {
      current_ = at;
      return true;
    }
  }
  return false;
}

bool XmlDocument::IntoElem() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = 0;
  ++depth_;
  return true;
}

bool XmlDocument::OutOfElem() {
  if (parent_ == 0) return false;
  // The element just left becomes current, so the next FindElem goes on with its following
  // sibling.
  current_ = parent_;
  parent_ = elements_[static_cast<size_t>(parent_)].parent;
  --depth_;
  return true;
}

std::string XmlDocument::GetTagName() const { return std::string(NameOf(current_)); }

// The pointer goes into elements_ and is good only until the next parse.
const ElementPos* XmlDocument::Found() const { return current_ == 0 ? nullptr : &elements_[static_cast<size_t>(current_)]; }

bool XmlDocument::GetAttrib(const char* name, std::string* value) const {
  if (current_ == 0 || name == nullptr) return false;
  const ElementPos& e = elements_[static_cast<size_t>(current_)];
  const size_t end = static_cast<size_t>(e.start_tag_end);
  Token t = NextToken(NextToken(static_cast<size_t>(e.start_tag_begin) + 1).next);
  while (t.begin < end) {
    const std::string_view word = TokenText(t);
    if (!t.quoted && (word == "/" || word == ">")) return false;
    if (!t.quoted && word == name) {
      const Token equals = NextToken(t.next);
      const Token quoted = NextToken(equals.next);
      // A value longer than kXmlMaxName or reaching past the tag's '>' is not returned, and value
      // stays untouched.
      if (quoted.quoted && quoted.end <= end && quoted.end - quoted.begin <= kXmlMaxName) {
        *value = Unescape(TokenText(quoted));
        return true;
      }
    }
    t = NextToken(t.next);
  }
  return false;
}

std::string XmlDocument::GetAttrib(const char* name) const {
  std::string value;
  GetAttrib(name, &value);
  return value;
}

// Here element_at is an offset in the new text, used after the parse to find the added element and
// make it current. If the new text does not parse, the old one is restored, with the cursor back
// at the top.
bool XmlDocument::Replace(size_t at, size_t count, const std::string& text, size_t element_at) {
  const std::string before = text_;
  text_.replace(at, count, text);
  if (!Parse()) {
    text_ = before;
    Parse();
    return false;
  }
  for (size_t i = 1; i < elements_.size(); ++i) {
    if (static_cast<size_t>(elements_[i].start_tag_begin) == element_at) {
      current_ = static_cast<int32_t>(i);
      parent_ = elements_[i].parent;
      // Parse has set depth_ to 0, so counting the ancestors gives the same depth that IntoElem
      // calls would have reached.
      for (int32_t p = parent_; p != 0; p = elements_[static_cast<size_t>(p)].parent) ++depth_;
      return true;
    }
  }
  return false;
}

bool XmlDocument::AddElem(const char* name, const char* text) {
  if (!ValidName(name) || Empty()) return false;
  const std::string element = text != nullptr && *text != 0
                                  ? "<" + std::string(name) + ">" + Escape(text) + "</" + name + ">\r\n"
                                  : "<" + std::string(name) + "/>\r\n";
  if (current_ != 0) {
    size_t at = static_cast<size_t>(elements_[static_cast<size_t>(current_)].end_tag_end) + 1;
    // Steps over the line end after the current element, so that the new one starts on its own
    // line.
    if (text_.compare(at, 2, "\r\n") == 0) at += 2;
    return Replace(at, 0, element, at);
  }
  if (parent_ == 0) return false;  // one document element only
  // With no current element the new one becomes the last child of the parent. depth_ can stay
  // stale here because Replace works it out again.
  const int32_t parent = parent_;
  current_ = parent;
  parent_ = elements_[static_cast<size_t>(parent)].parent;
  return AddChildElem(name, text);
}

bool XmlDocument::AddChildElem(const char* name, const char* text) {
  if (!ValidName(name) || current_ == 0) return false;
  const std::string element = text != nullptr && *text != 0
                                  ? "<" + std::string(name) + ">" + Escape(text) + "</" + name + ">\r\n"
                                  : "<" + std::string(name) + "/>\r\n";
  const ElementPos& e = elements_[static_cast<size_t>(current_)];
  if (e.end_tag_end == e.start_tag_end) {
    // An empty element is opened first: its "/>" becomes ">\r\n", its end tag follows the child.
    const size_t slash = static_cast<size_t>(e.end_tag_begin);
    // Adding b to "<a/>" replaces the two characters at offset 2 and gives "<a>", "<b/>" and
    // "</a>" on three lines. The child starts at 5, three past the slash, after ">\r\n".
    const std::string opened = ">\r\n" + element + "</" + std::string(NameOf(current_)) + ">";
    return Replace(slash, 2, opened, slash + 3);
  }
  // Inserting right before the end tag makes the new element the last child.
  const size_t at = static_cast<size_t>(e.end_tag_begin);
  return Replace(at, 0, element, at);
}

}  // namespace messaging::voicemail
