// The multimedia-message container library "mm1lib.dll": its ordinals, the part record it
// exchanges and its configuration block. A message body file is a MIME multipart/related
// document (RFC 2387) whose start part is the SMIL presentation; header texts may be RFC 2047
// encoded words. Callers load the library by name and its functions by ordinal.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace platform::mms {

inline constexpr char16_t kMm1LibraryName[] = u"mm1lib.dll";

// Ordinals.
inline constexpr WORD kMm1Create = 12;            // () -> handle for writing, null on failure
inline constexpr WORD kMm1AddPresentation = 13;   // (handle, directory, file name) -> non-zero
inline constexpr WORD kMm1AddPart = 14;           // (handle, const Mm1PartRecord*) -> non-zero
inline constexpr WORD kMm1Write = 15;             // (handle, body file) -> non-zero
inline constexpr WORD kMm1Open = 16;              // (body file) -> handle for reading, null on failure
inline constexpr WORD kMm1WritePresentation = 18; // (handle, directory, file name, 0) -> non-zero
inline constexpr WORD kMm1PartCount = 19;         // (handle) -> parts other than the presentation
inline constexpr WORD kMm1ExtractPart = 20;       // (handle, index, Mm1PartRecord*) -> non-zero
inline constexpr WORD kMm1Close = 22;             // (handle)
inline constexpr WORD kMm1TypeParameter = 23;     // (type, out, out bytes, name or null) -> length or -1
inline constexpr WORD kMm1StringCharset = 37;     // (const Mm1EncodedString*) -> IANA charset number
inline constexpr WORD kMm1StringBytes = 38;       // (const Mm1EncodedString*) -> bytes
inline constexpr WORD kMm1StringLength = 39;      // (const Mm1EncodedString*) -> length in bytes
inline constexpr char kMm1ConfigDefaultName[] = "mm1_config_get_default";
inline constexpr char kMm1HeaderStringName[] = "mm1_header_string";

// A part as the library and its caller exchange it. For extraction the caller sets `directory`
// and the library fills the rest, with texts that stay valid until the handle is closed; the file
// is written as `directory` + `file_name`, a plain file name. For adding, the caller sets every
// field but `content_id` (may be null).
struct Mm1PartRecord {
  const char* mime_type;
  const char16_t* directory;
  const char16_t* file_name;
  const char16_t* content_id;
  const char16_t* content_location;
  int32_t flags;
};

// A header text as it was encoded: the IANA charset number (106 UTF-8, 3 US-ASCII, 4 ISO-8859-1,
// 1000 UCS-2) and the bytes.
struct Mm1EncodedString {
  int32_t charset;
  const char* bytes;
  int32_t length;
};

// The configuration block and the three words the viewer reads.
inline constexpr size_t kMm1ConfigBytes = 1080;
inline constexpr size_t kMm1SendLimitOffset = 396;
inline constexpr size_t kMm1ReceiveLimitOffset = 400;
inline constexpr size_t kMm1LimitTypeOffset = 1072;
inline constexpr size_t kMm1ConfigVersionOffset = 1076;  // the caller sets 1000 before asking

using Mm1Handle = void*;
using Mm1CreateFn = Mm1Handle (*)();
using Mm1AddPresentationFn = int (*)(Mm1Handle, const char16_t* directory, const char16_t* name);
using Mm1AddPartFn = int (*)(Mm1Handle, const Mm1PartRecord* part);
using Mm1WriteFn = int (*)(Mm1Handle, const char16_t* body_file);
using Mm1OpenFn = Mm1Handle (*)(const char16_t* body_file);
using Mm1WritePresentationFn = int (*)(Mm1Handle, const char16_t* directory, const char16_t* name, int flags);
using Mm1PartCountFn = int (*)(Mm1Handle);
using Mm1ExtractPartFn = int (*)(Mm1Handle, int index, Mm1PartRecord* part);
using Mm1CloseFn = void (*)(Mm1Handle);
using Mm1TypeParameterFn = int (*)(const char* type, char* out, int out_bytes, const char* name);
using Mm1StringCharsetFn = int (*)(const Mm1EncodedString*);
using Mm1StringBytesFn = const char* (*)(const Mm1EncodedString*);
using Mm1StringLengthFn = int (*)(const Mm1EncodedString*);
using Mm1ConfigDefaultFn = int (*)(void* block);
// A top-level header of an open message as encoded (the first RFC 2047 word's charset and its
// decoded bytes; plain text as US-ASCII), or null; valid until the handle is closed.
using Mm1HeaderStringFn = const Mm1EncodedString* (*)(Mm1Handle, const char* header);

}  // namespace platform::mms
