// Menus: built from a resource and by hand, items inserted, deleted by position, checked and
// greyed, pop-ups destroyed with their menu, and bad handles and indexes refused.
#include "platform/ui/menu/menu.h"

#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/ui/resources/resources.h"

namespace {

// A separator shows up as an empty string, and a bad handle gives an empty list, the same as a
// menu without items.
std::vector<std::u16string> Texts(HMENU menu) {
  std::vector<std::u16string> out;
  const auto items = platform::ui::MenuItems(menu);
  if (!items) return out;
  for (const auto& item : *items) out.push_back(item.text);
  return out;
}

TEST(MenuTest, LoadMenuBuildsItemsAndPopups) {
  // The table belongs to the whole process, so counts are compared with this starting value and
  // not with fixed numbers.
  const std::size_t before = platform::ui::MenuCount();
  HMENU menu = LoadMenu(nullptr, MAKEINTRESOURCE(5920));
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(GetMenuItemCount(menu), 2);
  EXPECT_EQ(GetMenuItemID(menu, 0), 2201u);
  EXPECT_EQ(GetMenuItemID(menu, 1), static_cast<UINT>(-1));
  HMENU popup = GetSubMenu(menu, 1);
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 3);
  EXPECT_EQ(GetMenuState(popup, 3, MF_BYCOMMAND), MF_CHECKED);
  EXPECT_EQ(GetMenuState(popup, 1, MF_BYPOSITION), MF_SEPARATOR);
  EXPECT_EQ(GetMenuState(menu, 4, MF_BYCOMMAND), MF_GRAYED);  // found in the pop-up
  // The pop-up flag is in the low byte and its three items are counted above it: 0x0310.
  EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION), MF_POPUP | (3u << 8));
  char16_t text[8];
  // Room for three characters holds two and the terminator.
  EXPECT_EQ(GetMenuString(menu, 1, text, 3, MF_BYPOSITION), 2);
  EXPECT_EQ(std::u16string(text), u"Me");
  // The menu bar and its pop-up are separate entries, so one load adds two.
  EXPECT_EQ(platform::ui::MenuCount(), before + 2);
  EXPECT_TRUE(DestroyMenu(menu));
  EXPECT_EQ(platform::ui::MenuCount(), before);
  EXPECT_EQ(GetMenuItemCount(popup), -1);  // went with its menu
  EXPECT_EQ(LoadMenu(nullptr, MAKEINTRESOURCE(5921)), nullptr);
}

TEST(MenuTest, AppendInsertDeleteByPositionCheckAndGrey) {
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  ASSERT_TRUE(AppendMenu(menu, MF_STRING, 10, u"Ten"));
  ASSERT_TRUE(AppendMenu(menu, MF_SEPARATOR, 0, nullptr));
  ASSERT_TRUE(AppendMenu(menu, MF_STRING, 12, u"Twelve"));
  ASSERT_TRUE(InsertMenu(menu, 1, MF_BYPOSITION | MF_STRING, 11, u"Eleven"));
  // By command, 12 names the item "Twelve" and is not an index, so "More" lands just before it.
  ASSERT_TRUE(InsertMenu(menu, 12, MF_BYCOMMAND | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), u"More"));
  // The pop-up is filled after it was attached. This works because the parent's item holds only
  // its handle.
  ASSERT_TRUE(AppendMenu(sub, MF_STRING, 20, u"Twenty"));
  EXPECT_EQ(Texts(menu), (std::vector<std::u16string>{u"Ten", u"Eleven", u"", u"More", u"Twelve"}));

  // Each call returns the state before it, so the MF_CHECKED on the next line shows that this call
  // took effect.
  EXPECT_EQ(CheckMenuItem(menu, 11, MF_BYCOMMAND | MF_CHECKED), MF_UNCHECKED);
  EXPECT_EQ(CheckMenuItem(menu, 1, MF_BYPOSITION | MF_UNCHECKED), MF_CHECKED);
  // Command 20 is only in the pop-up, so this also tests the search below `menu`; the next line
  // confirms it on `sub` itself.
  EXPECT_EQ(EnableMenuItem(menu, 20, MF_BYCOMMAND | MF_GRAYED), static_cast<BOOL>(MF_ENABLED));
  EXPECT_EQ(GetMenuState(sub, 0, MF_BYPOSITION), MF_GRAYED);
  EXPECT_EQ(CheckMenuItem(menu, 99, MF_BYCOMMAND | MF_CHECKED), static_cast<DWORD>(-1));
  // The range covers Ten, Eleven and Twelve, and only 12 may end up checked.
  EXPECT_TRUE(CheckMenuRadioItem(menu, 10, 12, 12, MF_BYCOMMAND));
  EXPECT_EQ(GetMenuState(menu, 12, MF_BYCOMMAND), MF_CHECKED);

  // Delete by position: the separator, then the pop-up, which is destroyed.
  EXPECT_TRUE(DeleteMenu(menu, 2, MF_BYPOSITION));
  // Same index as before: with the separator gone, "More" has moved from 3 to 2.
  EXPECT_TRUE(DeleteMenu(menu, 2, MF_BYPOSITION));
  EXPECT_EQ(Texts(menu), (std::vector<std::u16string>{u"Ten", u"Eleven", u"Twelve"}));
  EXPECT_EQ(GetMenuItemCount(sub), -1);
  // Three items are left, so index 3 is the first one past the end.
  EXPECT_FALSE(DeleteMenu(menu, 3, MF_BYPOSITION));
  EXPECT_FALSE(DeleteMenu(menu, 99, MF_BYCOMMAND));
  EXPECT_TRUE(ModifyMenu(menu, 0, MF_BYPOSITION | MF_STRING, 13, u"Thirteen"));
  EXPECT_EQ(GetMenuItemID(menu, 0), 13u);
  EXPECT_TRUE(DestroyMenu(menu));
  // The handle died with the first call, and the calls below must refuse it too, each with its own
  // failure value.
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_FALSE(AppendMenu(menu, MF_STRING, 1, u"x"));
  EXPECT_EQ(GetMenuItemID(menu, 0), static_cast<UINT>(-1));
  EXPECT_EQ(GetSubMenu(menu, 0), nullptr);
  // The menu itself is valid here; it is the pop-up handle 12345 that must be refused.
  EXPECT_FALSE(AppendMenu(CreateMenu(), MF_POPUP, 12345, u"no such pop-up"));
}

TEST(MenuTest, DamagedTemplatesAreRefused) {
  const std::uint8_t cut[] = {0, 0, 0, 0, 0x80, 0, 1, 0, 'a', 0};  // no terminator
  // The size goes in with the bytes, so the reader can tell that the data ends too early.
  EXPECT_EQ(platform::ui::LoadMenuFromBytes(cut, sizeof cut), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
}

}  // namespace
