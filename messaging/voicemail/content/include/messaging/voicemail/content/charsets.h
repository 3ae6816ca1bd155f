// Text charsets of message parts: the decoders (bytes to UTF-16 by a decoder state), the charset
// choice of a text part, the conversion of a part file to UTF-16LE with CR LF line ends, and the
// UTF-8 encoder used when a message is saved. The decoders are pure; the file functions take CE
// paths.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace messaging::voicemail {

// Decoder states.
enum TextDecoder : int {
  kDecodeUtf8 = 0,
  kDecodeFails = 1,
  kDecodeUtf16Be = 2,
  kDecodeUtf16Le = 3,
  kDecodeLatin1 = 4,
  kDecodeCp1250 = 5,
  kDecodeSystemStrict = 6,  // the system code page; 1 only when every byte gives one character
  kDecodeGb2312 = 7,
  kDecodeGbk = 8,
  kDecodeDetect = 10,  // any other value: detected from the byte-order mark
};

// Charset numbers of text parts.
enum TextCharset : int {
  kCharsetUcs2 = 1,     // UCS-2 / UTF-16 with a byte-order mark
  kCharsetNoMark = 2,   // unknown charset, no byte-order mark: the system code page
  kCharsetUtf8 = 3,
  kCharsetLatin1 = 4,
  kCharsetLatin2 = 5,
  kCharsetGb2312 = 6,
  kCharsetGbk = 7,
};

// UTF-8 to UTF-16: sequences of one to four bytes; overlong forms, surrogates, values above
// U+10FFFF, five- and six-byte forms and stray continuation bytes are dropped (each byte that
// starts no valid sequence is skipped); values above U+FFFF become surrogate pairs.
std::u16string DecodeUtf8(std::string_view bytes);
// Decodes `bytes` by `*state` into `out`. States outside 0 to 8 detect from the first bytes
// (FF FE little-endian, FE FF big-endian, EF BB BF UTF-8, each mark skipped, else state 6) and
// store the state found. 1 on success.
int DecodeText(std::string_view bytes, int* state, std::u16string* out);
// Reads the file whole and decodes it; 0 when it cannot be read.
int ReadTextFile(std::u16string* out, std::u16string_view path, int* state);
// The charset number of a text part from its "charset" parameter, or from the file's first bytes
// when the parameter names no charset known here.
int ChooseCharset(std::string_view charset, std::string_view first_bytes);
// Rewrites the part file as FF FE and the UTF-16LE text with CR LF line ends (a UCS-2 file that
// already starts with FF FE is left as it is). 1 when the file holds UTF-16LE text.
int ConvertTextPart(std::u16string_view path, int charset);
// UTF-16 to UTF-8 into `buffer` (terminated); surrogate pairs give four bytes, a lone surrogate
// EF BF BD. Bytes written (without the terminator), -1 for an empty string or a buffer smaller
// than three bytes per character plus the terminator.
int Utf16ToUtf8(std::u16string_view text, char* buffer, int buffer_size);
std::string Utf16ToUtf8(std::u16string_view text);
// A header string of the transport library by its IANA charset number: 106 UTF-8, 3 US-ASCII (the
// system code page), 1000 UCS-2 (bytes copied as UTF-16LE); others leave `out` empty. 0 for an
// empty string.
int DecodeTransportString(int charset, std::string_view bytes, std::u16string* out);
// The SMIL reader's bounded decoder: one- to three-byte sequences into `destination` (a
// terminator follows). Characters written; 0 when `capacity` (counting the terminator) is reached
// before the end of the source; -1 at a lead byte of four or more bytes, a stray continuation
// byte, an overlong form, or a sequence cut short by the end of the source.
int BoundedUtf8Decode(const char* source, char16_t* destination, int capacity);

// Whole-file helpers on CE paths; false when the path maps nowhere or the file cannot be had.
bool ReadFileBytes(std::u16string_view path, std::string* bytes);
bool WriteFileBytes(std::u16string_view path, std::string_view bytes);

}  // namespace messaging::voicemail
