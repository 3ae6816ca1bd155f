/*
 * Converts between a message body file and a MessageContent whose parts lie as files in one
 * folder, through functions fetched by ordinal from a library loaded at run time. Extraction opens
 * the body, writes its presentation and parts to the folder, records each part and then builds
 * slides from the presentation, or default slides if that fails. Saving adds the parts to a new
 * handle, writes the slides as SMIL, attaches them and writes the body. A handle has to be closed
 * while the library is still loaded, so each function declares its Library before opening one.
 */
#include "messaging/voicemail/content/message.h"

#include <cstring>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/content/media_types.h"
#include "messaging/voicemail/content/parts.h"
#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/content/smil.h"
#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/utilities.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"

namespace messaging::voicemail {
namespace {

using namespace platform::mms;

// Index of the number setting that decides whether saved text files begin with a UTF-8 byte order
// mark.
constexpr int kEnableInsertUtf8Bom = 57;
// Extraction and saving both use this name inside the part folder.
constexpr char16_t kPresentationName[] = u"mms.smil";

// The library for the length of one call.
class Library {
 public:
  // A failed load leaves module_ null and every lookup then returns null, so callers need to test
  // only the function pointers.
  Library() : module_(LoadLibrary(reinterpret_cast<LPCWSTR>(kMm1LibraryName))) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // The returned pointer is valid only while this object lives, because the destructor unloads the
  // module.
  template <class Fn>
  Fn Ordinal(WORD ordinal) const {
    return module_ == nullptr ? nullptr : reinterpret_cast<Fn>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal)));
  }
  template <class Fn>
  Fn Named(const char* name) const {
    return module_ == nullptr ? nullptr : reinterpret_cast<Fn>(GetProcAddress(module_, name));
  }

 private:
  HMODULE module_;
};

// Ends the folder with a backslash so that file names can simply be appended. An empty folder
// stays empty.
std::u16string Folder(std::u16string_view directory) {
  std::u16string folder(directory);
  if (!folder.empty() && folder.back() != u'\\') folder.push_back(u'\\');
  return folder;
}

std::u16string ExtensionOf(std::u16string_view name) {
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

std::u16string Number(int n) {
  std::u16string out;
  for (const char c : std::to_string(n)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Subtype 9 is the code of the XHTML, HTML and XML rows in the type tables. Those parts keep their
// bytes; other text is held as UTF-16LE on disk and sent as UTF-8.
bool IsConvertedText(uint32_t code) { return MediaClass(code) == kMediaClassText && MediaSubtype(code) != 9; }

// Steps 5 to 7 of one extracted part: its final name, its record, its text in UTF-16LE.
bool AddExtractedPart(MessageContent* content, const std::u16string& folder, const Mm1PartRecord& record) {
  std::u16string name = record.file_name != nullptr ? record.file_name : u"";
  // A name that PlainFileName would shorten or refuse is not repaired: the part fails, and with it
  // the whole extraction.
  if (name.empty() || PlainFileName(name) != name) return false;
  const char* type = record.mime_type;
  // This may rename the file and update `name`, so it has to come before the media code lookup and
  // before the name is stored in the part.
  if (NamePartFile(folder, &name, type) == 0) return false;
  auto part = std::make_unique<MessagePart>();
  part->media_code = MediaCodeOfMimeType(type, name.c_str());
  if (record.content_id != nullptr) part->content_id = record.content_id;
  if (record.content_location != nullptr) part->content_location = record.content_location;
  part->file_name = name;
  if (IsConvertedText(part->media_code)) {
    const std::string charset = type != nullptr ? MimeParameter(type, "charset") : std::string();
    std::string bytes;
    ReadFileBytes(folder + name, &bytes);
    // The choice of charset takes the declared one and the first three bytes of the file, which is
    // the length of a UTF-8 byte order mark.
    ConvertTextPart(folder + name, ChooseCharset(charset, std::string_view(bytes).substr(0, 3)));
    // Measured after the conversion, since going to UTF-16LE changes the length.
    part->file_size = static_cast<int32_t>(FileSize(folder + name));
  }
  content->parts.push_back(std::move(part));
  return true;
}

// Returns the number of parts, or -1. `folder` must already end with a backslash.
int Extract(MessageContent* content, std::u16string_view body_file, const std::u16string& folder) {
  const Library library;
  const auto open = library.Ordinal<Mm1OpenFn>(kMm1Open);
  const auto write_presentation = library.Ordinal<Mm1WritePresentationFn>(kMm1WritePresentation);
  const auto count = library.Ordinal<Mm1PartCountFn>(kMm1PartCount);
  const auto extract = library.Ordinal<Mm1ExtractPartFn>(kMm1ExtractPart);
  const auto close = library.Ordinal<Mm1CloseFn>(kMm1Close);
  if (!open || !write_presentation || !count || !extract || !close) return -1;
  const std::u16string body(body_file);
  Mm1Handle handle = open(body.c_str());
  if (handle == nullptr) return -1;
  // A missing presentation is no error; it only means that the default slides are used.
  const bool has_presentation = write_presentation(handle, folder.c_str(), kPresentationName, 0) != 0;
  // The old content is given up only once the body is open, so a failure before this point leaves
  // it as it was. A failure in the loop below leaves the parts added so far.
  FreeContent(*content);
  const int parts = count(handle);
  for (int i = 0; i < parts; ++i) {
    Mm1PartRecord record{};
    record.directory = folder.c_str();
    if (extract(handle, i, &record) == 0 || !AddExtractedPart(content, folder, record)) {
      close(handle);
      return -1;
    }
  }
  close(handle);
  bool presented = false;
  if (has_presentation) {
    presented = LoadSmil(folder + kPresentationName, &content->layout, &content->slides, content->parts,
                         folder.c_str()) == 1;
    // LoadSmil can fail after it has added slides and raised reference counts. Both are undone so
    // that the default slides start from nothing and no part is counted twice.
    if (!presented) {
      content->slides.clear();
      for (auto& part : content->parts) part->reference_count = 0;
    }
  }
  // Default slides also fail when there are no parts, which leaves an empty layout and no slides.
  if (!presented && BuildDefaultSlides(folder, &content->layout, &content->slides, content->parts) == 0) {
    content->layout = SlideLayout{};
    content->slides.clear();
    for (auto& part : content->parts) part->reference_count = 0;
  }
  // Attachments are the parts that no slide refers to, so this must follow the slide building.
  // With three parts of which two are shown, the count is 1.
  content->attachment_count = 0;
  for (const auto& part : content->parts) {
    if (part->reference_count == 0) ++content->attachment_count;
  }
  content->part_directory = folder;
  return static_cast<int>(content->parts.size());
}

}  // namespace

int ExtractMessage(MessageContent* content, std::u16string_view body_file, std::u16string_view part_directory,
                   bool storage_check) {
  int result = -1;
  if (content != nullptr && !body_file.empty() && !part_directory.empty()) {
    result = Extract(content, body_file, Folder(part_directory));
  }
  // The notice depends only on the flag; it is given after a failed extraction or bad arguments
  // too.
  if (storage_check) StorageNotice(0);
  return result;
}

// Returns 1 on success and 0 on failure. Text part files are rewritten as UTF-8 while the body is
// built and are put back before the function returns.
int SaveMessage(const MessageContent& content, std::u16string_view part_directory, std::u16string_view body_file) {
  const Library library;
  const auto create = library.Ordinal<Mm1CreateFn>(kMm1Create);
  const auto add_part = library.Ordinal<Mm1AddPartFn>(kMm1AddPart);
  const auto add_presentation = library.Ordinal<Mm1AddPresentationFn>(kMm1AddPresentation);
  const auto write = library.Ordinal<Mm1WriteFn>(kMm1Write);
  const auto close = library.Ordinal<Mm1CloseFn>(kMm1Close);
  if (!create || !add_part || !add_presentation || !write || !close || body_file.empty()) return 0;
  const std::u16string folder = Folder(part_directory);
  Mm1Handle handle = create();
  if (handle == nullptr) return 0;
  std::vector<std::pair<std::u16string, std::u16string>> copies;  // temporary UTF-16 file, part file
  int result = 1;
  const std::u16string temp_folder = folder + u"texttempfile\\";
  for (const auto& part : content.parts) {
    const std::u16string path = folder + part->file_name;
    std::string type = MimeTypeOfCode(part->media_code);
    if (IsConvertedText(part->media_code)) {
      CreatePath(temp_folder);
      std::u16string temp;
      // The empty name forces the first pass; after that the number grows until the name is free,
      // so "temp_1.txt" follows an existing "temp_0.txt".
      for (int n = 0; temp.empty() || FileExists(temp); ++n) temp = temp_folder + u"temp_" + Number(n) + ExtensionOf(part->file_name);
      std::u16string text;
      int state = kDecodeUtf16Le;
      if (CopyOver(path, temp, false) == 1) {
        // Recorded before the part file is overwritten, so the UTF-16 text is restored even if a
        // later step fails. If the copy itself fails, the part file is left alone.
        copies.emplace_back(temp, path);
        if (ReadTextFile(&text, temp, &state) == 1) {
          const std::string bom = NumberSetting(kEnableInsertUtf8Bom) != 0 ? "\xEF\xBB\xBF" : "";
          WriteFileBytes(path, bom + Utf16ToUtf8(text));
        }
      }
      // Replaces the table's answer, which for code 0x30001 would be the first row,
      // "text/plain;charset=iso-10646-ucs-2", and would not describe UTF-8 bytes.
      type = "text/plain;charset=utf_8";
    } else if (type.empty()) {
      type = "application/octet-stream";
    }
    // The record only borrows pointers from `type`, `folder` and the part, all of which outlive
    // the call. A part without a content location is given its file name, which is what the SMIL
    // "src" attributes hold, so a reader can match the two.
    const Mm1PartRecord record{type.c_str(), folder.c_str(), part->file_name.c_str(),
                               part->content_id.empty() ? nullptr : part->content_id.c_str(),
                               part->content_location.empty() ? part->file_name.c_str() : part->content_location.c_str(),
                               0};
    if (add_part(handle, &record) == 0) {
      result = 0;
      break;
    }
  }
  if (result == 1 && WriteSmil(folder + kPresentationName, content.layout, content.slides) == 0) result = 0;
  if (result == 1) {
    // all_of is true for an empty list, hence the separate test: a message without parts still
    // gets its presentation, one made up solely of items does not.
    const bool only_items = !content.parts.empty() &&
                            std::all_of(content.parts.begin(), content.parts.end(), [](const auto& part) {
                              return MediaClass(part->media_code) == kMediaClassItem;
                            });
    if (!only_items && add_presentation(handle, folder.c_str(), kPresentationName) == 0) result = 0;
    if (result == 1) result = write(handle, std::u16string(body_file).c_str()) != 0 ? 1 : 0;
  }
  close(handle);
  // Runs after success and failure alike, and after the handle is closed, so the library has
  // finished with the UTF-8 files.
  for (const auto& [temp, path] : copies) CopyOver(temp, path, false);
  return result;
}

// `out` is cleared first, so it is empty whenever an early return gives 0. That covers a null
// string, a missing library function and a string of no bytes.
int DecodeTransportString(const Mm1EncodedString* string, std::u16string* out) {
  out->clear();
  const Library library;
  const auto charset = library.Ordinal<Mm1StringCharsetFn>(kMm1StringCharset);
  const auto bytes = library.Ordinal<Mm1StringBytesFn>(kMm1StringBytes);
  const auto length = library.Ordinal<Mm1StringLengthFn>(kMm1StringLength);
  if (string == nullptr || !charset || !bytes || !length) return 0;
  const char* data = bytes(string);
  const int size = length(string);
  if (data == nullptr || size <= 0) return 0;
  // The explicit size lets the data contain zero bytes, as UTF-16 text does.
  return DecodeTransportString(charset(string), std::string_view(data, static_cast<size_t>(size)), out);
}

// The version goes into the zeroed block before the library fills in the rest. If the function
// cannot be found, the result is 0 and the block holds nothing but the version.
int TransportConfig::LoadDefaults() {
  block_.fill(0);
  const uint32_t version = 1000;
  std::memcpy(block_.data() + kMm1ConfigVersionOffset, &version, sizeof version);
  const Library library;
  const auto fill = library.Named<Mm1ConfigDefaultFn>(kMm1ConfigDefaultName);
  return fill != nullptr && fill(block_.data()) != 0 ? 1 : 0;
}

// An offset whose four bytes would not fit in the block reads as 0. Copying the bytes permits
// offsets that are not aligned.
uint32_t TransportConfig::Word(size_t offset) const {
  uint32_t value = 0;
  if (offset + sizeof value <= block_.size()) std::memcpy(&value, block_.data() + offset, sizeof value);
  return value;
}

}  // namespace messaging::voicemail
