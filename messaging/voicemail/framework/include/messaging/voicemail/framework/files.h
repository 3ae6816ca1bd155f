// File and folder operations on the device's CE paths (`\My Documents\x.amr`).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messaging::voicemail {

// True when the file or folder exists (a trailing "\" is ignored).
bool FileExists(std::u16string_view path);
// Deletes the file; a missing file answers 1, a failure 0.
int DeleteFileAt(std::u16string_view path);
// Deletes `target`, copies `source` there; 1 on success.
int CopyOver(std::u16string_view source, std::u16string_view target, bool fail_if_exists);
// Deletes every file and subfolder of `folder`, then the folder; 1 on success.
int DeleteTree(std::u16string_view folder);
// Makes every missing folder along `path` (a path ending in "\" names a folder; otherwise the last
// part is taken as a folder too). 1 when the folder exists afterwards.
int CreatePath(std::u16string_view path);
// Splits `path`: the extension from its last "." (dot included) is cut off; of the rest the title
// is the text after the last "\" and the folder the text up to and including it; without "\" the
// title is left as it was and the folder takes all. Null outputs are skipped. 0 for an empty path.
int SplitPath(std::u16string_view path, std::u16string* folder, std::u16string* title, std::u16string* extension);
// Size in bytes; 0 when missing.
uint64_t FileSize(std::u16string_view path);
// Free bytes of the object store (the device's file system).
uint64_t FreeStorageBytes();

}  // namespace messaging::voicemail
