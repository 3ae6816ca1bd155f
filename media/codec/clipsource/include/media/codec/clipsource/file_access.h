// File access of the media readers: every file operation of every reader, and of the outside
// reader libraries, goes through these wrappers, which refuse I/O while the device is suspended
// and while the storage card that holds the file is removed.
//
// Process-wide state: the file-source library's table (filled on first use), the power flag (1
// while the device is not suspended), the removed-media flag, the on-card flag (set by each
// open) and the storage-card folder name. The flags are plain words read without a lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kernel/types.h"
#include "platform/media/audio_readers.h"
#include "platform/media/file_source.h"

namespace clipsource {

// The library's table followed by this layer's two flags.
struct FileSourceTable {
  ZYLFileOps m_dsFO;
  std::atomic<uint32_t> removed_media;
  std::atomic<uint32_t> on_card;
};

FileSourceTable& FileSource();
std::atomic<uint32_t>& PowerFlag();
// The storage-card folder name as last read (empty until a reader's init reads it).
std::u16string StorageCardFolder();
// Reads "Folder" under HKLM "\System\StorageManager\Profiles\SDMemory": the value when it reads,
// "Storage Card" when the key opens but the value does not, unchanged when the key is missing.
void ReadStorageCardFolder();

void* ClipFileOpen(const WCHAR* name, const WCHAR* mode);
int ClipFileSeek(void* handle, long offset, int origin);
size_t ClipFileRead(void* buffer, size_t size, size_t count, void* handle);
int ClipFileClose(void* handle);
long ClipFileTell(void* handle);
size_t ClipFileWrite(const void* buffer, size_t size, size_t count, void* handle);

// The wrappers as the tables the outside libraries take.
const ZYLFileOps& WrapperOps();
const DrFileTable& WrapperTable();

}  // namespace clipsource
