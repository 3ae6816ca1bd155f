// A message's content as the viewer holds it: the parts extracted from the body file, with their
// media type codes and text presentation fields, and the slide presentation over them (a layout
// of at most two regions and one slide per presentation step). The content owns the parts;
// slides point at parts without owning them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace messaging::voicemail {

// Media type codes: the upper 16 bits are the class, the lower 16 bits the subtype.
inline constexpr uint32_t kMediaClassImage = 1;
inline constexpr uint32_t kMediaClassAudio = 2;
inline constexpr uint32_t kMediaClassText = 3;
inline constexpr uint32_t kMediaClassVideo = 4;
inline constexpr uint32_t kMediaClassItem = 5;  // contact or calendar item
inline constexpr uint32_t kMediaClassGeneric = 7;
inline constexpr uint32_t kSubtypeUnknown = 0xFFFE;  // the class is known, the subtype is not
inline constexpr uint32_t kMediaUnknown = 0xFFFF0000;
inline constexpr uint32_t kMediaJpeg = 0x10001;
inline constexpr uint32_t kMediaGif = 0x10002;
inline constexpr uint32_t kMediaWave = 0x20002;
inline constexpr uint32_t kMediaAmr = 0x20003;
inline constexpr uint32_t kMediaText = 0x30001;
inline constexpr uint32_t kMediaXhtml = 0x30009;
inline constexpr uint32_t kMediaVcard = 0x50001;
inline constexpr uint32_t kMediaVcalendar = 0x50002;
inline constexpr uint32_t kMediaGenericAttachment = 0x70000;
inline constexpr uint32_t kMediaTextAsOctets = 0x7FFFF;  // text declared application/octet-stream

constexpr uint32_t MediaClass(uint32_t code) { return code >> 16; }
constexpr uint32_t MediaSubtype(uint32_t code) { return code & 0xFFFF; }
constexpr bool MediaKnown(uint32_t code) { return code < kMediaUnknown; }

// One extracted part file.
struct MessagePart {
  uint32_t media_code = kMediaUnknown;
  int32_t reference_count = 0;  // slide slots that use the part; 0: an attachment
  std::u16string content_id;    // may keep its angle brackets
  std::u16string content_location;
  uint32_t font_colour = 0;  // 0x00BBGGRR
  int32_t font_colour_set = 0;
  uint32_t background_colour = 0xFFFFFF;
  int32_t background_colour_set = 0;
  int32_t font_size = 12;
  int32_t font_size_set = 0;
  int32_t file_size = 0;       // set for converted text parts
  std::u16string file_name;    // relative to the part directory
};

// Region kinds and fits of the slide layout.
inline constexpr int32_t kRegionImage = 0;
inline constexpr int32_t kRegionText = 1;
enum SlideFit : int32_t { kFitHidden = 0, kFitFill = 1, kFitMeet = 2, kFitSlice = 3, kFitScroll = 4 };

struct SlideRegion {
  int32_t kind = kRegionImage;
  int32_t left = 0, top = 0, right = 0, bottom = 0;  // root units
  int32_t fit = kFitMeet;
};

struct SlideLayout {
  int32_t root_width = 0;
  int32_t root_height = 0;
  std::vector<SlideRegion> regions;  // one or two
  uint32_t background_colour = 0xFFFFFF;
};

struct SlideMedia {
  int32_t region_kind = kRegionImage;  // not used for audio
  int32_t begin_ms = 0;
  int32_t end_ms = 0;
  MessagePart* part = nullptr;      // its reference count was raised when put here
  MessagePart* alternate = nullptr;  // the SMIL alt part, or null
};

enum SlideSlot : int { kSlotImage = 0, kSlotText = 1, kSlotAudio = 2, kSlotVideo = 3 };

struct Slide {
  // Presentation words of the slide viewer, at their initial values.
  std::array<int32_t, 6> view_data{0, 0, 0xFFFFFF, 0, 12, 0};
  int32_t duration_ms;
  int32_t second_word = 2000;
  std::array<std::unique_ptr<SlideMedia>, 4> slots;  // image, text, audio, video

  Slide();  // the duration starts as the SlideDuration setting
  SlideMedia* slot(SlideSlot s) const { return slots[s].get(); }
};

struct MessageContent {
  SlideLayout layout;
  std::vector<std::unique_ptr<Slide>> slides;
  std::vector<std::unique_ptr<MessagePart>> parts;  // body-file order
  std::u16string part_directory;
  int32_t attachment_count = 0;
};

// Releases slides and parts (the counters too).
void FreeContent(MessageContent& content);

}  // namespace messaging::voicemail
