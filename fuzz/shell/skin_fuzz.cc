// Skin XML of any shape into controls: the bytes are the skin file, built (twice, so that the
// second build updates by name), drawn, scrolled, hit and pressed.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "shell/tunetile/render.h"
#include "shell/tunetile/skin.h"

namespace {

struct Setup {
  platform::testing::TestDevice device;
  std::filesystem::path file;
  Setup() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    (void)platform::reg::ImportFile(platform::testing::WindowsFolder() / "xmldom.reg");
    std::filesystem::create_directories(device.device().FileRoot());
    file = device.device().FileRoot() / "fuzz.xml";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  std::ofstream(setup.file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  shell::tunetile::CWnd parent(nullptr);
  shell::tunetile::CBmpControlBuilder builder;
  for (int round = 0; round < 2; ++round) {
    // Images named by the skin come from \Windows, where the shipped ones are.
    if (!builder.BuildControl(u"\\", u"fuzz.xml", &parent)) break;
  }
  shell::tunetile::CBmpLayout* layout = builder.layout();
  if (layout == nullptr) return 0;
  shell::tunetile::Bitmap surface(shell::tunetile::CreateSection24(64, 48));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, surface.get());
  for (const auto& control : layout->controls()) {
    if (auto* song = dynamic_cast<shell::tunetile::CBmpSongInfo*>(control.get())) {
      song->SetInfo(u"Artist", u"Album", u"A rather long title that scrolls");
      for (int i = 0; i < 40; ++i) song->Roll();
    }
    if (auto* text = dynamic_cast<shell::tunetile::CBmpStatic*>(control.get())) text->SetText(u"Text");
  }
  layout->DrawAll(dc, RECT{0, 0, 64, 48});
  layout->DrawAll(dc, RECT{10, 0, 30, 48});
  for (POINT p : {POINT{0, 0}, POINT{10, 10}, POINT{40, 30}}) {
    layout->HitDown(p);
    layout->KeyPress();
    layout->HitUp(p);
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return 0;
}
