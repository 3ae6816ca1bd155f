// The viewer's small exports (`isCamp3G`, `getVolume`, which the voicemail module exports by
// name), the file-handle layer of the contact photo and image code, and the entry that loads a
// document's text into the XML reader.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "messaging/voicemail/content/xml_document.h"

extern "C" {
// 1 when HKLM "System\OEM_State\RSSI" "CSAF" is a DWORD equal to 16 (the phone is camped on a
// 3G cell), else 0.
int isCamp3G();
// Type 0 the "Volume", type 1 the "Ringer" DWORD of HKCU "ControlPanel\Volume", scaled to 0..5
// (divided by 0x33333333) into *value: 1. A failed read or another type stores 0: 0.
int getVolume(int type, int* value);
}

namespace messaging::voicemail {

// The platform file of one open; a handle dropped without CloseViewerFile closes it.
struct ViewerFile {
  int fd = -1;
  ViewerFile() = default;
  ViewerFile(const ViewerFile&) = delete;
  ViewerFile& operator=(const ViewerFile&) = delete;
  ~ViewerFile();
};

// Open modes: 2 write, create always; 3 write, open always, at the end; 4 read and write, open
// existing; 5 read and write, create always; 6 read and write, open always, at the end; any
// other (1) read with shared read, open existing.
std::unique_ptr<ViewerFile> OpenViewerFile(std::u16string_view path, uint16_t mode);
// Closes the file; 1 when the close succeeded (the handle is freed either way).
int CloseViewerFile(std::unique_ptr<ViewerFile> file);
int64_t ViewerFileSize(const ViewerFile& file);
// One read or write of the platform; bytes moved, -1 on failure.
int64_t ReadViewerFile(ViewerFile& file, void* buffer, size_t count);
int64_t WriteViewerFile(ViewerFile& file, const void* data, size_t count);

// Hands `text` (null: an empty text) to `reader`: 1 when it holds an element (its position
// reset), else 0 with the reader emptied.
int LoadXmlText(XmlDocument& reader, const char* text);

}  // namespace messaging::voicemail
