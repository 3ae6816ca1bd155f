/*
 * Starts a new slide with the duration from the settings, and empties a message's content, slides
 * before parts.
 */
#include "messaging/voicemail/content/content.h"

#include "messaging/voicemail/framework/settings.h"

namespace messaging::voicemail {

Slide::Slide() : duration_ms(static_cast<int32_t>(NumberSetting(kSlideDuration))) {}

void FreeContent(MessageContent& content) {
  content.slides.clear();
  content.parts.clear();
  content.attachment_count = 0;
}

}  // namespace messaging::voicemail
