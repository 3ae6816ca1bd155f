// Reply and forward: the five records a composer gets (address, subject, account, class, body),
// made from a listed message, and their hand-over: to the composer program "Quilmc.exe" of the
// Windows folder through the file "ReComposer.tmp" of the contents folder, or, without that
// program, to the message store's compose call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/voicemail/store/message.h"

namespace messaging::voicemail {

struct ComposeRecords {
  std::u16string address, subject, account, message_class, body;
};

// Reply kinds.
inline constexpr int kReplySms = 0;
inline constexpr int kReplyMms = 1;
inline constexpr int kReplyVoicemail = 2;

// The reply of `kind` to `message`; `body_space` gives an SMS reply a single space as its body
// (the store's flags ask for it).
ComposeRecords ReplyRecords(StoreMessage& message, int kind, bool body_space);
// The forward of the message whose body file is `body_file`; false for a class that cannot be
// forwarded (neither SMS, MMS nor voicemail).
bool ForwardRecords(StoreMessage& message, const std::u16string& body_file, ComposeRecords* out);

// Each record as a 32-bit little-endian count of UTF-16 units and the units, in order.
std::vector<uint8_t> HandOverBytes(const ComposeRecords& records);

// Sets the global SMS- or MMS-compose flag, then starts `composer` (a CE path) with the quoted
// hand-over path after writing the hand-over file, or, when the composer is missing, makes the
// store's compose call. False when the hand-over cannot be written or nothing could be started.
bool Compose(const ComposeRecords& records, const std::u16string& composer);
// "\Windows\Quilmc.exe" (the shell's Windows folder).
std::u16string ComposerPath();

}  // namespace messaging::voicemail
