// Fonts and text through FreeType with the DejaVu Sans faces.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/src/dc.h"

namespace platform::ui::gdi {
namespace {

constexpr const char* kFontDir = "/usr/share/fonts/truetype/dejavu/";
// The index is built in KeyOf: 1 is added for bold and 2 for italic, so the order of the files
// matters.
constexpr const char* kFaceFiles[4] = {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                                       "DejaVuSans-BoldOblique.ttf"};
// Pixel size of a font made with height 0.
constexpr int kDefaultEm = 11;
// Bounds the size of the glyph bitmaps kept in the cache.
constexpr int kMaxEm = 512;

// One rendered character: left and top place the bitmap relative to the pen and the baseline, and
// alpha holds one coverage byte per pixel, rows packed without padding.
struct Glyph {
  int advance = 0;
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  std::vector<std::uint8_t> alpha;
};

// Pixel metrics of one face at one size.
struct Metrics {
  int ascent = 0;
  int descent = 0;
  int aveWidth = 0;
  int maxWidth = 0;
};

// FreeType faces are not safe to share between threads: one lock covers the library.
struct Fonts {
  // Guards all fields below. It is not recursive, so code that holds it must not call the public
  // text functions that lock it, such as GetTextExtentExPoint.
  std::mutex mutex;
  FT_Library library = nullptr;
  // Set once if FreeType does not start, so later calls give up at once and do not log again.
  bool failed = false;
  FT_Face faces[4] = {};
  // Entries are never removed and map nodes do not move, so a Glyph pointer stays valid while
  // others are added.
  std::map<std::tuple<int, int, char32_t>, Glyph> glyphs;
  std::map<std::pair<int, int>, Metrics> metrics;
};

Fonts& TheFonts() {
  static Fonts fonts;
  return fonts;
}

// Which face file and pixel size a logical font is drawn with.
struct FontKey {
  int face = 0;
  int em = kDefaultEm;
};

// Starts the library and opens each face on first use. The caller holds the mutex; null means the
// face cannot be had.
FT_Face FaceLocked(Fonts& f, int face) {
  if (f.failed) return nullptr;
  if (f.library == nullptr && FT_Init_FreeType(&f.library) != 0) {
    f.failed = true;
    platform::DebugPrintf("gdi: FreeType does not start");
    return nullptr;
  }
  if (f.faces[face] == nullptr) {
    const std::string path = std::string(kFontDir) + kFaceFiles[face];
    if (FT_New_Face(f.library, path.c_str(), 0, &f.faces[face]) != 0) {
      platform::DebugPrintf("gdi: font %s cannot be read", path.c_str());
      f.faces[face] = nullptr;
      return nullptr;
    }
  }
  return f.faces[face];
}

// Chooses by weight, slant and height only; the face name plays no part. A negative height is the
// em size itself, and 0 keeps the default.
FontKey KeyOf(const LOGFONT& log) {
  FontKey key;
  key.face = (log.lfWeight >= FW_SEMIBOLD ? 1 : 0) + (log.lfItalic ? 2 : 0);
  if (log.lfHeight < 0) {
    key.em = -log.lfHeight;
  } else if (log.lfHeight > 0) {
    // A positive height is the cell (ascent + descent): DejaVu Sans's cell is 2384/2048 of its em.
    key.em = static_cast<int>((static_cast<long long>(log.lfHeight) * 2048 + 1192) / 2384);
  }
  // Runs last so that it covers every branch, including small cell heights that round down to 0. A
  // cell height of 12 gives (24576 + 1192) / 2384 = 10.
  key.em = std::clamp(key.em, 1, kMaxEm);
  return key;
}

// Returns a cached glyph or renders it, with the mutex held. The result is never null: if loading
// fails, an empty glyph with no advance is cached, and the character is not tried again at that
// size.
const Glyph* GlyphLocked(Fonts& f, const FontKey& key, char32_t c) {
  const auto id = std::make_tuple(key.face, key.em, c);
  auto it = f.glyphs.find(id);
  if (it != f.glyphs.end()) return &it->second;
  FT_Face face = FaceLocked(f, key.face);
  Glyph g;
  if (face != nullptr && FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(key.em)) == 0 &&
      FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING) == 0) {
    const FT_GlyphSlot slot = face->glyph;
    // The advance is in 64ths of a pixel; adding 32 rounds to the nearest. 500 is 7.8 pixels and
    // becomes 532 >> 6 = 8.
    g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(slot->bitmap.width);
    g.rows = static_cast<int>(slot->bitmap.rows);
    g.alpha.resize(static_cast<std::size_t>(g.width) * g.rows);
    // Copied row by row because FreeType's rows may be longer than the width. The slot is reused
    // by the next load, so the pixels must be copied out now.
    for (int y = 0; y < g.rows; ++y) {
      std::memcpy(g.alpha.data() + static_cast<std::size_t>(y) * g.width, slot->bitmap.buffer + y * slot->bitmap.pitch,
                  static_cast<std::size_t>(g.width));
    }
  }
  return &f.glyphs.emplace(id, std::move(g)).first->second;
}

// Computed once for each face and size. Without a face all values stay 0, and that result is
// cached too.
Metrics MetricsLocked(Fonts& f, const FontKey& key) {
  const auto id = std::make_pair(key.face, key.em);
  auto it = f.metrics.find(id);
  if (it != f.metrics.end()) return it->second;
  Metrics m;
  FT_Face face = FaceLocked(f, key.face);
  if (face != nullptr) {
    const long upem = face->units_per_EM;
    // Rounds up so that no part of a glyph is cut off: with 2048 units per em, an ascender of 1900
    // at 11 pixels is 10.2 and becomes 11. FreeType gives the descender as a negative number, so
    // its sign is turned.
    m.ascent = static_cast<int>((static_cast<long>(face->ascender) * key.em + upem - 1) / upem);
    m.descent = static_cast<int>((-static_cast<long>(face->descender) * key.em + upem - 1) / upem);
    int total = 0;
    for (char c = 'a'; c <= 'z'; ++c) total += GlyphLocked(f, key, static_cast<char32_t>(c))->advance;
    for (char c = 'A'; c <= 'Z'; ++c) total += GlyphLocked(f, key, static_cast<char32_t>(c))->advance;
    // Averages the 52 letters with rounding: total / 26 is twice the average, and adding 1 before
    // halving rounds it. A total of 390 gives 15, then 8.
    m.aveWidth = (total / 26 + 1) / 2;
    m.maxWidth = GlyphLocked(f, key, U'W')->advance;
  }
  f.metrics.emplace(id, m);
  return m;
}

// Joins surrogate pairs into one character each, so the result may be shorter than the input. A
// lone half is passed through unchanged.
std::u32string Decode(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      out.push_back(0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A text run in one font: the width of every prefix.
struct Measurer {
  // A reference to the shared caches, so a Measurer may only be used while the mutex is held.
  Fonts& fonts;
  FontKey key;
  Metrics metrics;
  // Stays 0 unless tabs are expanded; a tab then adds nothing to the width.
  int tabWidth = 0;

  // A tab adds a fixed width wherever it stands; it does not move to the next tab stop.
  int Advance(char32_t c) {
    if (c == U'\t') return tabWidth;
    if (c == U'\r' || c == U'\n') return 0;
    return GlyphLocked(fonts, key, c)->advance;
  }
  int Width(std::u32string_view s) {
    int w = 0;
    for (const char32_t c : s) w += Advance(c);
    return w;
  }
};

// A negative count means the text ends at its first zero, so it must then be terminated.
int TextLength(LPCWSTR text, int count) {
  if (count >= 0) return count;
  int n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Draws one run with its top-left corner at device (x, y); `underline` marks characters to
// underline (may be empty).
void DrawRun(Dc& dc, Measurer& m, int x, int y, std::u32string_view s, const std::vector<bool>& underline,
             const int* dx) {
  const std::uint32_t rgb = ToRgb(dc.state.text);
  const bool fontUnderline = dc.state.fontValue.lfUnderline != 0;
  // Glyphs hang from the baseline: with y = 20 and an ascent of 11 it lies at 31, and a glyph with
  // top 8 starts in row 23.
  const int baseline = y + m.metrics.ascent;
  int pen = x;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char32_t c = s[i];
    // dx holds one entry per decoded character, not per UTF-16 unit, so callers merge the entries
    // of surrogate pairs first.
    const int advance = dx ? dx[i] : m.Advance(c);
    if (c != U'\t' && c != U'\r' && c != U'\n') {
      const Glyph* g = GlyphLocked(m.fonts, m.key, c);
      for (int row = 0; row < g->rows; ++row) {
        for (int col = 0; col < g->width; ++col) {
          BlendDevice(dc, pen + g->left + col, baseline - g->top + row, rgb,
                      g->alpha[static_cast<std::size_t>(row) * g->width + col]);
        }
      }
    }
    // The bar spans the whole advance, so the bars of neighbouring characters join into one line.
    if (fontUnderline || (i < underline.size() && underline[i])) {
      FillDevice(dc, {pen, baseline + 1, pen + advance, baseline + 2}, rgb);
    }
    pen += advance;
  }
}

// One laid-out line; underline has one entry for each character of text.
struct Line {
  std::u32string text;
  std::vector<bool> underline;
  int width = 0;
};

}  // namespace
}  // namespace platform::ui::gdi

namespace gdi = platform::ui::gdi;

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (font == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  gdi::Font f;
  f.log = *font;
  // Forces an end on the name, which the caller may have filled to the last place.
  f.log.lfFaceName[LF_FACESIZE - 1] = 0;
  return reinterpret_cast<HFONT>(gdi::Add(f));
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics) {
  const auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || metrics == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& f = gdi::TheFonts();
  // Held to the end because MetricsLocked may add to the shared caches.
  std::lock_guard lock(f.mutex);
  const gdi::FontKey key = gdi::KeyOf(dc->state.fontValue);
  const gdi::Metrics m = gdi::MetricsLocked(f, key);
  std::memset(metrics, 0, sizeof *metrics);
  metrics->tmHeight = m.ascent + m.descent;
  metrics->tmAscent = m.ascent;
  metrics->tmDescent = m.descent;
  // The part of the cell above the em size: ascent 11 and descent 3 at 11 pixels give 3.
  metrics->tmInternalLeading = m.ascent + m.descent - key.em;
  metrics->tmAveCharWidth = m.aveWidth;
  metrics->tmMaxCharWidth = m.maxWidth;
  metrics->tmWeight = dc->state.fontValue.lfWeight == 0 ? FW_NORMAL : dc->state.fontValue.lfWeight;
  metrics->tmDigitizedAspectX = metrics->tmDigitizedAspectY = 96;
  metrics->tmFirstChar = 0x20;
  metrics->tmLastChar = 0xFFFC;
  metrics->tmDefaultChar = u'?';
  metrics->tmBreakChar = u' ';
  metrics->tmItalic = dc->state.fontValue.lfItalic;
  metrics->tmUnderlined = dc->state.fontValue.lfUnderline;
  metrics->tmCharSet = dc->state.fontValue.lfCharSet;
  return TRUE;
}

int GetTextFace(HDC hdc, int count, LPWSTR face) {
  const auto dc = gdi::FindDc(hdc);
  if (dc == nullptr) return 0;
  const char16_t* name = dc->state.fontValue.lfFaceName;
  int n = 0;
  while (n < LF_FACESIZE && name[n] != 0) ++n;
  // Without a buffer the answer is the room needed, with the closing zero counted; the copying
  // path returns the length without it.
  if (face == nullptr) return n + 1;
  if (count <= 0) return 0;
  // One place is kept for the closing zero, so a longer name is cut.
  const int copied = std::min(n, count - 1);
  std::memcpy(face, name, sizeof(char16_t) * copied);
  face[copied] = 0;
  return copied;
}

// Walks the text once, keeping the running width. widths, fit and size may each be null; widths
// needs room for count entries.
BOOL GetTextExtentExPoint(HDC hdc, LPCWSTR text, int count, int maxWidth, int* fit, int* widths, SIZE* size) {
  const auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || (text == nullptr && count != 0) || count < 0) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& f = gdi::TheFonts();
  std::lock_guard lock(f.mutex);
  const gdi::FontKey key = gdi::KeyOf(dc->state.fontValue);
  gdi::Measurer m{f, key, gdi::MetricsLocked(f, key), 0};
  int width = 0, fitting = 0;
  // Widths are per UTF-16 unit: the second half of a surrogate pair adds nothing.
  for (int i = 0; i < count; ++i) {
    const char16_t c = text[i];
    char32_t cp = c;
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < count && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
    } else if (c >= 0xDC00 && c < 0xE000 && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] < 0xDC00) {
      // The first half has already added the width of the pair, so both units report the same
      // total and fit never ends between them.
      cp = 0;
    }
    if (cp != 0) width += m.Advance(cp);
    if (widths != nullptr) widths[i] = width;
    // Keeps the last unit whose running width is still within the limit; 0 means not even the
    // first fits.
    if (width <= maxWidth) fitting = i + 1;
  }
  if (fit != nullptr) *fit = fitting;
  if (size != nullptr) *size = {width, m.metrics.ascent + m.metrics.descent};
  return TRUE;
}

// Needs only the size, so the limit of 0 has no effect: the fit it would govern is not asked for.
BOOL GetTextExtentPoint32(HDC hdc, LPCWSTR text, int count, SIZE* size) {
  return GetTextExtentExPoint(hdc, text, count, 0, nullptr, nullptr, size);
}

BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count, const int* dx) {
  const auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || (text == nullptr && count != 0)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const int ox = dc->origin.x, oy = dc->origin.y;
  // The clip is changed in the DC itself, so it is saved here and put back before returning; no
  // path between the two leaves early.
  const RECT keep = dc->state.clip;
  if (rect != nullptr) {
    const RECT r{rect->left + ox, rect->top + oy, rect->right + ox, rect->bottom + oy};
    // The rectangle is painted before the text, which would otherwise be covered.
    if (options & ETO_OPAQUE) gdi::FillDevice(*dc, r, gdi::ToRgb(dc->state.bk));
    if (options & ETO_CLIPPED) dc->state.clip = gdi::Intersect(keep, r);
  }
  {
    auto& f = gdi::TheFonts();
    std::lock_guard lock(f.mutex);
    const gdi::FontKey key = gdi::KeyOf(dc->state.fontValue);
    gdi::Measurer m{f, key, gdi::MetricsLocked(f, key), 0};
    // A surrogate pair is one character: with dx the pair's two entries add up.
    const std::u32string s = gdi::Decode({text, count});
    std::vector<int> spacing;
    if (dx != nullptr) {
      std::size_t unit = 0;
      for (const char32_t c : s) {
        int w = dx[unit++];
        // A character beyond 0xFFFF took two units of the text, so it uses up two entries: 5 and 3
        // become one advance of 8.
        if (c >= 0x10000 && unit < count) w += dx[unit++];
        spacing.push_back(w);
      }
    }
    // Without ETO_OPAQUE, opaque mode paints just the box of the run. Its width comes from the
    // same advances DrawRun uses, so the background ends where the pen does.
    if (dc->state.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
      int width = 0;
      for (std::size_t i = 0; i < s.size(); ++i) width += dx ? spacing[i] : m.Advance(s[i]);
      gdi::FillDevice(*dc, {x + ox, y + oy, x + ox + width, y + oy + m.metrics.ascent + m.metrics.descent},
                      gdi::ToRgb(dc->state.bk));
    }
    gdi::DrawRun(*dc, m, x + ox, y + oy, s, {}, dx ? spacing.data() : nullptr);
  }
  dc->state.clip = keep;
  return TRUE;
}

BOOL TextOut(HDC hdc, int x, int y, LPCWSTR text, int count) {
  // Tested before the cast, which would turn -1 into a huge unsigned count.
  if (count < 0) return FALSE;
  return ExtTextOut(hdc, x, y, 0, nullptr, text, static_cast<UINT>(count), nullptr);
}

// Works in stages: strip the prefixes, split into lines, shorten them if asked, then either report
// the size or draw. Returns the height used, or 0 on failure.
int DrawText(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format) {
  const auto dc = gdi::FindDc(hdc);
  if (dc == nullptr || rect == nullptr || (text == nullptr && count != 0) || count < -1) {
    SetLastError(dc ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  // Null text gets this far only with a count of 0, and is treated as empty.
  const int length = text == nullptr ? 0 : gdi::TextLength(text, count);
  const std::u32string source = gdi::Decode({text == nullptr ? u"" : text, static_cast<std::size_t>(length)});

  // '&' marks the next character to underline; "&&" is one '&'.
  std::u32string plain;
  // Runs parallel to plain, one entry per character, so the two must always grow together. "Save
  // &As" becomes "Save As" with entry 5 set.
  std::vector<bool> marks;
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (!(format & DT_NOPREFIX) && source[i] == U'&') {
      if (i + 1 < source.size() && source[i + 1] == U'&') {
        plain.push_back(U'&');
        marks.push_back(false);
        ++i;
      } else if (i + 1 < source.size()) {
        plain.push_back(source[++i]);
        marks.push_back(true);
      }
      continue;
    }
    plain.push_back(source[i]);
    marks.push_back(false);
  }

  auto& f = gdi::TheFonts();
  // Held for layout and drawing alike, since both go through the glyph cache.
  std::lock_guard lock(f.mutex);
  const gdi::FontKey key = gdi::KeyOf(dc->state.fontValue);
  gdi::Measurer m{f, key, gdi::MetricsLocked(f, key), 0};
  // A tab is eight average characters wide.
  m.tabWidth = (format & DT_EXPANDTABS) ? 8 * m.metrics.aveWidth : 0;
  const int lineHeight = m.metrics.ascent + m.metrics.descent;
  const int boxWidth = rect->right - rect->left;

  // Paragraphs, then lines within them.
  std::vector<gdi::Line> lines;
  // Cuts out the characters from `from` up to but not including `to`, together with their marks,
  // and measures them.
  const auto add = [&](std::size_t from, std::size_t to) {
    gdi::Line line;
    line.text = plain.substr(from, to - from);
    line.underline.assign(marks.begin() + static_cast<long>(from), marks.begin() + static_cast<long>(to));
    line.width = m.Width(line.text);
    lines.push_back(std::move(line));
  };
  std::size_t start = 0;
  // Each pass takes one paragraph. Empty text still gives one empty line, and a newline at the end
  // gives an empty last line.
  while (true) {
    std::size_t end = plain.size();
    if (!(format & DT_SINGLELINE)) {
      const std::size_t nl = plain.find(U'\n', start);
      if (nl != std::u32string::npos) end = nl;
    }
    std::size_t paraEnd = end;
    // Drops the '\r' of a "\r\n" pair so that it does not end up in the line.
    if (paraEnd > start && plain[paraEnd - 1] == U'\r') --paraEnd;
    if ((format & DT_WORDBREAK) && !(format & DT_SINGLELINE)) {
      std::size_t lineStart = start;
      while (true) {
        // Greedy: whole words while they fit; a word wider than the box stands on its own line.
        int width = 0;
        std::size_t lastBreak = std::u32string::npos;
        std::size_t i = lineStart;
        for (; i < paraEnd; ++i) {
          // Remembers the first space after a word, so a line cut there ends with the word.
          if (plain[i] == U' ' && i > lineStart && plain[i - 1] != U' ') lastBreak = i;
          width += m.Advance(plain[i]);
          // Spaces may run past the edge, as they are trimmed anyway. With every character 6 wide
          // and a box of 30, "one two three" breaks at the 'w', goes back to the space at 3, and
          // ends up as three lines.
          if (width > boxWidth && plain[i] != U' ') break;
        }
        std::size_t lineEnd = paraEnd;
        if (i < paraEnd) {
          if (lastBreak != std::u32string::npos) {
            lineEnd = lastBreak;
          } else {
            // No earlier break: the line runs on to the end of the word. At least one character is
            // taken, so the loop always moves forward.
            lineEnd = i;
            while (lineEnd < paraEnd && plain[lineEnd] != U' ') ++lineEnd;
          }
        }
        std::size_t trimmed = lineEnd;
        while (trimmed > lineStart && plain[trimmed - 1] == U' ') --trimmed;
        add(lineStart, trimmed);
        // Spaces at a wrap are skipped, so wrapped lines start with a word; only a paragraph's own
        // leading spaces stay.
        std::size_t next = lineEnd;
        while (next < paraEnd && plain[next] == U' ') ++next;
        // Stops here when only spaces are left, which would otherwise add an empty line.
        if (next >= paraEnd) break;
        lineStart = next;
      }
    } else {
      add(start, paraEnd);
    }
    if (end >= plain.size()) break;
    start = end + 1;
  }

  // Done before measuring, so DT_CALCRECT reports the shortened widths.
  if (format & DT_END_ELLIPSIS) {
    const std::u32string dots = U"...";
    const int dotsWidth = m.Width(dots);
    for (auto& line : lines) {
      if (line.width <= boxWidth) continue;
      // Removes characters until the dots fit too: with letters 6 wide, dots 9 and a box of 40,
      // five letters stay, 30 + 9 = 39. In a very narrow box only the dots are left.
      while (!line.text.empty() && m.Width(line.text) + dotsWidth > boxWidth) {
        line.text.pop_back();
        line.underline.pop_back();
      }
      line.text += dots;
      // The added dots need marks as well, to keep both lists the same length.
      line.underline.resize(line.text.size(), false);
      line.width = m.Width(line.text);
    }
  }

  const int total = lineHeight * static_cast<int>(lines.size());
  int widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.width);
  // Only measures: the left and top edges stay, the right and bottom move to fit the lines, and
  // nothing is drawn.
  if (format & DT_CALCRECT) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total;
    return total;
  }

  int top = rect->top;
  // Vertical placement applies to single-line text only; other text starts at the top.
  if (format & DT_SINGLELINE) {
    if (format & DT_VCENTER) top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
    else if (format & DT_BOTTOM) top = rect->bottom - lineHeight;
  }
  const int ox = dc->origin.x, oy = dc->origin.y;
  const RECT keep = dc->state.clip;
  if (!(format & DT_NOCLIP)) {
    dc->state.clip = gdi::Intersect(keep, {rect->left + ox, rect->top + oy, rect->right + ox, rect->bottom + oy});
  }
  int y = top;
  for (const auto& line : lines) {
    int x = rect->left;
    if (format & DT_CENTER) x = rect->left + (boxWidth - line.width) / 2;
    else if (format & DT_RIGHT) x = rect->right - line.width;
    // Each line gets a background of its own width, not of the whole box.
    if (dc->state.bkMode == OPAQUE) {
      gdi::FillDevice(*dc, {x + ox, y + oy, x + ox + line.width, y + oy + lineHeight}, gdi::ToRgb(dc->state.bk));
    }
    gdi::DrawRun(*dc, m, x + ox, y + oy, line.text, line.underline, nullptr);
    y += lineHeight;
  }
  // Puts back the clip saved before drawing, so later output is not confined to this box.
  dc->state.clip = keep;
  // Measured from the top of the rectangle, so the offset counts: a 14-pixel line centred in 21
  // pixels starts at 3 and gives 17.
  return top - rect->top + total;
}
