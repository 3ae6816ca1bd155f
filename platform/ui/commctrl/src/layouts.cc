// The records the common controls' messages point at, so that a program in another process can
// send them (platform::RegisterMessageLayout).
#include <cstddef>

#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/src/common.h"

namespace platform::ui {
namespace {

using Kind = MessageLayout::Kind;

// Describes the records that the controls' messages point at: their size, whether they carry an
// answer back, and where text pointers sit inside them. The two templates build a description from
// a record type, and the registration function hands each one to RegisterMessageLayout under its
// window class and message. Sizes and offsets come from sizeof and offsetof, so they follow the
// structs. A count offset of -1 stands where the message gives no buffer size for the text.
template <typename Record>
MessageLayout RecordWithText(bool out, std::uint32_t textAt, std::int32_t countAt, bool callback = false) {
  return MessageLayout{Kind::kRecord, sizeof(Record), out, {MessageTextField{textAt, countAt, false, callback}}};
}

// For records without a text to carry along; the empty field list says that no member is followed
// as a text pointer.
template <typename Record>
MessageLayout Plain(bool out) {
  return MessageLayout{Kind::kRecord, sizeof(Record), out, {}};
}

}  // namespace

// A control that gains a message with a pointer in lParam needs an entry here. Messages that pack
// their values into lParam itself, such as LVM_SETITEMPOSITION with its two 16-bit halves, need
// none.
void RegisterCommonControlLayouts() {
  const auto itemText = static_cast<std::uint32_t>(offsetof(LVITEM, pszText));
  const auto itemCount = static_cast<std::int32_t>(offsetof(LVITEM, cchTextMax));
  const auto columnText = static_cast<std::uint32_t>(offsetof(LVCOLUMN, pszText));
  const auto columnCount = static_cast<std::int32_t>(offsetof(LVCOLUMN, cchTextMax));
  // The text goes towards the control and ends at its terminator, so there is no count to name.
  // These are also the list messages whose text field has the callback flag set.
  for (UINT m : {LVM_INSERTITEM, LVM_SETITEM, LVM_SETITEMTEXT}) {
    RegisterMessageLayout(WC_LISTVIEW, m, RecordWithText<LVITEM>(false, itemText, -1, true));
  }
  // Here the control writes the text, so the count field has to be named: cchTextMax limits what
  // CopyText puts into the buffer. The record counts on the way in as well, since the list reads
  // mask, iSubItem and stateMask from it.
  for (UINT m : {LVM_GETITEM, LVM_GETITEMTEXT}) {
    RegisterMessageLayout(WC_LISTVIEW, m, RecordWithText<LVITEM>(true, itemText, itemCount));
  }
  // The handler reads just state and stateMask, so pszText is not described and may hold anything.
  RegisterMessageLayout(WC_LISTVIEW, LVM_SETITEMSTATE, Plain<LVITEM>(false));
  for (UINT m : {LVM_INSERTCOLUMN, LVM_SETCOLUMN}) {
    RegisterMessageLayout(WC_LISTVIEW, m, RecordWithText<LVCOLUMN>(false, columnText, -1));
  }
  RegisterMessageLayout(WC_LISTVIEW, LVM_GETCOLUMN, RecordWithText<LVCOLUMN>(true, columnText, columnCount));
  RegisterMessageLayout(WC_LISTVIEW, LVM_FINDITEM,
                        RecordWithText<LVFINDINFO>(false, static_cast<std::uint32_t>(offsetof(LVFINDINFO, psz)), -1));
  RegisterMessageLayout(WC_LISTVIEW, LVM_HITTEST, Plain<LVHITTESTINFO>(true));
  // The rectangle is input as well as output: the list reads the wanted part (an LVIR_ code) from
  // its left member before it overwrites the record.
  RegisterMessageLayout(WC_LISTVIEW, LVM_GETITEMRECT, Plain<RECT>(true));
  RegisterMessageLayout(WC_LISTVIEW, LVM_GETVIEWRECT, Plain<RECT>(true));
  for (UINT m : {LVM_GETITEMPOSITION, LVM_GETORIGIN}) RegisterMessageLayout(WC_LISTVIEW, m, Plain<POINT>(true));
  RegisterMessageLayout(WC_LISTVIEW, LVM_SETITEMPOSITION32, Plain<POINT>(false));
  // The comparison callback is code of the sender's process.
  RegisterMessageLayout(WC_LISTVIEW, LVM_SORTITEMS, MessageLayout{Kind::kLocalOnly, 0, false, {}});

  const auto tabText = static_cast<std::uint32_t>(offsetof(TCITEM, pszText));
  const auto tabCount = static_cast<std::int32_t>(offsetof(TCITEM, cchTextMax));
  for (UINT m : {TCM_INSERTITEM, TCM_SETITEM}) {
    RegisterMessageLayout(WC_TABCONTROL, m, RecordWithText<TCITEM>(false, tabText, -1));
  }
  RegisterMessageLayout(WC_TABCONTROL, TCM_GETITEM, RecordWithText<TCITEM>(true, tabText, tabCount));
  for (UINT m : {TCM_GETITEMRECT, TCM_ADJUSTRECT}) RegisterMessageLayout(WC_TABCONTROL, m, Plain<RECT>(true));

  // Buttons in this host's record; iString is a string index or a text.
  const MessageTextField buttonText{static_cast<std::uint32_t>(offsetof(TBBUTTON, iString)), -1, true, false};
  // Adding takes an array of buttons and inserting takes one; both share the same text field,
  // which applies to each record.
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_ADDBUTTONS, MessageLayout{Kind::kRecordArray, sizeof(TBBUTTON), false, {buttonText}});
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_INSERTBUTTON, MessageLayout{Kind::kRecord, sizeof(TBBUTTON), false, {buttonText}});
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_GETBUTTON, Plain<TBBUTTON>(true));
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_SETBUTTONINFO,
                        RecordWithText<TBBUTTONINFO>(false, static_cast<std::uint32_t>(offsetof(TBBUTTONINFO, pszText)), -1));
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_GETBUTTONINFO,
                        RecordWithText<TBBUTTONINFO>(true, static_cast<std::uint32_t>(offsetof(TBBUTTONINFO, pszText)),
                                                     static_cast<std::int32_t>(offsetof(TBBUTTONINFO, cchText))));
  const MessageTextField toolText{static_cast<std::uint32_t>(offsetof(TOOLINFO, lpszText)), -1, true, true};
  for (UINT m : {TTM_ADDTOOL, TTM_UPDATETIPTEXT}) {
    RegisterMessageLayout(TOOLTIPS_CLASS, m, MessageLayout{Kind::kRecord, sizeof(TOOLINFO), false, {toolText}});
  }
  for (UINT m : {TTM_DELTOOL, TTM_NEWTOOLRECT, TTM_TRACKACTIVATE}) RegisterMessageLayout(TOOLTIPS_CLASS, m, Plain<TOOLINFO>(false));
  // TTM_GETTEXT's buffer has no size in the message; TTM_RELAYEVENT points at the caller's MSG.
  RegisterMessageLayout(TOOLTIPS_CLASS, TTM_GETTEXT, MessageLayout{Kind::kLocalOnly, 0, false, {}});
  RegisterMessageLayout(TOOLTIPS_CLASS, TTM_RELAYEVENT, Plain<MSG>(false));
  // The records of this array are the string pointers themselves, hence the element size of one
  // pointer and a text field at offset 0.
  RegisterMessageLayout(TOOLBARCLASSNAME, TB_SETTOOLTIPS,
                        MessageLayout{Kind::kRecordArray, sizeof(LPWSTR), false, {MessageTextField{0, -1, false, false}}});
}

}  // namespace platform::ui
