// \Windows\Facekey.exe: the video-call key program.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "share/plugins/facekey.h"

int main() {
  // The path is put in front as word 0, so that RunFacekey finds the number at word 1.
  std::u16string line = u"\\Windows\\Facekey.exe ";
  line += platform::WideView(GetCommandLineW());
  return share::plugins::RunFacekey(line);
}
