// sheethost as a second process of the device, driven through the probe: it registers
// Callprefs.dll, takes its pages through the Phone sheet's handler key and shows them; each tab
// shows the page of its title, and OK ends the program with success.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/probe/tree_line.h"
#include "platform/testing/eventually.h"

namespace {

constexpr int kTabControl = 12320;
constexpr int kPageTitle = 2000;

using platform::testing::Eventually;

using platform::ui::TreeLineOf;

class SheethostTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    // The tab control's messages are answered in this process too.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), SHEETHOST, args);
    ASSERT_GT(program_->pid(), 0);
    ASSERT_NE(platform::ui::WaitForWindow(platform::ui::kProbeClass, u"", 20000), nullptr);
    ASSERT_TRUE(Eventually([&] { return !TreeLineOf(Tree(), kTabControl).empty(); })) << Tree();
  }
  std::string Ask(const std::string& request) {
    std::string answer;
    platform::ui::Ask(static_cast<DWORD>(program_->pid()), request, &answer);
    return answer;
  }
  std::string Tree() { return Ask("tree"); }
  HWND Tab() {
    unsigned long long handle = 0;
    std::sscanf(TreeLineOf(Tree(), kTabControl).c_str(), " %llx", &handle);
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle));
  }
  void ShowPage(int index) {
    HWND tab = Tab();
    RECT item{}, window{};
    ASSERT_TRUE(SendMessage(tab, TCM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
    ASSERT_TRUE(GetWindowRect(tab, &window));
    const int x = window.left + (item.left + item.right) / 2, y = window.top + (item.top + item.bottom) / 2;
    ASSERT_EQ(Ask("tap " + std::to_string(x) + " " + std::to_string(y)), "ok");
    ASSERT_TRUE(Eventually([&] { return SendMessage(Tab(), TCM_GETCURSEL, 0, 0) == index; }));
  }
  // The heading of the page shown now (the tree holds every page made so far; the visible one is
  // the last made or the one shown); `id` is the heading's control.
  bool Shows(const std::string& title, int id = kPageTitle) {
    return Eventually([&] {
      std::istringstream lines(Tree());
      const std::string key = " id=" + std::to_string(id) + " ";
      for (std::string line; std::getline(lines, line);) {
        if (line.find(key) != std::string::npos && line.find("visible=1") != std::string::npos &&
            line.find("text=\"" + title + "\"") != std::string::npos) {
          return true;
        }
      }
      return false;
    });
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::testing::DeviceProcess> program_;
};

TEST_F(SheethostTest, ShowsTheRegisteredPagesAndEndsWithOk) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\Callprefs", u"ShowPIN2Page", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\OEM\\Callprefs", u"ShowTtyPage", 1);
  Start({"--register", "\\Windows\\Callprefs.dll"});
  EXPECT_EQ(SendMessage(Tab(), TCM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_TRUE(Shows("PIN2")) << Tree();
  ShowPage(1);
  EXPECT_TRUE(Shows("TTY")) << Tree();
  ShowPage(2);
  EXPECT_TRUE(Shows("Automatic pickup", 201)) << Tree();
  ASSERT_EQ(Ask("click 1"), "ok");
  const int status = program_->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(SheethostTest, NoRegisteredHandlerIsAFailure) {
  program_ = std::make_unique<platform::testing::DeviceProcess>(device_.Folder(), SHEETHOST);
  ASSERT_GT(program_->pid(), 0);
  const int status = program_->Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

}  // namespace
