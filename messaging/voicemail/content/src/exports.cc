/*
 * Reads the viewer's status values from the registry and wraps POSIX descriptors as viewer files.
 * Both exports go through ReadExactDword, so a missing key and a value of the wrong type look the
 * same to their callers. A viewer file starts in OpenViewerFile, null on failure, and its
 * descriptor is closed once, by CloseViewerFile or else by the destructor.
 */
#include "messaging/voicemail/content/exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/kernel/device.h"
#include "platform/registry/registry.h"

namespace {

// The REG_DWORD of exactly 4 bytes, without creating anything; false when it cannot be read.
bool ReadExactDword(HKEY root, const char16_t* key, const char16_t* name, DWORD* value) {
  HKEY opened = nullptr;
  if (RegOpenKeyEx(root, reinterpret_cast<LPCWSTR>(key), 0, 0, &opened) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = sizeof *value;
  const LONG result =
      RegQueryValueEx(opened, reinterpret_cast<LPCWSTR>(name), nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(opened);
  return result == ERROR_SUCCESS && type == REG_DWORD && size == sizeof *value;
}

}  // namespace

extern "C" int isCamp3G() {
  DWORD csaf = 0;
  return ReadExactDword(HKEY_LOCAL_MACHINE, u"System\\OEM_State\\RSSI", u"CSAF", &csaf) && csaf == 16 ? 1 : 0;
}

extern "C" int getVolume(int type, int* value) {
  if (value == nullptr) return 0;
  *value = 0;
  if (type != 0 && type != 1) return 0;
  DWORD raw = 0;
  // 0x33333333 is a fifth of 0xFFFFFFFF, so the full value gives 5 and 0x80000000 gives 2.
  if (!ReadExactDword(HKEY_CURRENT_USER, u"ControlPanel\\Volume", type == 0 ? u"Volume" : u"Ringer", &raw)) return 0;
  *value = static_cast<int>(raw / 0x33333333u);
  return 1;
}

namespace messaging::voicemail {

ViewerFile::~ViewerFile() {
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<ViewerFile> OpenViewerFile(std::u16string_view path, uint16_t mode) {
  const auto host = platform::Device::Current().MapPath(path);
  if (!host) return nullptr;
  int flags = O_RDONLY;
  bool to_end = false;
  switch (mode) {
    case 2: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 3: flags = O_WRONLY | O_CREAT, to_end = true; break;
    case 4: flags = O_RDWR; break;
    case 5: flags = O_RDWR | O_CREAT | O_TRUNC; break;
    case 6: flags = O_RDWR | O_CREAT, to_end = true; break;
    default: break;
  }
  const int fd = ::open(host->c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // The position moves to the end once, at opening; O_APPEND is not set, so later writes continue
  // from the current position.
  if (to_end && ::lseek(fd, 0, SEEK_END) < 0) {
    ::close(fd);
    return nullptr;
  }
  auto file = std::make_unique<ViewerFile>();
  file->fd = fd;
  return file;
}

int CloseViewerFile(std::unique_ptr<ViewerFile> file) {
  if (file == nullptr || file->fd < 0) return 0;
  const int fd = file->fd;
  // Cleared first, because the destructor runs on return and would otherwise close the same number
  // again, which another open may hold by then.
  file->fd = -1;
  return ::close(fd) == 0 ? 1 : 0;
}

int64_t ViewerFileSize(const ViewerFile& file) {
  // A failed fstat gives 0, the same as an empty file.
  struct stat st {};
  return ::fstat(file.fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

// The count may be less than asked for, and 0 means the end of the file.
int64_t ReadViewerFile(ViewerFile& file, void* buffer, size_t count) { return ::read(file.fd, buffer, count); }

int64_t WriteViewerFile(ViewerFile& file, const void* data, size_t count) { return ::write(file.fd, data, count); }

int LoadXmlText(XmlDocument& reader, const char* text) {
  if (!reader.SetDoc(text)) return 0;
  reader.ResetPos();
  return 1;
}

}  // namespace messaging::voicemail
