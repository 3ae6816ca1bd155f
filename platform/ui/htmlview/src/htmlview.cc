/*
 * Collects HTML source in pieces and turns it into plain text and one link target when the source
 * is ended. Each window owns a View, made in WM_CREATE, kept in its user data and freed in
 * WM_NCDESTROY; the window procedure and the two query functions reach it there. DTM_ADDTEXTW only
 * appends, so new text shows after DTM_ENDOFSOURCE has run Render, which feeds painting, the
 * window text and the tap handler.
 */
#include "platform/ui/htmlview/htmlview.h"

#include <memory>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"

namespace {

// text and first_link are derived from source and change only in Render. An empty first_link means
// there is no link to follow.
struct View {
  std::u16string source;
  std::u16string text;
  std::string first_link;
  int zoom = 2;
  int cleartype = 0;
};

// Null before WM_CREATE has run and after WM_NCDESTROY.
View* ViewOf(HWND hwnd) { return reinterpret_cast<View*>(GetWindowLongPtr(hwnd, GWLP_USERDATA)); }

// The text without tags, and the href of the first <a>.
void Render(View& v) {
  // Clearing first lets a second DTM_ENDOFSOURCE rebuild from the whole source rather than append
  // to the old result.
  v.text.clear();
  v.first_link.clear();
  const std::u16string& s = v.source;
  for (size_t i = 0; i < s.size();) {
    if (s[i] != u'<') {
      v.text.push_back(s[i++]);
      continue;
    }
    const size_t end = s.find(u'>', i);
    // A '<' that is never closed drops the rest: "a <b" renders as "a ".
    if (end == std::u16string::npos) break;
    const std::u16string tag = s.substr(i + 1, end - i - 1);
    // The space after the letter keeps tags such as <abbr> from passing as links.
    if (v.first_link.empty() && tag.size() > 1 && (tag[0] == u'a' || tag[0] == u'A') && tag[1] == u' ') {
      const size_t href = tag.find(u"href=\"");
      if (href != std::u16string::npos) {
        const size_t close = tag.find(u'"', href + 6);
        // Without a closing quote, close is npos and the copy runs to the end of the tag.
        for (size_t k = href + 6; k < tag.size() && k != close; ++k) v.first_link.push_back(static_cast<char>(tag[k] & 0x7F));
        // An empty href still has to count as a link, and a later <a> must not replace it.
        if (v.first_link.empty()) v.first_link = "#";
      }
    }
    i = end + 1;
  }
}

LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  View* v = ViewOf(hwnd);
  switch (msg) {
    case WM_CREATE:
      SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new View));
      return 0;
    case WM_NCDESTROY:
      // The pointer is cleared before the View is freed, so a later message finds null and goes to
      // DefWindowProc.
      SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
      std::unique_ptr<View>(v).reset();
      return DefWindowProc(hwnd, msg, wParam, lParam);
    default:
      break;
  }
  if (v == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  switch (msg) {
    case DTM_ADDTEXTW:
      if (lParam != 0) {
        const auto* text = reinterpret_cast<const char16_t*>(lParam);
        v->source += text;
      }
      return 0;
    case DTM_ENDOFSOURCE:
      Render(*v);
      SetWindowText(hwnd, v->text.c_str());
      // TRUE erases the background, which matters because WM_PAINT draws the text transparently
      // over it.
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case DTM_CLEAR:
      v->source.clear();
      Render(*v);
      SetWindowText(hwnd, u"");
      return 0;
    case DTM_ZOOMLEVEL:
      v->zoom = static_cast<int>(lParam);
      return 0;
    case DTM_ENABLECLEARTYPE:
      v->cleartype = lParam != 0 ? 1 : 0;
      return 0;
    case WM_LBUTTONUP: {
      if (v->first_link.empty()) return 0;
      // The parent may clear or destroy the view while it handles the notification, so szTarget
      // points into a local copy.
      const std::string target = v->first_link;
      NM_HTMLVIEW note{};
      note.hdr.hwndFrom = hwnd;
      note.hdr.idFrom = static_cast<UINT_PTR>(GetWindowLong(hwnd, GWL_ID));
      note.hdr.code = NM_HOTSPOT;
      note.szTarget = target.c_str();
      SendMessage(GetParent(hwnd), WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<LPARAM>(&note));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint{};
      HDC dc = BeginPaint(hwnd, &paint);
      RECT client{};
      GetClientRect(hwnd, &client);
      SetBkMode(dc, TRANSPARENT);
      DrawText(dc, v->text.c_str(), static_cast<int>(v->text.size()), &client, DT_LEFT | DT_WORDBREAK);
      EndPaint(hwnd, &paint);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

BOOL InitHTMLControl(HINSTANCE instance) {
  WNDCLASS wc{};
  wc.lpfnWndProc = Proc;
  wc.hInstance = instance;
  wc.lpszClassName = DISPLAYCLASS;
  return RegisterClass(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS ? TRUE : FALSE;
}

namespace platform::ui {

int HtmlViewZoom(HWND view) {
  const View* v = ViewOf(view);
  return v == nullptr ? -1 : v->zoom;
}

int HtmlViewClearType(HWND view) {
  const View* v = ViewOf(view);
  return v == nullptr ? -1 : v->cleartype;
}

}  // namespace platform::ui
