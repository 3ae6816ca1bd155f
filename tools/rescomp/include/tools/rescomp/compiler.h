// The resource compiler: a module's resource script in, the module's resources in their binary
// layouts out (platform/ui/format), ready to be linked into the module.
//
// The script language, statement by statement:
//   #define NAME expr / #undef NAME / #include "file.h" (only its #define lines count) ;
//   #include <...>, #pragma, #if/#ifdef/#ifndef/#else/#endif are ignored (the standard names below
//   are built in; every branch of a conditional is read)
//   LANGUAGE lang, sublang                      for the resources that follow
//   STRINGTABLE BEGIN id[,] "text" ... END
//   name DIALOG x, y, cx, cy   /  name DIALOGEX x, y, cx, cy [, helpid]
//     STYLE expr  EXSTYLE expr  CAPTION "text"  FONT size, "face"[, weight, italic, charset]
//     MENU name  CLASS name
//     BEGIN controls END, each one of
//       CONTROL text, id, class, style, x, y, cx, cy [, exstyle [, helpid]]
//       LTEXT|CTEXT|RTEXT|PUSHBUTTON|DEFPUSHBUTTON|CHECKBOX|AUTOCHECKBOX|RADIOBUTTON|
//       AUTORADIOBUTTON|GROUPBOX  text, id, x, y, cx, cy [, style [, exstyle]]
//       EDITTEXT|LISTBOX|COMBOBOX|SCROLLBAR  id, x, y, cx, cy [, style [, exstyle]]
//       ICON text, id, x, y [, cx, cy [, style [, exstyle]]]
//   name MENU BEGIN  MENUITEM "text", id [, CHECKED|GRAYED|INACTIVE|MENUBREAK|MENUBARBREAK]
//                    MENUITEM SEPARATOR   POPUP "text" [, options] BEGIN ... END  END
//   name ACCELERATORS BEGIN key, id [, VIRTKEY|ASCII|NOINVERT|SHIFT|CONTROL|ALT ...] ... END
//     key: "a", "^A" (control), or a number (a virtual key with VIRTKEY)
//   name BITMAP "file.bmp"   name ICON "file.ico"   name WAVE "file.wav"
//   name RCDATA "file"  /  name RCDATA BEGIN items END: numbers are 16 bits (32 with an L
//     suffix), "text" gives its bytes, L"text" its UTF-16 units, without terminators
//   name VERSIONINFO FILEVERSION a,b,c,d PRODUCTVERSION a,b,c,d FILEFLAGSMASK e FILEFLAGS e
//     FILEOS e FILETYPE e FILESUBTYPE e BEGIN BLOCK "StringFileInfo" BEGIN BLOCK "040904B0" BEGIN
//     VALUE "key", "value" ... END END BLOCK "VarFileInfo" BEGIN VALUE "Translation", l, cp END END
// A name is a number or a defined symbol (a numbered resource), else an identifier or a quoted
// string (a named one). Expressions take numbers, symbols, | + - ~ ( ) and `NOT x` (clears bits).
// BEGIN/END may be written { and }. Comments are // and /* */.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/ui/format/format.h"

namespace tools::rescomp {

struct Result {
  bool ok = false;
  // "file:line: what is wrong" when !ok.
  std::string error;
  std::vector<platform::ui::format::Resource> resources;
  // Every file read (the script, included headers, bitmaps ...), for the build's dependencies.
  std::vector<std::filesystem::path> inputs;
};

// Compiles the script at `path`; relative file names in it are looked up beside the script, then
// in each of `include_dirs`.
Result CompileFile(const std::filesystem::path& path,
                   const std::vector<std::filesystem::path>& include_dirs);
// Compiles script text; `name` is used in messages and `base` for relative file names.
Result CompileText(const std::string& text, const std::string& name,
                   const std::filesystem::path& base,
                   const std::vector<std::filesystem::path>& include_dirs);

// The C++ source that links the container into a module: a byte array placed in the
// `phone_rsrc` section, where the resource loader finds it in the module's file.
std::string EmitSource(const std::vector<std::uint8_t>& container, const std::string& origin);

}  // namespace tools::rescomp
