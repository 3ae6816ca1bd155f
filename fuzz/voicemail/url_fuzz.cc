// The internet library's URL canonicalisation and cracking on any text: the bytes as UTF-16 code
// units, canonicalised into a buffer of the viewer's size, then cracked into copies.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/net/wininet.h"

// Runs each input through four flag sets, and every pass starts again from the same unmodified
// text. A pass canonicalises, growing its buffer once if asked, then cracks the canonical text
// into fixed arrays and the raw text into pointers. Traps mark broken promises about lengths and
// pointers; other memory errors are left to the sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The extra unit stays zero as the terminator, and an odd last byte is dropped: 5 bytes give 3
  // units, 2 of them filled.
  std::vector<char16_t> url(size / 2 + 1, u'\0');
  std::memcpy(url.data(), data, size / 2 * 2);
  // Inner zeros would end the string early and hide the rest of the input from the parser. The
  // bound spares the terminator.
  for (size_t i = 0; i + 1 < url.size(); ++i) {
    if (url[i] == 0) url[i] = u'?';
  }
  for (DWORD flags : {DWORD{0}, ICU_DECODE | ICU_NO_META, ICU_NO_ENCODE | ICU_BROWSER_MODE, ICU_ENCODE_SPACES_ONLY}) {
    std::vector<char16_t> canonical(2084, u'\0');
    DWORD length = static_cast<DWORD>(canonical.size());
    if (!InternetCanonicalizeUrlW(url.data(), canonical.data(), &length, flags)) {
      // Only a reported length above the buffer's size means "too small"; other failures end this
      // pass. The cap of 1048576 units bounds the allocation.
      if (length <= canonical.size() || length > (1u << 20)) continue;
      canonical.assign(length, u'\0');
      if (!InternetCanonicalizeUrlW(url.data(), canonical.data(), &length, flags)) __builtin_trap();
    }
    char16_t host[64], path[64], user[16], password[16], scheme[16], extra[64];
    URL_COMPONENTSW parts{};
    parts.dwStructSize = sizeof(parts);
    parts.lpszScheme = scheme;
    parts.dwSchemeLength = 16;
    parts.lpszHostName = host;
    parts.dwHostNameLength = 64;
    parts.lpszUserName = user;
    parts.dwUserNameLength = 16;
    parts.lpszPassword = password;
    parts.dwPasswordLength = 16;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = 64;
    parts.lpszExtraInfo = extra;
    parts.dwExtraInfoLength = 64;
    InternetCrackUrlW(canonical.data(), 0, ICU_ESCAPE, &parts);
    URL_COMPONENTSW pointers{};
    pointers.dwStructSize = sizeof(pointers);
    // A null pointer with a nonzero length asks for a pointer into the URL instead of a copy.
    pointers.dwHostNameLength = pointers.dwUrlPathLength = pointers.dwExtraInfoLength = 1;
    if (InternetCrackUrlW(url.data(), 0, 0, &pointers) && pointers.lpszHostName != nullptr &&
        (pointers.lpszHostName < url.data() || pointers.lpszHostName + pointers.dwHostNameLength > url.data() + url.size())) {
      __builtin_trap();
    }
  }
  return 0;
}
