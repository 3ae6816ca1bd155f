// Code-page conversion: MultiByteToWideChar and WideCharToMultiByte for the code pages the
// system uses: CP_UTF8 (65001), Western European 1252, Central European 1250, Simplified Chinese
// 936 (GBK), and CP_ACP / CP_OEMCP / CP_THREAD_ACP, which are 1252 on this device (its default
// code page), over iconv.
//
// As the platform: a length of -1 means a NUL-terminated input, whose NUL is converted and
// counted; an output size of 0 asks for the size needed; a short output fails with
// ERROR_INSUFFICIENT_BUFFER; a code page not listed fails with ERROR_INVALID_PARAMETER, as do a
// null input or a zero input length; flags that the code page does not take fail with
// ERROR_INVALID_FLAGS (UTF-8 takes MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS only, and no
// default character). Invalid input:
//   UTF-8 in: each byte that starts no valid sequence (bad lead, missing continuation, overlong
//     form, a surrogate, above U+10FFFF, cut short at the end) becomes U+FFFD, or with
//     MB_ERR_INVALID_CHARS the call fails with ERROR_NO_UNICODE_TRANSLATION;
//   UTF-16 in: a lone surrogate becomes U+FFFD (EF BF BD), or with WC_ERR_INVALID_CHARS the call
//     fails with ERROR_NO_UNICODE_TRANSLATION;
//   1252 in: every byte converts; the five bytes 1252 leaves unassigned (81 8D 8F 90 9D) become
//     the control characters of the same value, as the platform's table has them;
//   1252 out: a character 1252 lacks becomes the default character ('?' or `default_char`) and
//     sets *used_default; 1250 the same way (its five unassigned bytes read as control characters);
//   936 in: a byte that starts no GBK character (a lone lead byte, a bad trail) becomes U+FFFD, or
//     with MB_ERR_INVALID_CHARS the call fails with ERROR_NO_UNICODE_TRANSLATION;
//   936 out: a character GBK lacks, or a lone surrogate, becomes the default character.
#pragma once

#include "platform/kernel/types.h"

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u

#define MB_PRECOMPOSED 0x00000001u
#define MB_COMPOSITE 0x00000002u
#define MB_USEGLYPHCHARS 0x00000004u
#define MB_ERR_INVALID_CHARS 0x00000008u

#define WC_COMPOSITECHECK 0x00000200u
#define WC_DISCARDNS 0x00000010u
#define WC_SEPCHARS 0x00000020u
#define WC_DEFAULTCHAR 0x00000040u
#define WC_ERR_INVALID_CHARS 0x00000080u
#define WC_NO_BEST_FIT_CHARS 0x00000400u

#ifndef ERROR_NO_UNICODE_TRANSLATION
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#endif

// Returns the characters written (or needed), 0 on failure with the last error set.
int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wide_chars);
// Returns the bytes written (or needed), 0 on failure with the last error set.
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars, LPSTR text, int bytes,
                        LPCSTR default_char, BOOL* used_default);
// The device's default (ANSI) code page: 1252.
UINT GetACP();
UINT GetOEMCP();
