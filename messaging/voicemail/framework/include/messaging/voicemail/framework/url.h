// URL cracking through the internet library (VKD_Global::LoadWinINet), as link detection uses it.
#pragma once

#include "platform/kernel/types.h"

struct URL_COMPONENTSW;

namespace messaging::voicemail {

// Canonicalises `url` with the flags' bits 0x3E000000 (asking once more with the size the library
// wants when 2084 characters are too few), then cracks it with the bits 0xC0000000 into
// `components`. 1 with the scheme number and port on success; 0 with the scheme -1 otherwise, and
// 0 at once without the library and both its functions, a record or a URL.
int CrackUrl(const char16_t* url, URL_COMPONENTSW* components, int* scheme, WORD* port, DWORD flags);

}  // namespace messaging::voicemail
