// \Windows\Bearerpick.exe: the CSD line type page (data rate and connection element).
#include "platform/shell/shell.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/propsheet/propsheet.h"
#include "radio/tools/bearerpick/bearer_settings.h"
#include "radio/tools/bearerpick/one_page.h"

namespace {

constexpr int kRates = 1005, kElements = 1006;

INT_PTR PageProc(HWND page, UINT msg, WPARAM, LPARAM lParam) {
  // Null until WM_INITDIALOG has stored the record's address, so a message that comes earlier must
  // not use it.
  auto* state = reinterpret_cast<bearerpick::LinePage*>(GetWindowLongPtr(page, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      // lParam points at the sheet's page structure, not at the record; PageParam takes the
      // record's address out of it.
      state = reinterpret_cast<bearerpick::LinePage*>(bearerpick::PageParam(lParam));
      SetWindowLongPtr(page, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
      SHINITDLGINFO init{SHIDIM_FLAGS, page, 12};
      SHInitDialog(&init);
      SetDlgItemText(page, 3002, bearerpick::LoadText(2004).c_str());
      SetDlgItemText(page, 3003, bearerpick::LoadText(2002).c_str());
      SetDlgItemText(page, 3004, bearerpick::LoadText(2003).c_str());
      HWND elements = GetDlgItem(page, kElements);
      for (UINT id : {2005u, 2006u}) {
        const std::u16string text = bearerpick::LoadText(id);
        const LRESULT at = SendMessage(elements, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // String 2005 carries item data 0 and 2006 carries 1, the same numbers `ce_selected` uses.
        SendMessage(elements, CB_SETITEMDATA, static_cast<WPARAM>(at), id - 2005);
      }
      *state = bearerpick::OpenPage();
      HWND rates = GetDlgItem(page, kRates);
      for (size_t i = 0; i < state->rates.size(); ++i) {
        SendMessage(rates, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(state->rates[i].c_str()));
        // Position i has to mean the same entry in the box and in `rate_data`, because Apply hands
        // back only the position.
        SendMessage(rates, CB_SETITEMDATA, i, state->rate_data[i]);
      }
      SendMessage(rates, CB_SETCURSEL, static_cast<WPARAM>(state->rate_selected), 0);
      SendMessage(elements, CB_SETCURSEL, static_cast<WPARAM>(state->ce_selected), 0);
      return TRUE;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (state == nullptr || header == nullptr) return FALSE;
      if (header->code == PSN_APPLY) {
        // With nothing selected CB_GETCURSEL gives -1: ApplyPage then skips the speed but stores 1
        // for the connection element.
        bearerpick::ApplyPage(*state, static_cast<int>(SendDlgItemMessage(page, kRates, CB_GETCURSEL, 0, 0)),
                              static_cast<int>(SendDlgItemMessage(page, kElements, CB_GETCURSEL, 0, 0)));
      } else if (header->code == PSN_HELP) {
        bearerpick::ShowHelp(u"CSDLineType.htm");
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int main() {
  platform::ui::StartProbe();
  bearerpick::LinePage state;
  // A local `state` is enough because this call returns only after the sheet has ended. 201 is the
  // portrait template and 200 the landscape one.
  bearerpick::RunOnePageProgram({bearerpick::LoadText(1), bearerpick::LoadText(2000), bearerpick::LoadText(2001), 201,
                                 200, PageProc, reinterpret_cast<LPARAM>(&state)});
  platform::ui::StopProbe();
  return 0;
}
