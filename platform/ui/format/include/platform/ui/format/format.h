// The binary layouts of a module's resources, as bytes alone (no I/O): the resource container a
// module carries, string-table blocks, menu templates, accelerator tables, dialog templates
// (DIALOG and DIALOGEX), icon groups, version information, and device-independent bitmaps (a
// BITMAP resource, or a .bmp file with its file header).
//
// Every reader takes bytes from outside (a module loaded as data, a .bmp file on the device) and
// checks each size and offset against the bytes it was given: a block that is cut or lies about
// its sizes is refused with a message saying what is wrong, never read past its end. Readers
// never throw.
//
// All multi-byte fields are little-endian. Text is UTF-16.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::ui::format {

// Resource types by number.
inline constexpr std::uint16_t kRtCursor = 1;
inline constexpr std::uint16_t kRtBitmap = 2;
inline constexpr std::uint16_t kRtIcon = 3;
inline constexpr std::uint16_t kRtMenu = 4;
inline constexpr std::uint16_t kRtDialog = 5;
inline constexpr std::uint16_t kRtString = 6;
inline constexpr std::uint16_t kRtAccelerator = 9;
inline constexpr std::uint16_t kRtRcdata = 10;
inline constexpr std::uint16_t kRtGroupIcon = 14;
inline constexpr std::uint16_t kRtVersion = 16;
// Wave sounds have a named type.
inline constexpr std::u16string_view kRtWave = u"WAVE";

// A resource type or name: a number (1..65535) or a string. Strings are kept in upper case, as
// names compare without regard to case.
struct ResId {
  std::uint16_t id = 0;
  std::u16string name;

  bool IsNumber() const { return name.empty(); }
  static ResId Number(std::uint16_t n) { return ResId{n, {}}; }
  static ResId Name(std::u16string_view text);
  bool operator==(const ResId& other) const = default;
};

// ---- the resource container ------------------------------------------------------------------
// Layout: a 16-byte header ("PRS1", entry count, offset of the name area, total size), then one
// 20-byte entry per resource (type, name, language, data offset, data size), the name area, and
// the data of each resource at a 4-byte boundary. A type or name field below 0x10000 is a
// number; otherwise its low 31 bits give the offset of a counted UTF-16 string in the name area.
inline constexpr std::size_t kContainerHeaderSize = 16;
inline constexpr std::size_t kContainerEntrySize = 20;

struct Resource {
  ResId type;
  ResId name;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

std::vector<std::uint8_t> WriteContainer(const std::vector<Resource>& resources);

struct ResourceView {
  ResId type;
  ResId name;
  std::uint16_t language = 0;
  // Points into the bytes given to ReadContainer; 4-byte aligned relative to their start.
  std::span<const std::uint8_t> data;
};

// Fails (false, *error set) on a wrong magic, a header or entry that does not fit, a total size
// beyond the bytes, a name or data block outside them, or a data offset off its 4-byte boundary.
[[nodiscard]] bool ReadContainer(std::span<const std::uint8_t> bytes, std::vector<ResourceView>* out,
                                 std::string* error);

// The section of an ELF file (64-bit little-endian) named `name`, e.g. "phone_rsrc" where rescomp
// puts a module's containers; refuses files whose headers or section table do not fit.
[[nodiscard]] bool FindElfSection(std::span<const std::uint8_t> file, std::string_view name,
                                  std::span<const std::uint8_t>* section, std::string* error);
// The containers of a resource section, one after another at 8-byte boundaries (a module whose
// objects each carry one); their resources in order.
[[nodiscard]] bool ReadResourceSection(std::span<const std::uint8_t> section,
                                       std::vector<ResourceView>* out, std::string* error);

// ---- string tables ---------------------------------------------------------------------------
// Strings are kept in blocks of 16: block (id / 16) + 1 holds ids 16k..16k+15, each as a 16-bit
// length and that many UTF-16 units (no terminator); an empty string is a zero length.
inline std::uint16_t StringBlockOf(unsigned id) { return static_cast<std::uint16_t>(id / 16 + 1); }
std::vector<std::uint8_t> WriteStringBlock(const std::array<std::u16string, 16>& strings);
// Offset (in bytes) and length (in UTF-16 units) of string `index` (0..15) of a block.
struct StringSlot {
  std::size_t offset = 0;
  std::size_t length = 0;
};
[[nodiscard]] bool FindInStringBlock(std::span<const std::uint8_t> block, unsigned index,
                                     StringSlot* slot, std::string* error);

// ---- menu templates --------------------------------------------------------------------------
inline constexpr std::uint16_t kMfGrayed = 0x0001;
inline constexpr std::uint16_t kMfDisabled = 0x0002;
inline constexpr std::uint16_t kMfChecked = 0x0008;
inline constexpr std::uint16_t kMfPopup = 0x0010;
inline constexpr std::uint16_t kMfMenuBarBreak = 0x0020;
inline constexpr std::uint16_t kMfMenuBreak = 0x0040;
inline constexpr std::uint16_t kMfEnd = 0x0080;
inline constexpr std::uint16_t kMfSeparator = 0x0800;

// Layout: a 4-byte header (version 0, header size 0), then items: a popup is its flags (with
// MF_POPUP), its text and its children, the last of which has MF_END; a command is its flags, its
// 16-bit id and its text. A separator is a command with flags 0, id 0 and an empty text.
struct MenuItem {
  std::uint16_t flags = 0;  // without MF_END
  std::uint16_t id = 0;
  std::u16string text;
  std::vector<MenuItem> children;  // popups only
};
std::vector<std::uint8_t> WriteMenuTemplate(const std::vector<MenuItem>& items);
// Refuses popups nested deeper than kMaxMenuDepth, a list without MF_END and text without a
// terminator.
inline constexpr int kMaxMenuDepth = 16;
[[nodiscard]] bool ReadMenuTemplate(std::span<const std::uint8_t> bytes, std::vector<MenuItem>* out,
                                    std::string* error);

// ---- accelerator tables ----------------------------------------------------------------------
inline constexpr std::uint8_t kFVirtKey = 0x01;
inline constexpr std::uint8_t kFNoInvert = 0x02;
inline constexpr std::uint8_t kFShift = 0x04;
inline constexpr std::uint8_t kFControl = 0x08;
inline constexpr std::uint8_t kFAlt = 0x10;
inline constexpr std::uint16_t kAccelLast = 0x80;

// Layout: 8 bytes an entry (flags, key, command, padding); the last entry's flags carry 0x80.
struct Accelerator {
  std::uint8_t flags = 0;  // FVIRTKEY, FSHIFT ...
  std::uint16_t key = 0;
  std::uint16_t command = 0;
  bool operator==(const Accelerator& other) const = default;
};
std::vector<std::uint8_t> WriteAccelerators(const std::vector<Accelerator>& table);
[[nodiscard]] bool ReadAccelerators(std::span<const std::uint8_t> bytes,
                                    std::vector<Accelerator>* out, std::string* error);

// ---- dialog templates ------------------------------------------------------------------------
inline constexpr std::uint32_t kDsSetFont = 0x40;
inline constexpr std::uint32_t kDsShellFont = 0x48;  // DS_SETFONT | DS_FIXEDSYS

// Predefined control classes by number in a template.
inline constexpr std::uint16_t kClassButton = 0x80;
inline constexpr std::uint16_t kClassEdit = 0x81;
inline constexpr std::uint16_t kClassStatic = 0x82;
inline constexpr std::uint16_t kClassListBox = 0x83;
inline constexpr std::uint16_t kClassScrollBar = 0x84;
inline constexpr std::uint16_t kClassComboBox = 0x85;
// The class name a predefined class number stands for ("BUTTON" ...), empty for others.
std::u16string_view PredefinedClassName(std::uint16_t atom);

struct DialogItem {
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint32_t id = 0;  // 16 bits in a DIALOG template
  ResId windowClass;     // a number: a predefined class
  ResId title;           // a number: a resource (an icon or bitmap of a static)
  std::vector<std::uint8_t> extra;
};

// A DIALOG (extended = false) or DIALOGEX template. The font fields are present when the style
// has DS_SETFONT; weight, italic and charset only in the extended form.
struct DialogTemplate {
  bool extended = false;
  std::uint32_t helpId = 0;
  std::uint32_t exStyle = 0;
  std::uint32_t style = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  ResId menu;         // number 0 and no name: none
  ResId windowClass;  // number 0 and no name: the dialog class
  std::u16string title;
  std::uint16_t pointSize = 0;
  std::uint16_t weight = 0;
  std::uint8_t italic = 0;
  std::uint8_t charset = 0;
  std::u16string face;
  std::vector<DialogItem> items;
};
std::vector<std::uint8_t> WriteDialogTemplate(const DialogTemplate& dialog);
[[nodiscard]] bool ReadDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate* out,
                                      std::string* error);

// ---- icon groups -----------------------------------------------------------------------------
// Layout: reserved 0, type 1, count, then 14 bytes per image (width, height, colours, reserved,
// planes, bit count, byte size, the RT_ICON id that holds it).
struct IconGroupEntry {
  std::uint8_t width = 0;  // 0 means 256
  std::uint8_t height = 0;
  std::uint8_t colors = 0;
  std::uint16_t planes = 0;
  std::uint16_t bitCount = 0;
  std::uint32_t bytes = 0;
  std::uint16_t id = 0;
};
std::vector<std::uint8_t> WriteIconGroup(const std::vector<IconGroupEntry>& entries);
[[nodiscard]] bool ReadIconGroup(std::span<const std::uint8_t> bytes,
                                 std::vector<IconGroupEntry>* out, std::string* error);

// An .ico file: the same directory with 16-byte entries that give each image's file offset.
struct IconFileImage {
  IconGroupEntry entry;  // id unset
  std::span<const std::uint8_t> data;
};
[[nodiscard]] bool ReadIconFile(std::span<const std::uint8_t> bytes,
                                std::vector<IconFileImage>* out, std::string* error);

// ---- version information ---------------------------------------------------------------------
struct VersionInfo {
  std::uint32_t fileVersionMs = 0, fileVersionLs = 0;
  std::uint32_t productVersionMs = 0, productVersionLs = 0;
  std::uint32_t fileFlagsMask = 0, fileFlags = 0, fileOs = 0, fileType = 0, fileSubtype = 0;
  struct StringValue {
    std::u16string table;  // "040904B0"
    std::u16string key;
    std::u16string value;
  };
  std::vector<StringValue> strings;
  std::vector<std::uint32_t> translations;  // language in the low word, code page in the high
};
std::vector<std::uint8_t> WriteVersionInfo(const VersionInfo& info);
[[nodiscard]] bool ReadVersionInfo(std::span<const std::uint8_t> bytes, VersionInfo* out,
                                   std::string* error);

// ---- device-independent bitmaps --------------------------------------------------------------
// A decoded bitmap: pixels top row first, 0x00RRGGBB each, whatever the stored row order, depth
// (1, 4, 8 bits with a colour table; 16 as 5-5-5 or by bit fields; 24; 32) and compression
// (none or bit fields; run-length forms are refused).
struct Dib {
  int width = 0;
  int height = 0;
  int bitCount = 0;
  bool topDown = false;  // as stored
  std::vector<std::uint32_t> pixels;
};
// Largest side accepted, so that a header cannot ask for gigabytes.
inline constexpr int kMaxDibSide = 8192;
// A BITMAP resource: BITMAPINFOHEADER (or a larger header), colour table or masks, bits.
[[nodiscard]] bool ReadDib(std::span<const std::uint8_t> bytes, Dib* out, std::string* error);
// A .bmp file: the 14-byte file header ("BM", size, bits offset) in front of the above.
[[nodiscard]] bool ReadBmpFile(std::span<const std::uint8_t> bytes, Dib* out, std::string* error);
// A .bmp file's bytes without its file header (what a BITMAP resource holds); checks the header.
[[nodiscard]] bool BmpFileToResource(std::span<const std::uint8_t> file,
                                     std::vector<std::uint8_t>* out, std::string* error);
// A 24-bit bottom-up .bmp file of the pixels (0x00RRGGBB, top row first).
std::vector<std::uint8_t> WriteBmpFile(int width, int height, std::span<const std::uint32_t> pixels);

}  // namespace platform::ui::format
