// The phonebook window over EF ADN through the real Radiolink driver and the simulated modem's
// SIM in this process, driven through the probe: the card's phonebook listed with "+" for its
// international numbers, a new entry written as an ADN record that the modem's +CPBR store holds,
// a delete that frees the record, and a card that refuses the file.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/probe/probe.h"
#include "radio/apps/cardkeeper/adn_sim_manager.h"
#include "radio/apps/cardkeeper/phonebook_window.h"
#include "radio/ril/driver/tests/proxy_link.h"

namespace cardkeeper {
namespace {

bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 1500; ++i) {
    if (done()) return true;
    Sleep(20);
  }
  return done();
}

class PhonebookWindowRilTest : public ril::harness::ProxyLinkTest {
 protected:
  void StartModem(bool with_phonebook = true) {
    Options options;
    options.modem = [with_phonebook](modem::Interpreter& m) {
      m.sim().phonebook_total = 12;
      m.sim().phonebook = {{2, {"+491711234567", 145, "Zora"}}, {5, {"0301234", 129, "Anton"}}, {7, {"112", 129, "Mia"}}};
      m.sim().phonebook_used = 3;
      if (!with_phonebook) m.sim().phonebook_total = 0;
    };
    Start(options);
    ASSERT_TRUE(session_.Initialize(kRilClassesPhonebookWindow));
  }
  void TearDown() override {
    if (HWND hwnd = window_ ? window_->window() : nullptr) PostMessage(hwnd, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    platform::ui::StopProbe();
    window_.reset();
    session_.Deinitialize();
    ProxyLinkTest::TearDown();
  }
  void Open(uint32_t loads = 1) {
    window_ = std::make_unique<CPhonebookWindow>(sim_, nullptr);
    thread_ = std::thread([this] { window_->Run(); });
    ASSERT_TRUE(WaitUntil([&] { return window_->loads() >= loads; }));
  }
  static void Act(const std::string& request) {
    std::string answer;
    ASSERT_TRUE(platform::ui::Act(request, &answer)) << request << ": " << answer;
  }
  // "Menu" on the right soft key, then one of its commands once the menu is open.
  static void Choose(int command) {
    Act("softkey 1");
    std::string answer;
    ASSERT_TRUE(WaitUntil([&] { return platform::ui::Act("menu " + std::to_string(command), &answer); })) << answer;
  }
  std::map<int, modem::PhonebookEntry> ModemPhonebook() {
    std::map<int, modem::PhonebookEntry> book;
    modem_->WithInterpreter([&](modem::Interpreter& m) { book = m.sim().phonebook; });
    return book;
  }
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (const auto& row : window_->Rows()) names.push_back(row.name + u"/" + row.number);
    return names;
  }

  platform::testing::TestDevice phone_;
  CSimRil session_{[](uint32_t) {}};
  AdnSimManager sim_{session_};
  std::unique_ptr<CPhonebookWindow> window_;
  std::thread thread_;
};

TEST_F(PhonebookWindowRilTest, ListsWritesAndDeletesTheCardsPhonebook) {
  ASSERT_NO_FATAL_FAILURE(StartModem());
  platform::ClearMessageBoxesShown();
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Anton/0301234", u"Mia/112", u"Zora/+491711234567"}));
  EXPECT_EQ(window_->Rows()[2].index, 2u);

  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([&] { return window_->entry_dialog() != nullptr; }));
  Act("settext 1010 Bea");
  Act("settext 1011 +4420123");
  Act("softkey 0");
  ASSERT_TRUE(WaitUntil([&] { return Names().size() == 4u; }));
  EXPECT_EQ(Names()[1], u"Bea/+4420123");
  EXPECT_EQ(window_->Rows()[1].index, 1u) << "the first free record";
  auto book = ModemPhonebook();
  ASSERT_TRUE(book.count(1));
  EXPECT_EQ(book[1].name, "Bea");
  EXPECT_EQ(book[1].number, "+4420123");
  EXPECT_EQ(book[1].type, 145);

  platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDYES; });
  Act("select 1001 2");  // Mia
  ASSERT_NO_FATAL_FAILURE(Choose(kCmdDelete));
  ASSERT_TRUE(WaitUntil([&] { return Names().size() == 3u; }));
  platform::SetMessageBoxResponder(nullptr);
  EXPECT_EQ(Names(), (std::vector<std::u16string>{u"Anton/0301234", u"Bea/+4420123", u"Zora/+491711234567"}));
  EXPECT_EQ(ModemPhonebook().count(7), 0u);
  ASSERT_EQ(platform::MessageBoxesShown().size(), 1u) << "the delete's question alone";
}

TEST_F(PhonebookWindowRilTest, CardWithoutThePhonebookFileShowsTheError) {
  ASSERT_NO_FATAL_FAILURE(StartModem(false));
  platform::ClearMessageBoxesShown();
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_TRUE(window_->Rows().empty());
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"An error occurs.");
}

}  // namespace
}  // namespace cardkeeper
