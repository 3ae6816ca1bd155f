#include "tools/rescomp/compiler.h"

#include <cctype>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/kernel/text.h"

namespace tools::rescomp {
namespace fmt = platform::ui::format;
namespace {

// Names every script may use without defining them: window, dialog and control styles, dialog
// answers, and the values of menu-bar records and version resources.
const std::map<std::string, std::int64_t>& StandardNames() {
  static const std::map<std::string, std::int64_t> names = {
      {"WS_OVERLAPPED", 0}, {"WS_POPUP", 0x80000000}, {"WS_CHILD", 0x40000000},
      {"WS_VISIBLE", 0x10000000}, {"WS_DISABLED", 0x08000000}, {"WS_CLIPSIBLINGS", 0x04000000},
      {"WS_CLIPCHILDREN", 0x02000000}, {"WS_CAPTION", 0x00C00000}, {"WS_BORDER", 0x00800000},
      {"WS_DLGFRAME", 0x00400000}, {"WS_VSCROLL", 0x00200000}, {"WS_HSCROLL", 0x00100000},
      {"WS_SYSMENU", 0x00080000}, {"WS_THICKFRAME", 0x00040000}, {"WS_GROUP", 0x00020000},
      {"WS_TABSTOP", 0x00010000}, {"WS_EX_DLGMODALFRAME", 0x1}, {"WS_EX_TOPMOST", 0x8},
      {"WS_EX_TRANSPARENT", 0x20}, {"WS_EX_WINDOWEDGE", 0x100}, {"WS_EX_CLIENTEDGE", 0x200},
      {"WS_EX_CONTEXTHELP", 0x400}, {"WS_EX_STATICEDGE", 0x20000},
      {"WS_EX_NODRAG", 0x40000000}, {"WS_EX_CAPTIONOKBTN", 0x80000000},
      {"DS_ABSALIGN", 0x1}, {"DS_SYSMODAL", 0x2}, {"DS_3DLOOK", 0x4}, {"DS_FIXEDSYS", 0x8},
      {"DS_NOFAILCREATE", 0x10}, {"DS_LOCALEDIT", 0x20}, {"DS_SETFONT", 0x40},
      {"DS_MODALFRAME", 0x80}, {"DS_NOIDLEMSG", 0x100}, {"DS_SETFOREGROUND", 0x200},
      {"DS_CONTROL", 0x400}, {"DS_CENTER", 0x800}, {"DS_CENTERMOUSE", 0x1000},
      {"DS_CONTEXTHELP", 0x2000}, {"DS_SHELLFONT", 0x48},
      {"SS_LEFT", 0x0}, {"SS_CENTER", 0x1}, {"SS_RIGHT", 0x2}, {"SS_ICON", 0x3},
      {"SS_BLACKRECT", 0x4}, {"SS_LEFTNOWORDWRAP", 0xC}, {"SS_OWNERDRAW", 0xD},
      {"SS_BITMAP", 0xE}, {"SS_NOPREFIX", 0x80}, {"SS_NOTIFY", 0x100},
      {"SS_CENTERIMAGE", 0x200}, {"SS_REALSIZEIMAGE", 0x800}, {"SS_SUNKEN", 0x1000},
      {"SS_ENDELLIPSIS", 0x4000},
      {"BS_PUSHBUTTON", 0x0}, {"BS_DEFPUSHBUTTON", 0x1}, {"BS_CHECKBOX", 0x2},
      {"BS_AUTOCHECKBOX", 0x3}, {"BS_RADIOBUTTON", 0x4}, {"BS_3STATE", 0x5},
      {"BS_AUTO3STATE", 0x6}, {"BS_GROUPBOX", 0x7}, {"BS_AUTORADIOBUTTON", 0x9},
      {"BS_OWNERDRAW", 0xB}, {"BS_LEFTTEXT", 0x20}, {"BS_TEXT", 0x0}, {"BS_ICON", 0x40},
      {"BS_BITMAP", 0x80}, {"BS_LEFT", 0x100}, {"BS_RIGHT", 0x200}, {"BS_CENTER", 0x300},
      {"BS_TOP", 0x400}, {"BS_BOTTOM", 0x800}, {"BS_VCENTER", 0xC00}, {"BS_PUSHLIKE", 0x1000},
      {"BS_MULTILINE", 0x2000}, {"BS_NOTIFY", 0x4000}, {"BS_FLAT", 0x8000},
      {"ES_LEFT", 0x0}, {"ES_CENTER", 0x1}, {"ES_RIGHT", 0x2}, {"ES_MULTILINE", 0x4},
      {"ES_UPPERCASE", 0x8}, {"ES_LOWERCASE", 0x10}, {"ES_PASSWORD", 0x20},
      {"ES_AUTOVSCROLL", 0x40}, {"ES_AUTOHSCROLL", 0x80}, {"ES_NOHIDESEL", 0x100},
      {"ES_COMBOBOX", 0x200}, {"ES_OEMCONVERT", 0x400}, {"ES_READONLY", 0x800},
      {"ES_WANTRETURN", 0x1000}, {"ES_NUMBER", 0x2000},
      {"LBS_NOTIFY", 0x1}, {"LBS_SORT", 0x2}, {"LBS_NOREDRAW", 0x4}, {"LBS_MULTIPLESEL", 0x8},
      {"LBS_OWNERDRAWFIXED", 0x10}, {"LBS_HASSTRINGS", 0x40}, {"LBS_USETABSTOPS", 0x80},
      {"LBS_NOINTEGRALHEIGHT", 0x100}, {"LBS_MULTICOLUMN", 0x200},
      {"LBS_WANTKEYBOARDINPUT", 0x400}, {"LBS_EXTENDEDSEL", 0x800},
      {"LBS_DISABLENOSCROLL", 0x1000}, {"LBS_NOSEL", 0x4000},
      {"CBS_SIMPLE", 0x1}, {"CBS_DROPDOWN", 0x2}, {"CBS_DROPDOWNLIST", 0x3},
      {"CBS_OWNERDRAWFIXED", 0x10}, {"CBS_AUTOHSCROLL", 0x40}, {"CBS_OEMCONVERT", 0x80},
      {"CBS_SORT", 0x100}, {"CBS_HASSTRINGS", 0x200}, {"CBS_NOINTEGRALHEIGHT", 0x400},
      {"CBS_DISABLENOSCROLL", 0x800}, {"CBS_UPPERCASE", 0x2000}, {"CBS_LOWERCASE", 0x4000},
      {"SBS_HORZ", 0x0}, {"SBS_VERT", 0x1},
      {"LVS_ICON", 0x0}, {"LVS_REPORT", 0x1}, {"LVS_SMALLICON", 0x2}, {"LVS_LIST", 0x3},
      {"LVS_SINGLESEL", 0x4}, {"LVS_SHOWSELALWAYS", 0x8}, {"LVS_SORTASCENDING", 0x10},
      {"LVS_SORTDESCENDING", 0x20}, {"LVS_SHAREIMAGELISTS", 0x40}, {"LVS_NOLABELWRAP", 0x80},
      {"LVS_AUTOARRANGE", 0x100}, {"LVS_EDITLABELS", 0x200}, {"LVS_OWNERDRAWFIXED", 0x400},
      {"LVS_OWNERDATA", 0x1000}, {"LVS_NOSCROLL", 0x2000}, {"LVS_NOCOLUMNHEADER", 0x4000},
      {"LVS_NOSORTHEADER", 0x8000},
      {"TBS_HORZ", 0x0}, {"TBS_AUTOTICKS", 0x1}, {"TBS_VERT", 0x2}, {"TBS_TOP", 0x4},
      {"TBS_LEFT", 0x4}, {"TBS_BOTTOM", 0x0}, {"TBS_BOTH", 0x8}, {"TBS_NOTICKS", 0x10},
      {"TBS_ENABLESELRANGE", 0x20}, {"TBS_FIXEDLENGTH", 0x40}, {"TBS_NOTHUMB", 0x80},
      {"UDS_WRAP", 0x1}, {"UDS_SETBUDDYINT", 0x2}, {"UDS_ALIGNRIGHT", 0x4},
      {"UDS_ALIGNLEFT", 0x8}, {"UDS_AUTOBUDDY", 0x10}, {"UDS_ARROWKEYS", 0x20},
      {"UDS_HORZ", 0x40}, {"UDS_NOTHOUSANDS", 0x80},
      {"PBS_SMOOTH", 0x1}, {"PBS_VERTICAL", 0x4},
      {"TCS_TABS", 0x0}, {"TCS_BOTTOM", 0x2}, {"TCS_BUTTONS", 0x100}, {"TCS_MULTILINE", 0x200},
      {"TCS_FIXEDWIDTH", 0x400}, {"TCS_FOCUSNEVER", 0x8000},
      {"IDOK", 1}, {"IDCANCEL", 2}, {"IDABORT", 3}, {"IDRETRY", 4}, {"IDIGNORE", 5},
      {"IDYES", 6}, {"IDNO", 7}, {"IDC_STATIC", -1},
      {"I_IMAGENONE", -2}, {"NOMENU", 0xFFFF},
      {"TBSTATE_CHECKED", 0x1}, {"TBSTATE_PRESSED", 0x2}, {"TBSTATE_ENABLED", 0x4},
      {"TBSTATE_HIDDEN", 0x8}, {"TBSTATE_INDETERMINATE", 0x10},
      {"TBSTYLE_BUTTON", 0x0}, {"TBSTYLE_SEP", 0x1}, {"TBSTYLE_CHECK", 0x2},
      {"TBSTYLE_GROUP", 0x4}, {"TBSTYLE_DROPDOWN", 0x8}, {"TBSTYLE_AUTOSIZE", 0x10},
      {"TBSTYLE_NOPREFIX", 0x20},
      {"VS_FF_DEBUG", 0x1}, {"VS_FF_PRERELEASE", 0x2}, {"VS_FF_PATCHED", 0x4},
      {"VS_FFI_FILEFLAGSMASK", 0x3F}, {"VOS_UNKNOWN", 0x0}, {"VOS__WINDOWS32", 0x4},
      {"VOS_WINDOWSCE", 0x50000}, {"VOS_NT_WINDOWS32", 0x40004}, {"VFT_UNKNOWN", 0x0},
      {"VFT_APP", 0x1}, {"VFT_DLL", 0x2}, {"VFT_DRV", 0x3}, {"VFT2_UNKNOWN", 0x0},
      {"LANG_NEUTRAL", 0x0}, {"LANG_ENGLISH", 0x9}, {"SUBLANG_NEUTRAL", 0x0},
      {"SUBLANG_DEFAULT", 0x1}, {"SUBLANG_ENGLISH_US", 0x1},
  };
  return names;
}

enum class Tok { kEnd, kIdent, kNumber, kString, kPunct };

struct Token {
  Tok kind = Tok::kEnd;
  std::string text;      // identifier (upper case kept as written), punctuation
  std::int64_t number = 0;
  bool is_long = false;  // number with an L suffix
  std::u16string str;    // string literal, escapes applied
  bool wide = false;     // L"..."
  int line = 0;
};

struct CompileError {
  std::string message;
};

class Compiler {
 public:
  Compiler(std::vector<std::filesystem::path> include_dirs) : include_dirs_(std::move(include_dirs)) {}

  Result Run(const std::string& text, const std::string& name, const std::filesystem::path& base) {
    Result result;
    base_ = base;
    file_ = name;
    if (!Lex(text, name, &tokens_, &result.error)) return result;
    if (!error_.empty()) {
      result.error = error_;
      return result;
    }
    while (Peek().kind != Tok::kEnd && error_.empty()) Statement();
    if (!error_.empty()) {
      result.error = error_;
      return result;
    }
    FlushStrings();
    result.ok = true;
    result.resources = std::move(resources_);
    result.inputs = std::move(inputs_);
    return result;
  }

  void AddInput(const std::filesystem::path& p) { inputs_.push_back(p); }

 private:
  // ---- lexing (with the preprocessor lines) ----
  bool Lex(const std::string& text, const std::string& name, std::vector<Token>* out,
           std::string* error) {
    std::size_t i = 0;
    int line = 1;
    bool line_start = true;
    auto fail = [&](const std::string& what) {
      *error = name + ":" + std::to_string(line) + ": " + what;
      return false;
    };
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\n') {
        ++line;
        ++i;
        line_start = true;
        continue;
      }
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++i;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
        while (i < text.size() && text[i] != '\n') ++i;
        continue;
      }
      if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
        const std::size_t end = text.find("*/", i + 2);
        if (end == std::string::npos) return fail("comment without its end");
        for (std::size_t k = i; k < end; ++k) line += text[k] == '\n';
        i = end + 2;
        continue;
      }
      if (c == '#' && line_start) {
        std::size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        if (!Directive(text.substr(i + 1, end - i - 1), name, line, error)) return false;
        i = end;
        continue;
      }
      line_start = false;
      Token t;
      t.line = line;
      if (c == '"' || (c == 'L' && i + 1 < text.size() && text[i + 1] == '"')) {
        t.kind = Tok::kString;
        t.wide = c == 'L';
        i += t.wide ? 2 : 1;
        std::string bytes;
        for (;;) {
          if (i >= text.size() || text[i] == '\n') return fail("string without its closing quote");
          const char d = text[i];
          if (d == '"') {
            if (i + 1 < text.size() && text[i + 1] == '"') {
              bytes.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          if (d == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            i += 2;
            switch (e) {
              case 'n': bytes.push_back('\n'); break;
              case 't': bytes.push_back('\t'); break;
              case 'r': bytes.push_back('\r'); break;
              case 'a': bytes.push_back('\a'); break;
              case '0': bytes.push_back('\0'); break;
              case '\\': bytes.push_back('\\'); break;
              case '"': bytes.push_back('"'); break;
              case 'x': {
                std::size_t k = i;
                unsigned v = 0;
                while (k < text.size() && k < i + 4 && std::isxdigit(static_cast<unsigned char>(text[k]))) {
                  v = v * 16 + static_cast<unsigned>(std::stoi(std::string(1, text[k]), nullptr, 16));
                  ++k;
                }
                if (k == i) return fail("\\x without hex digits");
                i = k;
                // A code point: kept as UTF-8 so that the conversion below gives the unit.
                bytes += platform::ToUtf8(std::u16string(1, static_cast<char16_t>(v)));
                break;
              }
              default:
                bytes.push_back('\\');
                bytes.push_back(e);
            }
            continue;
          }
          bytes.push_back(d);
          ++i;
        }
        t.str = platform::ToUtf16(bytes);
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        t.kind = Tok::kNumber;
        std::size_t k = i;
        int base = 10;
        if (c == '0' && k + 1 < text.size() && (text[k + 1] == 'x' || text[k + 1] == 'X')) {
          base = 16;
          k += 2;
        }
        const std::size_t digits = k;
        while (k < text.size() && std::isxdigit(static_cast<unsigned char>(text[k])) &&
               (base == 16 || std::isdigit(static_cast<unsigned char>(text[k])))) {
          ++k;
        }
        if (k == digits) return fail("number without digits");
        t.number = static_cast<std::int64_t>(std::stoull(text.substr(digits, k - digits), nullptr, base));
        while (k < text.size() && (text[k] == 'L' || text[k] == 'l' || text[k] == 'U' || text[k] == 'u')) {
          if (text[k] == 'L' || text[k] == 'l') t.is_long = true;
          ++k;
        }
        if (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) {
          return fail("bad number");
        }
        i = k;
      } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
        t.kind = Tok::kIdent;
        std::size_t k = i;
        while (k < text.size() && (std::isalnum(static_cast<unsigned char>(text[k])) || text[k] == '_')) ++k;
        t.text = text.substr(i, k - i);
        i = k;
      } else if (std::string_view(",|+-~(){}").find(c) != std::string_view::npos) {
        t.kind = Tok::kPunct;
        t.text = std::string(1, c);
        ++i;
      } else {
        return fail(std::string("unexpected character '") + c + "'");
      }
      out->push_back(std::move(t));
    }
    Token end;
    end.line = line;
    out->push_back(end);
    return true;
  }

  bool Directive(const std::string& body, const std::string& name, int line, std::string* error) {
    std::istringstream in(body);
    std::string word;
    in >> word;
    auto fail = [&](const std::string& what) {
      *error = name + ":" + std::to_string(line) + ": " + what;
      return false;
    };
    if (word == "define") {
      std::string symbol;
      in >> symbol;
      std::string rest;
      std::getline(in, rest);
      if (symbol.empty()) return fail("#define without a name");
      if (symbol.find('(') != std::string::npos) return true;  // macros with arguments: not ours
      std::vector<Token> value;
      std::string sub_error;
      if (!Lex(rest, name, &value, &sub_error)) return fail("bad #define " + symbol);
      value.pop_back();
      defines_[symbol] = std::move(value);
      return true;
    }
    if (word == "undef") {
      std::string symbol;
      in >> symbol;
      defines_.erase(symbol);
      return true;
    }
    if (word == "include") {
      std::string rest;
      std::getline(in, rest);
      const auto open = rest.find('"');
      if (open == std::string::npos) return true;  // <system.h>: the standard names are built in
      const auto close = rest.find('"', open + 1);
      if (close == std::string::npos) return fail("#include without its closing quote");
      const auto path = Find(rest.substr(open + 1, close - open - 1));
      if (!path) return fail("cannot find " + rest.substr(open + 1, close - open - 1));
      if (++include_depth_ > 16) return fail("#include nested too deeply");
      std::ifstream file(*path, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      inputs_.push_back(*path);
      // A header contributes its definitions only.
      std::string header;
      std::string l;
      while (std::getline(text, l)) {
        const auto first = l.find_first_not_of(" \t");
        header += (first != std::string::npos && l[first] == '#') ? l : std::string();
        header += '\n';
      }
      std::vector<Token> ignored;
      const bool ok = Lex(header, path->string(), &ignored, error);
      --include_depth_;
      return ok;
    }
    return true;  // #pragma, #if..., #endif: read every branch
  }

  std::optional<std::filesystem::path> Find(const std::string& file) const {
    std::string fixed = file;
    for (auto& c : fixed) {
      if (c == '\\') c = '/';
    }
    const std::filesystem::path p = fixed;
    if (p.is_absolute()) {
      if (std::filesystem::exists(p)) return p;
      return std::nullopt;
    }
    if (std::filesystem::exists(base_ / p)) return base_ / p;
    for (const auto& dir : include_dirs_) {
      if (std::filesystem::exists(dir / p)) return dir / p;
    }
    return std::nullopt;
  }

  // ---- parsing ----
  const Token& Peek(std::size_t ahead = 0) const {
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  Token Next() {
    const Token& t = Peek();
    last_line_ = t.line;
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  void Fail(const std::string& what) {
    const int line = last_line_ != 0 ? last_line_ : Peek().line;
    if (error_.empty()) error_ = file_ + ":" + std::to_string(line) + ": " + what;
  }
  bool IsWord(const Token& t, std::string_view word) const {
    if (t.kind != Tok::kIdent || t.text.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (std::toupper(static_cast<unsigned char>(t.text[i])) != word[i]) return false;
    }
    return true;
  }
  bool IsPunct(const Token& t, char c) const { return t.kind == Tok::kPunct && t.text[0] == c; }
  bool AcceptComma() {
    if (IsPunct(Peek(), ',')) {
      Next();
      return true;
    }
    return false;
  }
  void ExpectComma() {
    if (!AcceptComma()) Fail("expected ','");
  }
  bool IsBegin(const Token& t) const { return IsWord(t, "BEGIN") || IsPunct(t, '{'); }
  bool IsEndTok(const Token& t) const { return IsWord(t, "END") || IsPunct(t, '}'); }
  void ExpectBegin() {
    if (!IsBegin(Peek())) return Fail("expected BEGIN");
    Next();
  }
  std::u16string ExpectString() {
    if (Peek().kind != Tok::kString) {
      Fail("expected a quoted string");
      return {};
    }
    return Next().str;
  }

  // Looks a symbol up: script definitions first, then the standard names.
  std::optional<std::int64_t> Symbol(const std::string& name, int depth = 0) {
    if (auto it = defines_.find(name); it != defines_.end()) {
      if (depth > 16 || it->second.empty()) return std::nullopt;
      // Evaluate the definition's tokens on their own.
      auto saved_tokens = std::move(tokens_);
      const auto saved_pos = pos_;
      tokens_ = it->second;
      Token end;
      end.line = saved_tokens[std::min(saved_pos, saved_tokens.size() - 1)].line;
      tokens_.push_back(end);
      pos_ = 0;
      bool is_long = false;
      const auto value = Expression(&is_long, depth + 1);
      const bool complete = Peek().kind == Tok::kEnd;
      tokens_ = std::move(saved_tokens);
      pos_ = saved_pos;
      if (!complete) return std::nullopt;
      return value;
    }
    if (auto it = StandardNames().find(name); it != StandardNames().end()) return it->second;
    return std::nullopt;
  }

  bool StartsExpression(const Token& t) {
    if (t.kind == Tok::kNumber) return true;
    if (IsPunct(t, '(') || IsPunct(t, '~') || IsPunct(t, '-')) return true;
    if (t.kind == Tok::kIdent) return IsWord(t, "NOT") || Symbol(t.text).has_value();
    return false;
  }

  std::int64_t Primary(bool* is_long, int depth) {
    const Token t = Next();
    if (t.kind == Tok::kNumber) {
      *is_long |= t.is_long;
      return t.number;
    }
    if (IsPunct(t, '(')) {
      const std::int64_t v = Expression(is_long, depth);
      if (!IsPunct(Peek(), ')')) Fail("expected ')'");
      else Next();
      return v;
    }
    if (IsPunct(t, '~')) return ~Primary(is_long, depth);
    if (IsPunct(t, '-')) return -Primary(is_long, depth);
    if (t.kind == Tok::kIdent) {
      if (auto v = Symbol(t.text, depth)) return *v;
      Fail("unknown name " + t.text);
      return 0;
    }
    Fail("expected a number");
    return 0;
  }

  // `base` is what a leading NOT clears bits from (a control's default style).
  std::int64_t Expression(bool* is_long = nullptr, int depth = 0, std::int64_t base = 0) {
    bool ignored = false;
    if (is_long == nullptr) is_long = &ignored;
    std::int64_t v = 0;
    if (IsWord(Peek(), "NOT")) {
      Next();
      v = base & ~Primary(is_long, depth);
    } else {
      v = Primary(is_long, depth);
    }
    for (;;) {
      if (IsPunct(Peek(), '|')) {
        Next();
        v |= Primary(is_long, depth);
      } else if (IsPunct(Peek(), '+')) {
        Next();
        v += Primary(is_long, depth);
      } else if (IsPunct(Peek(), '-')) {
        Next();
        v -= Primary(is_long, depth);
      } else if (IsWord(Peek(), "NOT")) {
        Next();
        v &= ~Primary(is_long, depth);
      } else {
        return v;
      }
    }
  }

  fmt::ResId Name() {
    const Token& t = Peek();
    if (t.kind == Tok::kString) return fmt::ResId::Name(Next().str);
    if (StartsExpression(t)) {
      const std::int64_t v = Expression();
      if (v <= 0 || v > 0xFFFF) Fail("resource number out of range");
      return fmt::ResId::Number(static_cast<std::uint16_t>(v));
    }
    if (t.kind == Tok::kIdent) return fmt::ResId::Name(platform::ToUtf16(Next().text));
    Fail("expected a resource name");
    return {};
  }

  std::vector<std::uint8_t> ReadFile(const std::u16string& file) {
    const auto path = Find(platform::ToUtf8(file));
    if (!path) {
      Fail("cannot find " + platform::ToUtf8(file));
      return {};
    }
    inputs_.push_back(*path);
    std::ifstream in(*path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  void Add(fmt::ResId type, fmt::ResId name, std::vector<std::uint8_t> data) {
    for (const auto& r : resources_) {
      if (r.type == type && r.name == name && r.language == language_) {
        Fail("resource defined twice");
        return;
      }
    }
    resources_.push_back({std::move(type), std::move(name), language_, std::move(data)});
  }

  // Skips LANGUAGE / CHARACTERISTICS / VERSION and memory options between a keyword and BEGIN.
  void SkipOptions() {
    for (;;) {
      const Token& t = Peek();
      if (IsWord(t, "LANGUAGE") || IsWord(t, "CHARACTERISTICS") || IsWord(t, "VERSION")) {
        Next();
        Expression();
        while (AcceptComma()) Expression();
      } else if (IsWord(t, "DISCARDABLE") || IsWord(t, "MOVEABLE") || IsWord(t, "PURE") ||
                 IsWord(t, "PRELOAD") || IsWord(t, "LOADONCALL") || IsWord(t, "FIXED") ||
                 IsWord(t, "IMPURE")) {
        Next();
      } else {
        return;
      }
    }
  }

  void Statement() {
    if (IsWord(Peek(), "LANGUAGE")) {
      Next();
      const std::int64_t lang = Expression();
      ExpectComma();
      const std::int64_t sub = Expression();
      language_ = static_cast<std::uint16_t>((sub << 10) | lang);
      return;
    }
    if (IsWord(Peek(), "STRINGTABLE")) {
      Next();
      SkipOptions();
      ExpectBegin();
      while (error_.empty() && !IsEndTok(Peek())) {
        if (Peek().kind == Tok::kEnd) return Fail("STRINGTABLE without END");
        const std::int64_t id = Expression();
        AcceptComma();
        const std::u16string text = ExpectString();
        if (id < 0 || id > 0xFFFF) return Fail("string id out of range");
        auto key = std::make_pair(language_, static_cast<unsigned>(id));
        if (!strings_.emplace(key, text).second) return Fail("string " + std::to_string(id) + " defined twice");
      }
      Next();
      return;
    }
    const fmt::ResId name = Name();
    if (!error_.empty()) return;
    const Token kind = Next();
    if (IsWord(kind, "DIALOG") || IsWord(kind, "DIALOGEX")) return Dialog(name, IsWord(kind, "DIALOGEX"));
    if (IsWord(kind, "MENU")) return Menu(name);
    if (IsWord(kind, "ACCELERATORS")) return Accelerators(name);
    if (IsWord(kind, "BITMAP")) return Bitmap(name);
    if (IsWord(kind, "ICON")) return Icon(name);
    if (IsWord(kind, "WAVE")) {
      SkipOptions();
      return Add(fmt::ResId::Name(fmt::kRtWave), name, ReadFile(ExpectString()));
    }
    if (IsWord(kind, "RCDATA")) return RcData(name);
    if (IsWord(kind, "VERSIONINFO")) return Version(name);
    Fail("unknown resource type " + kind.text);
  }

  void Dialog(const fmt::ResId& name, bool extended) {
    fmt::DialogTemplate d;
    d.extended = extended;
    SkipOptions();
    d.x = static_cast<std::int16_t>(Expression());
    ExpectComma();
    d.y = static_cast<std::int16_t>(Expression());
    ExpectComma();
    d.cx = static_cast<std::int16_t>(Expression());
    ExpectComma();
    d.cy = static_cast<std::int16_t>(Expression());
    if (extended && AcceptComma()) d.helpId = static_cast<std::uint32_t>(Expression());
    // The defaults of a dialog without STYLE: a pop-up with a border and a system menu.
    d.style = 0x80880000;
    bool has_font = false;
    while (error_.empty() && !IsBegin(Peek())) {
      const Token t = Next();
      if (IsWord(t, "STYLE")) {
        d.style = static_cast<std::uint32_t>(Expression());
      } else if (IsWord(t, "EXSTYLE")) {
        d.exStyle = static_cast<std::uint32_t>(Expression());
      } else if (IsWord(t, "CAPTION")) {
        d.title = ExpectString();
        d.style |= 0x00C00000;
      } else if (IsWord(t, "FONT")) {
        has_font = true;
        d.pointSize = static_cast<std::uint16_t>(Expression());
        ExpectComma();
        d.face = ExpectString();
        if (AcceptComma()) {
          d.weight = static_cast<std::uint16_t>(Expression());
          if (AcceptComma()) d.italic = static_cast<std::uint8_t>(Expression());
          if (AcceptComma()) d.charset = static_cast<std::uint8_t>(Expression());
        }
      } else if (IsWord(t, "MENU")) {
        d.menu = Name();
      } else if (IsWord(t, "CLASS")) {
        d.windowClass = Name();
      } else if (IsWord(t, "LANGUAGE") || IsWord(t, "CHARACTERISTICS") || IsWord(t, "VERSION")) {
        Expression();
        while (AcceptComma()) Expression();
      } else if (t.kind == Tok::kEnd) {
        return Fail("dialog without BEGIN");
      } else {
        return Fail("unknown dialog statement " + t.text);
      }
    }
    if (has_font) d.style |= fmt::kDsSetFont;
    ExpectBegin();
    while (error_.empty() && !IsEndTok(Peek())) {
      if (Peek().kind == Tok::kEnd) return Fail("dialog without END");
      Control(&d);
    }
    Next();
    if (d.items.size() > 0xFFFF) return Fail("too many controls");
    if (error_.empty()) Add(fmt::ResId::Number(fmt::kRtDialog), name, fmt::WriteDialogTemplate(d));
  }

  struct Shorthand {
    const char* keyword;
    std::uint16_t atom;
    std::uint32_t style;
    bool text;
  };

  void Control(fmt::DialogTemplate* d) {
    static const Shorthand shorthands[] = {
        {"LTEXT", fmt::kClassStatic, 0x00020000, true},
        {"CTEXT", fmt::kClassStatic, 0x00020001, true},
        {"RTEXT", fmt::kClassStatic, 0x00020002, true},
        {"PUSHBUTTON", fmt::kClassButton, 0x00010000, true},
        {"DEFPUSHBUTTON", fmt::kClassButton, 0x00010001, true},
        {"CHECKBOX", fmt::kClassButton, 0x00010002, true},
        {"AUTOCHECKBOX", fmt::kClassButton, 0x00010003, true},
        {"RADIOBUTTON", fmt::kClassButton, 0x00000004, true},
        {"AUTORADIOBUTTON", fmt::kClassButton, 0x00000009, true},
        {"GROUPBOX", fmt::kClassButton, 0x00000007, true},
        {"EDITTEXT", fmt::kClassEdit, 0x00810000, false},
        {"LISTBOX", fmt::kClassListBox, 0x00800001, false},
        {"COMBOBOX", fmt::kClassComboBox, 0x00010001, false},
        {"SCROLLBAR", fmt::kClassScrollBar, 0x00000000, false},
        {"ICON", fmt::kClassStatic, 0x00000003, true},
    };
    constexpr std::uint32_t kChildVisible = 0x50000000;
    fmt::DialogItem item;
    const Token keyword = Next();
    auto text_field = [&]() -> fmt::ResId {
      if (Peek().kind == Tok::kString) {
        fmt::ResId id;
        id.name = Next().str;  // titles keep their case
        return id;
      }
      const std::int64_t v = Expression();
      return fmt::ResId::Number(static_cast<std::uint16_t>(v));
    };
    auto rect = [&]() {
      item.x = static_cast<std::int16_t>(Expression());
      ExpectComma();
      item.y = static_cast<std::int16_t>(Expression());
      ExpectComma();
      item.cx = static_cast<std::int16_t>(Expression());
      ExpectComma();
      item.cy = static_cast<std::int16_t>(Expression());
    };
    if (IsWord(keyword, "CONTROL")) {
      item.title = text_field();
      ExpectComma();
      item.id = static_cast<std::uint32_t>(Expression());
      ExpectComma();
      if (Peek().kind == Tok::kString) {
        const std::u16string cls = Next().str;
        item.windowClass.name = cls;
        for (std::uint16_t atom = fmt::kClassButton; atom <= fmt::kClassComboBox; ++atom) {
          if (platform::EqualsIgnoreCase(cls, fmt::PredefinedClassName(atom))) {
            item.windowClass = fmt::ResId::Number(atom);
          }
        }
      } else if (Peek().kind == Tok::kIdent) {
        const std::u16string cls = platform::ToUtf16(Next().text);
        item.windowClass.name = cls;
        for (std::uint16_t atom = fmt::kClassButton; atom <= fmt::kClassComboBox; ++atom) {
          if (platform::EqualsIgnoreCase(cls, fmt::PredefinedClassName(atom))) {
            item.windowClass = fmt::ResId::Number(atom);
          }
        }
      } else {
        return Fail("expected a control class");
      }
      ExpectComma();
      item.style = kChildVisible | static_cast<std::uint32_t>(Expression());
      ExpectComma();
      rect();
      if (AcceptComma()) item.exStyle = static_cast<std::uint32_t>(Expression());
      if (AcceptComma()) item.helpId = static_cast<std::uint32_t>(Expression());
    } else {
      const Shorthand* s = nullptr;
      for (const auto& candidate : shorthands) {
        if (IsWord(keyword, candidate.keyword)) s = &candidate;
      }
      if (s == nullptr) return Fail("unknown control " + keyword.text);
      item.windowClass = fmt::ResId::Number(s->atom);
      item.style = kChildVisible | s->style;
      if (s->text) {
        item.title = text_field();
        ExpectComma();
      }
      item.id = static_cast<std::uint32_t>(Expression());
      ExpectComma();
      if (IsWord(keyword, "ICON")) {
        item.x = static_cast<std::int16_t>(Expression());
        ExpectComma();
        item.y = static_cast<std::int16_t>(Expression());
        if (AcceptComma()) {
          item.cx = static_cast<std::int16_t>(Expression());
          ExpectComma();
          item.cy = static_cast<std::int16_t>(Expression());
        }
      } else {
        rect();
      }
      if (AcceptComma()) {
        // A style given adds to the default one, or takes bits from it with NOT.
        const bool clears = IsWord(Peek(), "NOT");
        const auto given = static_cast<std::uint32_t>(Expression(nullptr, 0, item.style));
        item.style = clears ? given : (item.style | given);
      }
      if (AcceptComma()) item.exStyle = static_cast<std::uint32_t>(Expression());
    }
    if (!d->extended) item.id &= 0xFFFF;
    d->items.push_back(std::move(item));
  }

  void MenuItems(std::vector<fmt::MenuItem>* items, int depth) {
    if (depth > fmt::kMaxMenuDepth) return Fail("menu nested too deeply");
    ExpectBegin();
    while (error_.empty() && !IsEndTok(Peek())) {
      const Token t = Next();
      fmt::MenuItem item;
      if (IsWord(t, "MENUITEM")) {
        if (IsWord(Peek(), "SEPARATOR")) {
          Next();
          items->push_back(item);
          continue;
        }
        item.text = ExpectString();
        ExpectComma();
        item.id = static_cast<std::uint16_t>(Expression());
      } else if (IsWord(t, "POPUP")) {
        item.text = ExpectString();
      } else {
        return Fail(t.kind == Tok::kEnd ? "menu without END" : "expected MENUITEM or POPUP");
      }
      while (AcceptComma() || (Peek().kind == Tok::kIdent && !IsWord(Peek(), "MENUITEM") &&
                               !IsWord(Peek(), "POPUP") && !IsBegin(Peek()) && !IsEndTok(Peek()))) {
        const Token option = Next();
        if (IsWord(option, "CHECKED")) item.flags |= fmt::kMfChecked;
        else if (IsWord(option, "GRAYED")) item.flags |= fmt::kMfGrayed;
        else if (IsWord(option, "INACTIVE")) item.flags |= fmt::kMfDisabled;
        else if (IsWord(option, "MENUBREAK")) item.flags |= fmt::kMfMenuBreak;
        else if (IsWord(option, "MENUBARBREAK")) item.flags |= fmt::kMfMenuBarBreak;
        else if (IsWord(option, "HELP")) item.flags |= 0x4000;
        else return Fail("unknown menu option " + option.text);
      }
      if (IsWord(t, "POPUP")) {
        item.flags |= fmt::kMfPopup;
        MenuItems(&item.children, depth + 1);
        if (item.children.empty() && error_.empty()) return Fail("empty POPUP");
      }
      items->push_back(std::move(item));
    }
    Next();
  }

  void Menu(const fmt::ResId& name) {
    SkipOptions();
    std::vector<fmt::MenuItem> items;
    MenuItems(&items, 0);
    if (error_.empty()) Add(fmt::ResId::Number(fmt::kRtMenu), name, fmt::WriteMenuTemplate(items));
  }

  void Accelerators(const fmt::ResId& name) {
    SkipOptions();
    ExpectBegin();
    std::vector<fmt::Accelerator> table;
    while (error_.empty() && !IsEndTok(Peek())) {
      if (Peek().kind == Tok::kEnd) return Fail("ACCELERATORS without END");
      fmt::Accelerator a;
      bool control_char = false;
      const bool from_string = Peek().kind == Tok::kString;
      if (from_string) {
        const std::u16string key = Next().str;
        if (key.size() == 2 && key[0] == u'^') {
          control_char = true;
          a.key = static_cast<std::uint16_t>((key[1] & ~0x20) - u'@');
        } else if (key.size() == 1) {
          a.key = key[0];
        } else {
          return Fail("an accelerator key is one character or ^ and one");
        }
      } else {
        a.key = static_cast<std::uint16_t>(Expression());
      }
      ExpectComma();
      a.command = static_cast<std::uint16_t>(Expression());
      bool ascii = false;
      while (AcceptComma()) {
        const Token option = Next();
        if (IsWord(option, "VIRTKEY")) a.flags |= fmt::kFVirtKey;
        else if (IsWord(option, "ASCII")) ascii = true;
        else if (IsWord(option, "NOINVERT")) a.flags |= fmt::kFNoInvert;
        else if (IsWord(option, "SHIFT")) a.flags |= fmt::kFShift;
        else if (IsWord(option, "CONTROL")) a.flags |= fmt::kFControl;
        else if (IsWord(option, "ALT")) a.flags |= fmt::kFAlt;
        else return Fail("unknown accelerator option " + option.text);
      }
      if (ascii && (a.flags & fmt::kFVirtKey)) return Fail("accelerator both ASCII and VIRTKEY");
      if (control_char && (a.flags & fmt::kFVirtKey)) return Fail("^ key with VIRTKEY");
      // A virtual key named by a letter is the upper-case letter's code.
      if (from_string && (a.flags & fmt::kFVirtKey) && a.key >= u'a' && a.key <= u'z') a.key = static_cast<std::uint16_t>(a.key - 32);
      table.push_back(a);
    }
    Next();
    if (table.empty()) return Fail("empty ACCELERATORS");
    if (error_.empty()) Add(fmt::ResId::Number(fmt::kRtAccelerator), name, fmt::WriteAccelerators(table));
  }

  void Bitmap(const fmt::ResId& name) {
    SkipOptions();
    const std::u16string file = ExpectString();
    if (!error_.empty()) return;
    const auto bytes = ReadFile(file);
    if (!error_.empty()) return;
    std::vector<std::uint8_t> resource;
    std::string why;
    if (!fmt::BmpFileToResource(bytes, &resource, &why)) {
      return Fail(platform::ToUtf8(file) + ": " + why);
    }
    Add(fmt::ResId::Number(fmt::kRtBitmap), name, std::move(resource));
  }

  void Icon(const fmt::ResId& name) {
    SkipOptions();
    const std::u16string file = ExpectString();
    if (!error_.empty()) return;
    const auto bytes = ReadFile(file);
    if (!error_.empty()) return;
    std::vector<fmt::IconFileImage> images;
    std::string why;
    if (!fmt::ReadIconFile(bytes, &images, &why)) return Fail(platform::ToUtf8(file) + ": " + why);
    std::vector<fmt::IconGroupEntry> group;
    for (const auto& image : images) {
      fmt::IconGroupEntry e = image.entry;
      e.id = ++icon_images_;
      group.push_back(e);
      Add(fmt::ResId::Number(fmt::kRtIcon), fmt::ResId::Number(e.id),
          std::vector<std::uint8_t>(image.data.begin(), image.data.end()));
    }
    Add(fmt::ResId::Number(fmt::kRtGroupIcon), name, fmt::WriteIconGroup(group));
  }

  void RcData(const fmt::ResId& name) {
    SkipOptions();
    if (Peek().kind == Tok::kString) {
      return Add(fmt::ResId::Number(fmt::kRtRcdata), name, ReadFile(Next().str));
    }
    ExpectBegin();
    std::vector<std::uint8_t> data;
    while (error_.empty() && !IsEndTok(Peek())) {
      if (Peek().kind == Tok::kEnd) return Fail("RCDATA without END");
      if (Peek().kind == Tok::kString) {
        const Token t = Next();
        if (t.wide) {
          for (char16_t c : t.str) {
            data.push_back(static_cast<std::uint8_t>(c));
            data.push_back(static_cast<std::uint8_t>(c >> 8));
          }
        } else {
          const std::string bytes = platform::ToUtf8(t.str);
          data.insert(data.end(), bytes.begin(), bytes.end());
        }
      } else {
        bool is_long = false;
        const std::int64_t v = Expression(&is_long);
        const int width = is_long ? 4 : 2;
        for (int i = 0; i < width; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
      }
      AcceptComma();
    }
    Next();
    if (error_.empty()) Add(fmt::ResId::Number(fmt::kRtRcdata), name, std::move(data));
  }

  void Version(const fmt::ResId& name) {
    fmt::VersionInfo info;
    auto four = [&](std::uint32_t* ms, std::uint32_t* ls) {
      std::uint32_t parts[4] = {0, 0, 0, 0};
      for (int i = 0; i < 4; ++i) {
        parts[i] = static_cast<std::uint32_t>(Expression()) & 0xFFFF;
        if (i < 3 && !AcceptComma()) break;
      }
      *ms = parts[0] << 16 | parts[1];
      *ls = parts[2] << 16 | parts[3];
    };
    while (error_.empty() && !IsBegin(Peek())) {
      const Token t = Next();
      if (IsWord(t, "FILEVERSION")) four(&info.fileVersionMs, &info.fileVersionLs);
      else if (IsWord(t, "PRODUCTVERSION")) four(&info.productVersionMs, &info.productVersionLs);
      else if (IsWord(t, "FILEFLAGSMASK")) info.fileFlagsMask = static_cast<std::uint32_t>(Expression());
      else if (IsWord(t, "FILEFLAGS")) info.fileFlags = static_cast<std::uint32_t>(Expression());
      else if (IsWord(t, "FILEOS")) info.fileOs = static_cast<std::uint32_t>(Expression());
      else if (IsWord(t, "FILETYPE")) info.fileType = static_cast<std::uint32_t>(Expression());
      else if (IsWord(t, "FILESUBTYPE")) info.fileSubtype = static_cast<std::uint32_t>(Expression());
      else return Fail(t.kind == Tok::kEnd ? "VERSIONINFO without BEGIN" : "unknown version statement " + t.text);
    }
    ExpectBegin();
    while (error_.empty() && !IsEndTok(Peek())) {
      if (!IsWord(Next(), "BLOCK")) return Fail("expected BLOCK");
      const std::u16string block = ExpectString();
      ExpectBegin();
      if (block == u"StringFileInfo") {
        while (error_.empty() && !IsEndTok(Peek())) {
          if (!IsWord(Next(), "BLOCK")) return Fail("expected BLOCK");
          const std::u16string table = ExpectString();
          ExpectBegin();
          while (error_.empty() && !IsEndTok(Peek())) {
            if (!IsWord(Next(), "VALUE")) return Fail("expected VALUE");
            const std::u16string key = ExpectString();
            ExpectComma();
            info.strings.push_back({table, key, ExpectString()});
          }
          Next();
        }
      } else if (block == u"VarFileInfo") {
        while (error_.empty() && !IsEndTok(Peek())) {
          if (!IsWord(Next(), "VALUE")) return Fail("expected VALUE");
          ExpectString();
          while (AcceptComma()) {
            const std::uint32_t lang = static_cast<std::uint32_t>(Expression()) & 0xFFFF;
            ExpectComma();
            const std::uint32_t cp = static_cast<std::uint32_t>(Expression()) & 0xFFFF;
            info.translations.push_back(lang | cp << 16);
          }
        }
      } else {
        return Fail("unknown version block");
      }
      Next();
    }
    Next();
    if (error_.empty()) Add(fmt::ResId::Number(fmt::kRtVersion), name, fmt::WriteVersionInfo(info));
  }

  // Strings become blocks of 16 once the whole script is read, as ids of one block may be spread
  // over several STRINGTABLE statements.
  void FlushStrings() {
    std::map<std::pair<std::uint16_t, std::uint16_t>, std::array<std::u16string, 16>> blocks;
    for (const auto& [key, text] : strings_) {
      blocks[{key.first, fmt::StringBlockOf(key.second)}][key.second % 16] = text;
    }
    for (auto& [key, strings] : blocks) {
      const auto saved = language_;
      language_ = key.first;
      Add(fmt::ResId::Number(fmt::kRtString), fmt::ResId::Number(key.second), fmt::WriteStringBlock(strings));
      language_ = saved;
    }
  }

  std::vector<std::filesystem::path> include_dirs_;
  std::filesystem::path base_;
  std::string file_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  int last_line_ = 0;
  std::string error_;
  std::map<std::string, std::vector<Token>> defines_;
  int include_depth_ = 0;
  std::uint16_t language_ = 0;
  std::uint16_t icon_images_ = 0;
  std::map<std::pair<std::uint16_t, unsigned>, std::u16string> strings_;
  std::vector<fmt::Resource> resources_;
  std::vector<std::filesystem::path> inputs_;
};

}  // namespace

Result CompileText(const std::string& text, const std::string& name,
                   const std::filesystem::path& base,
                   const std::vector<std::filesystem::path>& include_dirs) {
  Compiler compiler(include_dirs);
  return compiler.Run(text, name, base);
}

Result CompileFile(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& include_dirs) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    Result r;
    r.error = path.string() + ": cannot read";
    return r;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  if (s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0) s.erase(0, 3);
  Compiler compiler(include_dirs);
  compiler.AddInput(path);
  return compiler.Run(s, path.string(), path.parent_path());
}

std::string EmitSource(const std::vector<std::uint8_t>& container, const std::string& origin) {
  std::string out;
  out += "// Made by rescomp from " + origin + "; do not edit.\n";
  out += "// The module's resources: the loader reads the phone_rsrc section of the module file.\n";
  out += "alignas(8) __attribute__((section(\"phone_rsrc\"), used, retain))\n";
  out += "static const unsigned char kResources[" + std::to_string(container.size()) + "] = {";
  static const char* hex = "0123456789abcdef";
  for (std::size_t i = 0; i < container.size(); ++i) {
    if (i % 16 == 0) out += "\n   ";
    out += " 0x";
    out += hex[container[i] >> 4];
    out += hex[container[i] & 15];
    out += ',';
  }
  out += "\n};\n";
  return out;
}

}  // namespace tools::rescomp
