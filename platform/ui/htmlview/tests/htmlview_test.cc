// The HTML view: its text without tags, a tap on its link notifying the parent, zoom and
// ClearType kept.
#include "platform/ui/htmlview/htmlview.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/dialog/dialog.h"

namespace {

// Copies of the last notification, kept in globals because ParentProc has no other state. The
// target is stored as a string since szTarget need only stay valid while the message is handled.
std::string g_target;
UINT g_code = 0;

LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY) {
    const auto* note = reinterpret_cast<const NM_HTMLVIEW*>(lParam);
    g_code = note->hdr.code;
    g_target = note->szTarget;
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(HtmlView, TextLinkAndSettings) {
  // Globals outlive a test, so a repeated run needs them reset.
  g_code = 0;
  g_target.clear();
  ASSERT_TRUE(InitHTMLControl(nullptr));
  // The second call meets a class that is already registered and must still succeed.
  ASSERT_TRUE(InitHTMLControl(nullptr));
  WNDCLASS wc{};
  wc.lpfnWndProc = ParentProc;
  wc.lpszClassName = u"HtmlViewParent";
  RegisterClass(&wc);
  HWND parent = CreateWindow(u"HtmlViewParent", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
  HWND view = CreateWindowEx(0, DISPLAYCLASS, u"", WS_CHILD | WS_VISIBLE, 0, 0, 240, 100, parent,
                             reinterpret_cast<HMENU>(1576), nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  // No link yet: a tap does nothing.
  ::platform::ui::ClickControl(view);
  EXPECT_EQ(g_code, 0u);
  SendMessage(view, DTM_ADDTEXTW, FALSE,
              reinterpret_cast<LPARAM>(u"<html><head></head><body>The WLAN is off. <a href=\"1\">Switch it on</a></body></html>"));
  // Until this message the added HTML is only stored, and the view has neither text nor link.
  SendMessage(view, DTM_ENDOFSOURCE, 0, 0);
  char16_t text[128] = {};
  GetWindowText(view, text, 128);
  EXPECT_EQ(std::u16string(text), u"The WLAN is off. Switch it on");
  ::platform::ui::ClickControl(view);
  EXPECT_EQ(g_code, 1125u);
  EXPECT_EQ(g_target, "1");
  EXPECT_EQ(::platform::ui::HtmlViewZoom(view), 2);
  // Level 0 differs from the initial 2, so the check below proves that the message was stored.
  SendMessage(view, DTM_ZOOMLEVEL, 0, 0);
  SendMessage(view, DTM_ENABLECLEARTYPE, 0, TRUE);
  EXPECT_EQ(::platform::ui::HtmlViewZoom(view), 0);
  EXPECT_EQ(::platform::ui::HtmlViewClearType(view), 1);
  // The parent's user data was never set, so it has no View.
  EXPECT_EQ(::platform::ui::HtmlViewZoom(parent), -1);
  // Destroying the parent destroys the child view too.
  DestroyWindow(parent);
}

}  // namespace
