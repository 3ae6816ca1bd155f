/*
 * Runs the contact program against a contacts store with two entries, a scripted chooser and a
 * stand-alone window that plays the dialer. The tests then compare three records: the chooser's
 * requests, the registry values and the commands the window received. Setting `choice_` before a
 * run decides which contact is picked, or that the chooser is cancelled. The last test calls the
 * chooser directly to check what it refuses.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pim/choose_contact.h"
#include "platform/pim/contacts.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"
#include "share/plugins/pickcontact.h"
#include "share/plugins/sharepadres.h"

namespace share::plugins {
namespace {

// A missing value reads as 0xDEADBEEF, so a test can tell "never written" from a stored 0.
DWORD Read(std::u16string_view value) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kVSDataKey, value, 0xDEADBEEF);
}
// The marker text keeps a missing value apart from a stored empty string, which a live share
// leaves in VS_FILEPATH.
std::u16string ReadText(std::u16string_view value) {
  return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kVSDataKey, value, u"<missing>");
}

// The dialer's worker window, recording its commands.
class DialerWorker {
 public:
  // The title is a parameter because the program looks for class and title together; a test can
  // pass another title to make a window that must not be found.
  DialerWorker(const char16_t* title) {
    WNDCLASS window_class{};
    window_class.lpfnWndProc = &DialerWorker::WndProc;
    window_class.lpszClassName = kDialerWorkerClass;
    RegisterClass(&window_class);
    window_ = CreateWindow(kDialerWorkerClass, title, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Links the window to this object so that the static procedure can find its list. The object
    // must stay at its address while the window exists.
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~DialerWorker() { DestroyWindow(window_); }
  std::vector<std::pair<WPARAM, LPARAM>> commands;

 private:
  static LRESULT WndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<DialerWorker*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    // Messages sent during CreateWindow arrive before the link is set, hence the null check.
    if (message == WM_COMMAND && self != nullptr) self->commands.emplace_back(wparam, lparam);
    return DefWindowProc(hwnd, message, wparam, lparam);
  }
  HWND window_ = nullptr;
};

// Gives each test its own device with the contacts Bob and Carol, in that order, and answers the
// chooser from `choice_`. TearDown removes the responder, which holds a pointer to the fixture,
// and the recorded requests, which would spill into the next test.
class Pickcontact : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::pim::ContactsStore store;
    // Logon and the open folder come before the first Add; ASSERT ends the set-up at the first
    // step that fails.
    ASSERT_EQ(store.Logon(), S_OK);
    ASSERT_EQ(store.OpenFolder(platform::pim::kFolderContacts), S_OK);
    platform::pim::Contact bob;
    bob.first_name = u"Bob";
    bob.last_name = u"Smith";
    bob.phone(platform::pim::Phone::kMobile) = u"+15550002";
    ASSERT_EQ(store.Add(&bob), S_OK);
    platform::pim::Contact carol;
    carol.file_as = u"Carol";
    // Carol has only a home number and Bob only a mobile one, so the tests cover both kinds.
    carol.phone(platform::pim::Phone::kHome) = u"+15550003";
    ASSERT_EQ(store.Add(&carol), S_OK);
    // The lambda reads `choice_` at the time of each request, so a test can change the answer
    // between two runs.
    platform::pim::SetContactChooserResponder([this](const platform::pim::ContactChooserRequest&) { return choice_; });
  }
  void TearDown() override {
    platform::pim::SetContactChooserResponder(nullptr);
    platform::pim::ClearContactChooserRequests();
    platform::reg::CloseStore();
  }
  platform::testing::TestDevice device_;
  // The index of the contact to pick, 0 for Bob and 1 for Carol; nullopt cancels the chooser.
  std::optional<size_t> choice_ = 0;
};

TEST_F(Pickcontact, CommandLinesThatAskForNothingDoNothing) {
  DialerWorker dialer(kDialerWorkerTitle);
  // Covers a missing kind, a clip that is missing or empty, wrong letter case, the kind at word 2
  // instead of word 1, and an empty line.
  for (const char16_t* line : {u"Pickcontact.exe", u"Pickcontact.exe VSE_SHARE_RECORED", u"Pickcontact.exe VSE_SHARE_RECORED \"\"",
                               u"Pickcontact.exe vse_share_live", u"Pickcontact.exe \"\" VSE_SHARE_LIVE", u""}) {
    EXPECT_EQ(RunPickcontact(line), 0);
  }
  // No request at all shows that the command line is rejected before the user is asked.
  EXPECT_TRUE(platform::pim::ContactChooserRequests().empty());
  EXPECT_TRUE(dialer.commands.empty());
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0xDEADBEEFu);
  EXPECT_EQ(Read(u"VS_TYPE"), 0xDEADBEEFu);
}

TEST_F(Pickcontact, ALiveShareStoresTheHandOverAndAsksTheDialerToCall) {
  DialerWorker dialer(kDialerWorkerTitle);
  EXPECT_EQ(RunPickcontact(u"\\Windows\\Pickcontact.exe VSE_SHARE_LIVE"), 0);
  const auto requests = platform::pim::ContactChooserRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].size, 52u);
  EXPECT_EQ(requests[0].flags, 25u);
  EXPECT_EQ(requests[0].owner, nullptr);
  EXPECT_EQ(requests[0].required, std::vector<CEPROPID>{0x1806001F});
  // Both contacts have a phone number, so both meet the required property.
  ASSERT_EQ(requests[0].candidates.size(), 2u);
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 1u);
  EXPECT_EQ(Read(u"VS_TYPE"), 1u);
  EXPECT_EQ(Read(u"VS_SOURCE"), 4u);
  EXPECT_EQ(ReadText(u"VS_CONTACTNAME"), u"Bob Smith");
  EXPECT_EQ(ReadText(u"VS_PHONENUMBER"), u"+15550002");
  EXPECT_EQ(ReadText(u"VS_FILEPATH"), u"");
  // Still missing, because the program asks for the state change without that message value.
  EXPECT_EQ(Read(u"VS_AutoVSMsg"), 0xDEADBEEFu);
  EXPECT_EQ(dialer.commands, (std::vector<std::pair<WPARAM, LPARAM>>{{IDC_VS_MAKEVSCALL, 0}}));
}

TEST_F(Pickcontact, ASecondRunWhileStoredGivesThePendingCallUpButStillAsksTheDialer) {
  DialerWorker dialer(kDialerWorkerTitle);
  // The quotes keep the path with its blanks in one word; the kind becomes 2 and the state 1.
  EXPECT_EQ(RunPickcontact(u"p VSE_SHARE_RECORED \"\\My Documents\\My Zovadu\\a clip.3gp\""), 0);
  EXPECT_EQ(Read(u"VS_TYPE"), 2u);
  EXPECT_EQ(ReadText(u"VS_FILEPATH"), u"\\My Documents\\My Zovadu\\a clip.3gp");
  choice_ = 1;
  EXPECT_EQ(RunPickcontact(u"p VSE_SHARE_LIVE"), 0);
  // The state was 1, so the second run is refused and resets it to 0.
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0u);
  EXPECT_EQ(Read(u"VS_TYPE"), 2u);  // the old record stays
  EXPECT_EQ(ReadText(u"VS_CONTACTNAME"), u"Bob Smith");
  // One command from each run: the refused run informs the dialer too.
  EXPECT_EQ(dialer.commands.size(), 2u);
  // A third run starts over from 0.
  EXPECT_EQ(RunPickcontact(u"p VSE_SHARE_LIVE"), 0);
  // From 0 the move to 1 is accepted again, and with `choice_` still 1 the record now names Carol.
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 1u);
  EXPECT_EQ(ReadText(u"VS_CONTACTNAME"), u"Carol");
  EXPECT_EQ(ReadText(u"VS_PHONENUMBER"), u"+15550003");
}

TEST_F(Pickcontact, ACancelledChooserOrAnotherWindowLeavesTheDialerAlone) {
  // Same window class as the dialer's but another title, so FindWindow must not return it.
  DialerWorker other(u"SomethingElse");
  choice_ = std::nullopt;
  EXPECT_EQ(RunPickcontact(u"p VSE_SHARE_LIVE"), 0);
  // The chooser was opened once, so the untouched state comes from the cancellation and not from
  // the command line.
  EXPECT_EQ(platform::pim::ContactChooserRequests().size(), 1u);
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 0xDEADBEEFu);
  EXPECT_TRUE(other.commands.empty());
  // Chosen, but the window of that class has another title: the record is stored, nobody told.
  choice_ = 0;
  EXPECT_EQ(RunPickcontact(u"p VSE_SHARE_LIVE"), 0);
  EXPECT_EQ(Read(u"VS_AUTOMAKEVSCALL"), 1u);
  EXPECT_TRUE(other.commands.empty());
}

// Each step repairs the fault of the one before: no record, wrong size, a count without a property
// list, and a property other than the phone one.
TEST_F(Pickcontact, TheChooserRefusesBadRecords) {
  CHOOSECONTACT request{};
  EXPECT_EQ(ChooseContact(nullptr), E_INVALIDARG);
  request.cbSize = 12;
  EXPECT_EQ(ChooseContact(&request), E_INVALIDARG);
  request.cbSize = 52;
  request.cRequiredProperties = 1;
  EXPECT_EQ(ChooseContact(&request), E_INVALIDARG);
  const CEPROPID other = 0x3A06001F;
  request.rgpropidRequiredProperties = &other;
  EXPECT_EQ(ChooseContact(&request), E_INVALIDARG);
  // Index 7 lies beyond the two contacts; the chooser reports it as cancelled and returns no name.
  choice_ = 7;
  request.rgpropidRequiredProperties = &PIMPR_ALL_PHONE;
  EXPECT_EQ(ChooseContact(&request), kChooserCancelled);
  EXPECT_EQ(request.bstrContactName, nullptr);
}

}  // namespace
}  // namespace share::plugins
