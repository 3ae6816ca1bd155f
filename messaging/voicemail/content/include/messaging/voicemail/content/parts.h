// Part files in a message's part directory: the plain file name a received part may have, the
// renaming that gives a part file its extension, and the black-list file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "messaging/voicemail/framework/global.h"

namespace messaging::voicemail {

// The plain file name of a received part name: the text after its last "\" or "/"; empty when
// that is empty, "." or "..", or holds a character that no file name may hold (below 0x20, ":").
std::u16string PlainFileName(std::u16string_view name);

// Gives the part file `directory` + `*file_name` (a plain name) its usable name: a name without
// "." gets the extension of its MIME type's row; a ".amr" name declared as wave becomes ".wav".
// A name already taken is numbered (name1.amr, name2.amr, ...). The file is moved and
// `*file_name` updated; 1 when the file has its final name, 0 when the move failed.
int NamePartFile(std::u16string_view directory, std::u16string* file_name, const char* mime_type);

// The black list: entries (address, name) in file order. The file is byte 0xEE, then entries of
// two counted strings (a uint32 count and that many UTF-16LE characters); a name of exactly
// CR LF is stored empty.
class BlackList final : public VKD_BlackList {
 public:
  explicit BlackList(std::u16string path) : path_(std::move(path)) {}
  // Reads the file (made empty when missing). 1 when the whole file was read; 0 for an empty
  // path, a marker other than 0xEE or a short marker (the list empty), or a short entry (the
  // entries read so far kept).
  int Load();
  const std::vector<std::pair<std::u16string, std::u16string>>& entries() const { return entries_; }
  const std::u16string& path() const { return path_; }

 private:
  std::u16string path_;
  std::vector<std::pair<std::u16string, std::u16string>> entries_;
};

// Installs the black list's maker in `VKD_Global` (GetBlackList then loads the file once).
void InstallBlackListMaker();

}  // namespace messaging::voicemail
