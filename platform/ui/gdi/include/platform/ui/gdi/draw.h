// Drawing: device contexts on bitmaps, DIB sections, windows and the screen; pens, brushes, fonts
// and regions by handle; lines, fills, blits and text.
//
// Every surface keeps its pixels in its own layout (16 bpp 5-6-5 or 5-5-5, 24 or 32 bpp, either
// row order for DIB sections), so the bits a DIB section hands out are the bits drawn. Colours are
// COLORREF (0x00BBGGRR). Coordinates are logical; a window DC's origin is the window's top-left
// corner on the screen, and its clip is the window's rectangle within its ancestors'.
//
// Text is drawn with DejaVu Sans (bold for weights of 600 and over) through FreeType, unhinted,
// so widths and heights are the same on every host; a font's face name is kept but does not
// change the glyphs.
//
// Threading: every function may be called from any thread; a DC is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/window/window.h"

struct HDC__;
using HDC = HDC__*;
struct HPEN__;
using HPEN = HPEN__*;
struct HFONT__;
using HFONT = HFONT__*;
struct HRGN__;
using HRGN = HRGN__*;

using COLORREF = DWORD;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>(c >> 8 & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>(c >> 16 & 0xFF); }
inline constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

struct SIZE {
  LONG cx;
  LONG cy;
};

struct PAINTSTRUCT {
  HDC hdc;
  BOOL fErase;
  RECT rcPaint;
  BOOL fRestore;
  BOOL fIncUpdate;
  BYTE rgbReserved[32];
};

struct LOGPEN {
  UINT lopnStyle;
  POINT lopnWidth;
  COLORREF lopnColor;
};

struct LOGBRUSH {
  UINT lbStyle;
  COLORREF lbColor;
  LONG lbHatch;
};

inline constexpr int LF_FACESIZE = 32;
struct LOGFONT {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};

struct TEXTMETRIC {
  LONG tmHeight;
  LONG tmAscent;
  LONG tmDescent;
  LONG tmInternalLeading;
  LONG tmExternalLeading;
  LONG tmAveCharWidth;
  LONG tmMaxCharWidth;
  LONG tmWeight;
  LONG tmOverhang;
  LONG tmDigitizedAspectX;
  LONG tmDigitizedAspectY;
  WCHAR tmFirstChar;
  WCHAR tmLastChar;
  WCHAR tmDefaultChar;
  WCHAR tmBreakChar;
  BYTE tmItalic;
  BYTE tmUnderlined;
  BYTE tmStruckOut;
  BYTE tmPitchAndFamily;
  BYTE tmCharSet;
};

struct RGBQUAD {
  BYTE rgbBlue;
  BYTE rgbGreen;
  BYTE rgbRed;
  BYTE rgbReserved;
};

struct BITMAPINFOHEADER {
  DWORD biSize;
  LONG biWidth;
  LONG biHeight;
  WORD biPlanes;
  WORD biBitCount;
  DWORD biCompression;
  DWORD biSizeImage;
  LONG biXPelsPerMeter;
  LONG biYPelsPerMeter;
  DWORD biClrUsed;
  DWORD biClrImportant;
};

// With BI_BITFIELDS the three colour masks follow the header in bmiColors.
struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[3];
};

struct DIBSECTION {
  BITMAP dsBm;
  BITMAPINFOHEADER dsBmih;
  DWORD dsBitfields[3];
  HANDLE dshSection;
  DWORD dsOffset;
};

inline constexpr DWORD BI_RGB = 0;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr UINT DIB_RGB_COLORS = 0;

// Raster operations.
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr DWORD SRCPAINT = 0x00EE0086;
inline constexpr DWORD SRCAND = 0x008800C6;
inline constexpr DWORD SRCINVERT = 0x00660046;
inline constexpr DWORD DSTINVERT = 0x00550009;
inline constexpr DWORD PATCOPY = 0x00F00021;
inline constexpr DWORD PATINVERT = 0x005A0049;
inline constexpr DWORD BLACKNESS = 0x00000042;
inline constexpr DWORD WHITENESS = 0x00FF0062;

// Pens, brushes, background modes.
inline constexpr int PS_SOLID = 0;
inline constexpr int PS_DASH = 1;
inline constexpr int PS_NULL = 5;
inline constexpr UINT BS_SOLID = 0;
inline constexpr UINT BS_NULL = 1;
inline constexpr UINT BS_HOLLOW = BS_NULL;
inline constexpr UINT BS_HATCHED = 2;
inline constexpr UINT BS_PATTERN = 3;
inline constexpr UINT BS_DIBPATTERNPT = 6;
// Hatch styles: 8 x 8 patterns aligned to the surface.
inline constexpr int HS_HORIZONTAL = 0;
inline constexpr int HS_VERTICAL = 1;
inline constexpr int HS_FDIAGONAL = 2;
inline constexpr int HS_BDIAGONAL = 3;
inline constexpr int HS_CROSS = 4;
inline constexpr int HS_DIAGCROSS = 5;
// Polygon fill modes.
inline constexpr int ALTERNATE = 1;
inline constexpr int WINDING = 2;
inline constexpr int TRANSPARENT = 1;
inline constexpr int OPAQUE = 2;

// Stock objects.
inline constexpr int WHITE_BRUSH = 0;
inline constexpr int LTGRAY_BRUSH = 1;
inline constexpr int GRAY_BRUSH = 2;
inline constexpr int DKGRAY_BRUSH = 3;
inline constexpr int BLACK_BRUSH = 4;
inline constexpr int NULL_BRUSH = 5;
inline constexpr int HOLLOW_BRUSH = NULL_BRUSH;
inline constexpr int WHITE_PEN = 6;
inline constexpr int BLACK_PEN = 7;
inline constexpr int NULL_PEN = 8;
inline constexpr int SYSTEM_FONT = 13;

// Font weights and qualities.
inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_SEMIBOLD = 600;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE CLEARTYPE_QUALITY = 5;

// DrawText formats.
inline constexpr UINT DT_TOP = 0x00000000;
inline constexpr UINT DT_LEFT = 0x00000000;
inline constexpr UINT DT_CENTER = 0x00000001;
inline constexpr UINT DT_RIGHT = 0x00000002;
inline constexpr UINT DT_VCENTER = 0x00000004;
inline constexpr UINT DT_BOTTOM = 0x00000008;
inline constexpr UINT DT_WORDBREAK = 0x00000010;
inline constexpr UINT DT_SINGLELINE = 0x00000020;
inline constexpr UINT DT_EXPANDTABS = 0x00000040;
inline constexpr UINT DT_NOCLIP = 0x00000100;
inline constexpr UINT DT_CALCRECT = 0x00000400;
inline constexpr UINT DT_NOPREFIX = 0x00000800;
inline constexpr UINT DT_END_ELLIPSIS = 0x00008000;

// ExtTextOut options.
inline constexpr UINT ETO_OPAQUE = 0x0002;
inline constexpr UINT ETO_CLIPPED = 0x0004;

// GetDeviceCaps indexes.
inline constexpr int TECHNOLOGY = 2;
inline constexpr int HORZSIZE = 4;
inline constexpr int VERTSIZE = 6;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;
inline constexpr int PLANES = 14;
inline constexpr int NUMCOLORS = 24;
inline constexpr int RASTERCAPS = 38;
inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int DT_RASDISPLAY = 1;
inline constexpr int RC_BITBLT = 0x0001;
inline constexpr int RC_STRETCHBLT = 0x0800;

// Region answers.
inline constexpr int ERROR_REGION = 0;
inline constexpr int NULLREGION = 1;
inline constexpr int SIMPLEREGION = 2;
inline constexpr int COMPLEXREGION = 3;
inline constexpr int RGN_AND = 1;
inline constexpr int RGN_OR = 2;
inline constexpr int RGN_XOR = 3;
inline constexpr int RGN_DIFF = 4;
inline constexpr int RGN_COPY = 5;

// System colours. GetSysColor also takes an index with SYS_COLOR_INDEX_FLAG set.
inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_STATIC = 25;
inline constexpr int COLOR_STATICTEXT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int SYS_COLOR_INDEX_FLAG = 0x40000000;

// Device contexts. A memory DC draws nothing until a bitmap is selected into it. GetDC(nullptr)
// and CreateDC give a DC on the whole screen.
HDC CreateCompatibleDC(HDC hdc);
BOOL DeleteDC(HDC hdc);
HDC GetDC(HWND hwnd);
HDC GetWindowDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC hdc);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
// The screen is composed again on demand; these record nothing beyond sending WM_PAINT.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL ValidateRect(HWND hwnd, const RECT* rect);
BOOL UpdateWindow(HWND hwnd);
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int saved);
HWND WindowFromDC(HDC hdc);

// Objects. SelectObject returns the object it replaced (a region: the region's kind); a bitmap
// selected into a DC cannot be deleted (FALSE) until it is selected out or the DC is deleted.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);
HGDIOBJ GetStockObject(int index);
HPEN CreatePen(int style, int width, COLORREF color);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// Lines of `color` in an 8 x 8 pattern; the gaps get the DC's background colour (OPAQUE) or are
// left alone (TRANSPARENT).
HBRUSH CreateHatchBrush(int style, COLORREF color);
HBRUSH GetSysColorBrush(int index);
// The bitmap's pixels repeated over the surface from its top-left corner. The brush keeps its own
// copy, so the bitmap may be deleted or drawn on afterwards without changing the brush.
HBRUSH CreatePatternBrush(HBITMAP bitmap);
// The same from a packed DIB (BITMAPINFOHEADER, colour table or masks, bits) at `dib`.
HBRUSH CreateDIBPatternBrushPt(const void* dib, UINT usage);
HFONT CreateFontIndirect(const LOGFONT* font);
HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitCount, const void* bits);
// 16, 24 and 32 bpp (16: 5-5-5, or 5-6-5 with BI_BITFIELDS masks 0xF800/0x07E0/0x001F); a
// positive height is bottom-up, negative top-down. *bits points at the pixels for the life of the
// bitmap, rows aligned to 4 bytes.
HBITMAP CreateDIBSection(HDC hdc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
inline constexpr UINT OBJ_PEN = 1;
inline constexpr UINT OBJ_BRUSH = 2;
inline constexpr UINT OBJ_FONT = 6;
inline constexpr UINT OBJ_BITMAP = 7;
inline constexpr UINT OBJ_REGION = 8;

// Every drawing object's handle passes as an HGDIOBJ, as it does on the phone.
template <typename H>
concept GdiHandle = std::is_same_v<H, HBITMAP> || std::is_same_v<H, HPEN> || std::is_same_v<H, HBRUSH> ||
                    std::is_same_v<H, HFONT> || std::is_same_v<H, HRGN>;
template <GdiHandle H>
inline HGDIOBJ SelectObject(HDC hdc, H object) {
  return SelectObject(hdc, reinterpret_cast<HGDIOBJ>(object));
}
template <GdiHandle H>
inline BOOL DeleteObject(H object) {
  return DeleteObject(reinterpret_cast<HGDIOBJ>(object));
}
template <GdiHandle H>
inline int GetObject(H object, int size, LPVOID buffer) {
  return GetObject(reinterpret_cast<HGDIOBJ>(object), size, buffer);
}

// Colours and modes.
COLORREF SetTextColor(HDC hdc, COLORREF color);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF color);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
DWORD GetSysColor(int index);
// Changes the colours GetSysColor answers in this process (index, COLORREF pairs).
BOOL SetSysColors(int count, const int* indexes, const COLORREF* colors);
int GetDeviceCaps(HDC hdc, int index);

// Lines and fills. Lines leave out their last point; rectangles leave out right and bottom.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
BOOL LineTo(HDC hdc, int x, int y);
BOOL Polyline(HDC hdc, const POINT* points, int count);
BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom);
// The ellipse inside the box (right and bottom edges left out), filled with the brush and outlined
// with the pen.
BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom);
// A closed polygon filled by the fill mode (ALTERNATE: even-odd; WINDING: nonzero) and outlined.
BOOL Polygon(HDC hdc, const POINT* points, int count);
int SetPolyFillMode(HDC hdc, int mode);
// Curves of the ellipse inscribed in the box, running counterclockwise (as seen on the screen)
// from the radial through (xStart, yStart) to the radial through (xEnd, yEnd); equal radials give
// the whole ellipse. Arc draws the curve with the pen; Pie adds the two radials and Chord the line
// joining the curve's ends, both filled with the brush. The outline of a curved shape is the
// shape's own border pixels; a dashed pen draws it solid.
BOOL Arc(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Pie(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
BOOL Chord(HDC hdc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
// A rectangle whose corners are quarters of a `width` x `height` ellipse.
BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height);
int GetPolyFillMode(HDC hdc);
int FillRect(HDC hdc, const RECT* rect, HBRUSH brush);
BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop);
COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color);
COLORREF GetPixel(HDC hdc, int x, int y);
BOOL DrawFocusRect(HDC hdc, const RECT* rect);
BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags);
inline constexpr UINT BDR_RAISEDOUTER = 0x0001;
inline constexpr UINT BDR_SUNKENOUTER = 0x0002;
inline constexpr UINT EDGE_RAISED = 0x0005;
inline constexpr UINT EDGE_SUNKEN = 0x000A;
inline constexpr UINT BF_RECT = 0x000F;

// Blits between DCs (a source's pixels are read in its own layout).
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop);
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop);
// Copies every source pixel except those of the key colour.
BOOL TransparentBlt(HDC dest, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                    int srcWidth, int srcHeight, UINT keyColor);
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);

// Clipping (device coordinates of the DC's surface). SelectClipRgn(hdc, nullptr) restores the
// DC's own clip.
HRGN CreateRectRgn(int left, int top, int right, int bottom);
HRGN CreateRectRgnIndirect(const RECT* rect);
int SelectClipRgn(HDC hdc, HRGN region);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
int GetClipBox(HDC hdc, RECT* rect);
int GetRgnBox(HRGN region, RECT* rect);
// dest = a op b (RGN_COPY: a); answers the kind of the result. Clips of several rectangles are
// kept as such: drawing reaches only their pixels.
int CombineRgn(HRGN dest, HRGN a, HRGN b, int mode);
BOOL PtInRegion(HRGN region, int x, int y);
BOOL FillRgn(HDC hdc, HRGN region, HBRUSH brush);
// Regions of other shapes hold the same pixels the drawing functions fill: the ellipse inscribed in
// the box, the polygon by its fill mode, the rounded rectangle. Boxes wider or taller than 8192
// pixels, and shapes needing more than 4096 rectangles, are refused.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
HRGN CreateEllipticRgnIndirect(const RECT* rect);
HRGN CreatePolygonRgn(const POINT* points, int count, int mode);
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int width, int height);
int OffsetRgn(HRGN region, int dx, int dy);
BOOL EqualRgn(HRGN a, HRGN b);
BOOL RectInRegion(HRGN region, const RECT* rect);

// Text. DrawText returns the text's height (0 on failure); with DT_CALCRECT it only measures,
// setting the rectangle's right and bottom. A count of -1 means a zero-terminated text.
int DrawText(HDC hdc, LPCWSTR text, int count, RECT* rect, UINT format);
BOOL ExtTextOut(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                const int* dx);
BOOL TextOut(HDC hdc, int x, int y, LPCWSTR text, int count);
BOOL GetTextExtentPoint32(HDC hdc, LPCWSTR text, int count, SIZE* size);
// With `maxWidth`, *fit gets how many characters fit in it; `widths` (count entries) gets the
// width of each prefix.
BOOL GetTextExtentExPoint(HDC hdc, LPCWSTR text, int count, int maxWidth, int* fit, int* widths,
                          SIZE* size);
BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* metrics);
int GetTextFace(HDC hdc, int count, LPWSTR face);

// Escapes to the display driver: the handler registered in this process, else the process serving
// the device's escapes (escape_channel.h); 0 ("not supported") when there is neither.
int ExtEscape(HDC hdc, int escape, int inSize, LPCSTR in, int outSize, LPSTR out);

namespace platform::ui::gdi {

// The device screen's geometry for this process (default 240 x 320 at 96 dpi, 16 bpp 5-6-5).
// A new size gives a new, cleared screen.
void SetScreenGeometry(int width, int height, int dpi);
void ScreenGeometry(int* width, int* height, int* dpi);
// The screen's pixels as 0x00RRGGBB, top row first.
std::vector<std::uint32_t> ScreenPixels();

// The display driver's escape handler: returns what ExtEscape answers. Empty removes it.
using EscapeHandler = std::function<int(int escape, std::span<const std::uint8_t> in, std::span<std::uint8_t> out)>;
void RegisterDisplayEscape(EscapeHandler handler);

// The pixels of a DC's surface within `rect` (device coordinates, cut to the surface) as
// 0x00RRGGBB, top row first; false for a bad DC or an empty rectangle.
bool DcPixels(HDC hdc, RECT rect, int* width, int* height, std::vector<std::uint32_t>* pixels);

// PNG (8-bit RGB) of the given pixels; the same pixels give the same bytes.
bool EncodePng(int width, int height, std::span<const std::uint32_t> pixels,
               std::vector<std::uint8_t>* png, std::string* error);

// DCs alive in this process, for leak checks in tests.
std::size_t DcCount();

}  // namespace platform::ui::gdi
