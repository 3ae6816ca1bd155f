// The SMIL reader: a SMIL part read through XmlDocument into a SmilDocument (head and body as
// records), then mapped onto the slide model, its media references resolved to the message's
// parts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/voicemail/content/slides.h"
#include "messaging/voicemail/content/xml_document.h"

namespace messaging::voicemail {

struct SmilRegion {
  std::string id;
  uint16_t top = 0, left = 0, width = 0, height = 0;  // length codes (ParseLength)
  std::optional<std::string> background_colour;
  uint8_t fit = kFitMeet;
  uint8_t z_index = 0;
};

struct SmilTransition {
  std::optional<std::string> id, type, subtype, fade_colour;
  int32_t duration_ms = 0;
  uint8_t start_progress = 0, end_progress = 0;
  uint8_t reverse = 0;
};

struct SmilTiming {
  int32_t dur = 0, repeat_dur = 0, repeat_count = 0, begin = 0, end = 0, fill = 0, unused = 0;
  bool Zero() const { return dur == 0 && repeat_dur == 0 && repeat_count == 0 && begin == 0 && end == 0 && fill == 0; }
};

struct SmilMedia {
  std::optional<std::string> region, src, alt;
  int32_t dur = 0, repeat_dur = 0, repeat_count = 0, begin = 0, end = 0, fill = 0, clip_begin = 0, clip_end = 0;
  std::optional<std::string> trans_in, trans_out, font_name, font_colour, background_colour;
  int32_t font_size = 0;
};

enum SmilElement : int {
  kSmilEmptyName = 0, kSmilImg = 1, kSmilText = 2, kSmilAudio = 3, kSmilRef = 4,
  kSmilVideo = 5, kSmilAnimation = 6, kSmilTextStream = 7,
};

struct SmilNode {
  static constexpr int kMedia = 1;
  static constexpr int kContainer = 2;
  int kind = kContainer;
  SmilNode* parent = nullptr;
  int tag = 0;  // containers: 0 seq, 1 par; media: the element code
  std::optional<SmilTiming> timing;  // containers, kept when not all zero
  std::vector<std::unique_ptr<SmilNode>> children;
  SmilMedia media;
};

struct SmilMeta {
  std::optional<std::string> name, content;
};

struct SmilDocument {
  std::vector<SmilMeta> meta;
  uint16_t root_width = 0, root_height = 0;
  std::optional<std::string> root_background;
  std::vector<SmilRegion> regions;
  std::vector<SmilTransition> transitions;
  std::vector<std::unique_ptr<SmilNode>> body;
};

// SMIL clock values in ms: "500ms", "1.5s", "2min", "1h", a plain "5" (seconds), and the clock
// forms "hh:mm:ss.f" and "mm:ss.f". Text that is none of these gives 0.
int32_t ParseClockValue(std::string_view text);
// A length code: the number in its low 14 bits, bit 14 set for pixels and clear for "%".
uint16_t ParseLength(std::string_view text);
// A length code against a reference size.
int32_t ResolveLength(uint16_t code, int32_t reference);
// 0x00BBGGRR of "#rrggbb" or one of the sixteen HTML colour names; white otherwise.
uint32_t ParseColour(std::string_view text);
// Fill codes: "" 0, remove 1, freeze 2, hold 3, transition 4, auto 5, default 6, others 0.
int32_t ParseFill(std::string_view text);

// Reads the SMIL document element of `xml` into `smil`; false when it has no body.
bool ReadSmilDocument(XmlDocument& xml, SmilDocument* smil);

// The first part that a SMIL reference names ("cid:" content ids, else content locations), or
// null.
MessagePart* ResolvePartReference(std::string_view reference, const PartList& parts);

// The layout and slides of a SMIL text. 1 on success; 0 when the text does not parse or the
// layout or slide build fails (slides built so far stay for the caller). `directory` is needed
// for slides without a dur, whose duration comes from their media files.
int LoadSmilText(std::string_view text, SlideLayout* layout, SlideList* slides, const PartList& parts,
                 const char16_t* directory);
// The same of a SMIL file.
int LoadSmil(std::u16string_view path, SlideLayout* layout, SlideList* slides, const PartList& parts,
             const char16_t* directory);

}  // namespace messaging::voicemail
