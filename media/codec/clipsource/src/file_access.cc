/*
 * Guards file access: open, seek, read and tell reach the underlying function table only while the
 * power flag is set and the file is not marked as lying on a removed card. The wrappers share one
 * layer that holds the table, the flags and the card's folder name. That folder has to be read
 * before an open can recognise a card path. Two tables at the end hand out the same wrappers in
 * different layouts.
 */
#include "media/codec/clipsource/file_access.h"

#include <mutex>
#include <string_view>

#include "platform/kernel/tick_log.h"
#include "platform/registry/registry.h"

namespace clipsource {

namespace {

constexpr size_t kMaxName = 259;

// The constructor fills the function pointers before anyone can get at the table, and power starts
// at 1 so that files open without a monitor thread.
struct Layer {
  Layer() {
    SetupFileSourcePointers(&table.m_dsFO);
    table.removed_media = 0;
    table.on_card = 0;
  }
  FileSourceTable table{};
  std::atomic<uint32_t> power{1};
  std::mutex folder_mutex;
  std::u16string folder;
};

Layer& TheLayer() {
  static Layer layer;
  return layer;
}

// Both card marks must be 1 to refuse a call: with the card removed but on_card 0, the file stays
// usable.
bool Allowed(void* handle) {
  FileSourceTable& table = FileSource();
  return handle != nullptr && PowerFlag().load(std::memory_order_relaxed) == 1 &&
         !(table.removed_media.load(std::memory_order_relaxed) == 1 && table.on_card.load(std::memory_order_relaxed) == 1);
}

}  // namespace

FileSourceTable& FileSource() { return TheLayer().table; }
std::atomic<uint32_t>& PowerFlag() { return TheLayer().power; }

std::u16string StorageCardFolder() {
  Layer& layer = TheLayer();
  std::lock_guard lock(layer.folder_mutex);
  return layer.folder;
}

void ReadStorageCardFolder() {
  constexpr std::u16string_view kKey = u"\\System\\StorageManager\\Profiles\\SDMemory";
  HKEY key = nullptr;
  // The key is opened just to learn whether it exists; if not, the folder keeps its earlier value,
  // empty at first.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKey.data(), 0, 0, &key) != ERROR_SUCCESS) return;
  RegCloseKey(key);
  std::u16string folder = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kKey, u"Folder", u"Storage Card", 260);
  Layer& layer = TheLayer();
  std::lock_guard lock(layer.folder_mutex);
  layer.folder = folder;
}

void* ClipFileOpen(const WCHAR* name, const WCHAR* mode) {
  if (name == nullptr || std::u16string_view(name).size() > kMaxName) {
    platform::DebugTickPrintf("Invalid filename!");
    return nullptr;
  }
  FileSourceTable& table = FileSource();
  std::u16string folder = StorageCardFolder();
  // The folder may match anywhere in the name: "Storage Card" is found in "\Storage Card\a.mp4"
  // and gives 1. An empty folder would match at position 0 of any name, hence the check before the
  // search. The mark stays for later calls until another open sets it.
  table.on_card = !folder.empty() && std::u16string_view(name).find(folder) != std::u16string_view::npos ? 1 : 0;
  if (PowerFlag().load(std::memory_order_relaxed) == 0) {
    platform::DebugTickPrintf("Power Off!");
    return nullptr;
  }
  if (table.on_card == 1 && table.removed_media == 1) {
    platform::DebugTickPrintf("SDCard Removed!");
    return nullptr;
  }
  if (table.m_dsFO.fopen == nullptr) {
    platform::DebugTickPrintf("NULL m_dsFO.fopen!");
    return nullptr;
  }
  void* handle = table.m_dsFO.fopen(name, mode);
  if (handle == nullptr) platform::DebugTickPrintf("Cannot open the file!");
  return handle;
}

int ClipFileSeek(void* handle, long offset, int origin) {
  if (!Allowed(handle)) return 0;
  if (FileSource().m_dsFO.fseek == nullptr) {
    platform::DebugTickPrintf("NULL m_dsFO.fseek!");
    return 0;
  }
  return FileSource().m_dsFO.fseek(handle, offset, origin);
}

size_t ClipFileRead(void* buffer, size_t size, size_t count, void* handle) {
  if (!Allowed(handle)) return 0;
  if (FileSource().m_dsFO.fread == nullptr) {
    platform::DebugTickPrintf("NULL m_dsFO.fread!");
    return 0;
  }
  return FileSource().m_dsFO.fread(buffer, size, count, handle);
}

long ClipFileTell(void* handle) {
  // Refusal is -1 here because 0 is a valid position.
  if (!Allowed(handle)) return -1;
  if (FileSource().m_dsFO.ftell == nullptr) {
    platform::DebugTickPrintf("NULL m_dsFO.ftell!");
    return -1;
  }
  return FileSource().m_dsFO.ftell(handle);
}

// Power and card state are not consulted, so a handle can still be given back after the card is
// gone or the power flag has dropped.
int ClipFileClose(void* handle) {
  if (handle == nullptr) return 0;
  if (FileSource().m_dsFO.fclose == nullptr) {
    platform::DebugTickPrintf("NULL m_dsFO.fclose!");
    return 0;
  }
  return FileSource().m_dsFO.fclose(handle);
}

size_t ClipFileWrite(const void*, size_t, size_t, void*) { return 0; }

const ZYLFileOps& WrapperOps() {
  static const ZYLFileOps ops{ClipFileOpen, ClipFileSeek, ClipFileRead, ClipFileClose, ClipFileTell};
  return ops;
}

const DrFileTable& WrapperTable() {
  static const DrFileTable table{ClipFileOpen, ClipFileSeek, ClipFileRead, ClipFileWrite, ClipFileClose, ClipFileTell};
  return table;
}

}  // namespace clipsource
