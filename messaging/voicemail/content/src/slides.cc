/*
 * Builds slides from message parts, works out how long each one lasts and writes the slides as
 * SMIL text. BuildDefaultSlides gives a slide to each part that AddPartToSlide accepts; that
 * function fills a slot, raises the part's reference count and then asks for the duration.
 * SmilText writes the layout and after it one "par" element for each slide. Slides hold plain
 * pointers to the parts, so the part list has to outlive them.
 */
#include "messaging/voicemail/content/slides.h"

#include <algorithm>
#include <cstdio>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"

namespace messaging::voicemail {
namespace {

constexpr uint32_t kNeedInsertRootLayout = 114;

// Joins without adding a separator, so `directory` must end with one.
std::u16string MediaPath(std::u16string_view directory, const MessagePart& part) {
  return std::u16string(directory) + part.file_name;
}

template <class... Args>
void Append(std::string* out, const char* format, Args... args) {
  // The first call only measures. The buffer then grows by one extra byte for the terminator that
  // snprintf writes, and the last resize cuts it off again.
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return;
  const size_t at = out->size();
  out->resize(at + static_cast<size_t>(n) + 1);
  std::snprintf(out->data() + at, static_cast<size_t>(n) + 1, format, args...);
  out->resize(at + static_cast<size_t>(n));
}

// The file name in UTF-8 (at most 259 bytes), escaped for an attribute. UTF-8 is what the
// reader decodes references from and what an XML document without a declaration holds.
std::string SourceOf(const MessagePart* part) {
  if (part == nullptr || part->file_name.empty()) return {};
  const std::string name = Utf16ToUtf8(part->file_name);
  // The limit is the one the reader applies to references, and it is taken before escaping because
  // the reader sees the name unescaped. An empty result makes MediaLine leave the element out.
  if (name.size() > 259) return {};
  std::string out;
  for (const char c : name) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Colours are held as 0x00BBGGRR with red in the low byte, so 0x000000FF is written as "#ff0000".
int Red(uint32_t c) { return static_cast<int>(c & 0xFF); }
int Green(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int Blue(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }

const char* RegionName(int32_t kind) { return kind != 0 ? "Text" : "Image"; }

void MediaLine(std::string* out, const char* element, const std::string& source, const std::string& attributes) {
  if (source.empty()) return;
  Append(out, "<%s src=\"%s\"%s/>\n", element, source.c_str(), attributes.c_str());
}

// Colours and size are written only where their flags are set, so values that were merely filled
// in do not turn into explicit attributes.
std::string TextAttributes(const MessagePart& part) {
  std::string a;
  Append(&a, " region=\"%s\"", "Text");
  if (part.font_colour_set) {
    const uint32_t c = part.font_colour;
    Append(&a, " fontcolor=\"#%02x%02x%02x\"", Red(c), Green(c), Blue(c));
  }
  if (part.background_colour_set) {
    const uint32_t c = part.background_colour;
    Append(&a, " background-color=\"#%02x%02x%02x\"", Red(c), Green(c), Blue(c));
  }
  if (part.font_size_set) Append(&a, " fontsize=\"%d\"", part.font_size);
  return a;
}

}  // namespace

SlideLayout DefaultSlideLayout() {
  SlideLayout layout;
  layout.background_colour = 0xFFFFFF;
  layout.root_width = 100;
  layout.root_height = 100;
  // Integer division gives 66: the image region covers 0 to 66 percent of the height and the text
  // region 66 to 100. The four numbers of a region are edges, not a width and height.
  const int32_t split = 100 * 2 / 3;
  layout.regions = {SlideRegion{kRegionImage, 0, 0, 100, split, kFitMeet},
                    SlideRegion{kRegionText, 0, split, 100, 100, kFitMeet}};
  return layout;
}

// Returns 0 for null arguments or an empty list. With at least one part it returns 1, even if none
// of them could be put on a slide.
int BuildDefaultSlides(std::u16string_view directory, SlideLayout* layout, SlideList* slides, const PartList& parts) {
  if (layout == nullptr || slides == nullptr) return 0;
  if (parts.empty()) {
    *layout = SlideLayout{};
    slides->clear();
    return 0;
  }
  *layout = DefaultSlideLayout();
  for (const auto& part : parts) {
    if (MediaClass(part->media_code) == kMediaClassItem) continue;
    auto slide = std::make_unique<Slide>();
    // A part of a class without a slot is refused, and its unused slide is dropped here.
    if (AddPartToSlide(directory, slide.get(), part.get()) == 1) slides->push_back(std::move(slide));
  }
  return 1;
}

// Expects the slot for the part's class to be empty, since replacing an occupant does not lower
// the count of the part it referred to.
int AddPartToSlide(std::u16string_view directory, Slide* slide, MessagePart* part) {
  if (slide == nullptr || part == nullptr) return 0;
  SlideSlot slot;
  int32_t region = kRegionImage;
  switch (MediaClass(part->media_code)) {
    case kMediaClassImage: slot = kSlotImage; break;
    case kMediaClassAudio: slot = kSlotAudio; break;
    case kMediaClassText: slot = kSlotText, region = kRegionText; break;
    case kMediaClassVideo: slot = kSlotVideo; break;
    // Refused before anything has changed, so the part's reference count stays right.
    default: return 0;
  }
  auto media = std::make_unique<SlideMedia>();
  media->region_kind = region;
  media->part = part;
  ++part->reference_count;
  slide->slots[slot] = std::move(media);
  // The slot has to be filled first because the duration is worked out from the slots. The medium
  // then runs for the whole slide.
  slide->duration_ms = ComputeSlideDuration(directory, *slide);
  slide->slots[slot]->begin_ms = 0;
  slide->slots[slot]->end_ms = slide->duration_ms;
  return 1;
}

// Audio decides by itself when present, then an image, and video only on a slide without an image.
// The default is the lower limit: with a default of 5000 ms, audio of 12000 ms gives 12000 and
// audio of 3000 ms gives 5000.
int ComputeSlideDuration(std::u16string_view directory, const Slide& slide) {
  const int d = static_cast<int>(DefaultSlideDuration());
  VKD_Global* global = VKD_Global::GetGlobal();
  if (const SlideMedia* audio = slide.slot(kSlotAudio); audio != nullptr && audio->part != nullptr) {
    if (global->audio == nullptr) return d;
    return std::max(d, global->audio->GetFileDuration(MediaPath(directory, *audio->part).c_str()));
  }
  const SlideMedia* image = slide.slot(kSlotImage);
  if (image == nullptr || image->part == nullptr) {
    const SlideMedia* video = slide.slot(kSlotVideo);
    if (video == nullptr || video->part == nullptr || global->video == nullptr) return d;
    int first = 0, second = 0, duration = 0, fourth = 0;
    global->video->GetVideoInfo(MediaPath(directory, *video->part).c_str(), &first, &second, &duration, &fourth);
    // Taking the larger value also covers a call that left `duration` at 0. The other three
    // outputs are not used.
    return std::max(d, duration);
  }
  // A GIF that cannot be read or parsed reports -1, which loses to the default.
  if (image->part->media_code == kMediaGif) return std::max(d, GetGifDuration(MediaPath(directory, *image->part)));
  return d;
}

// Adds up the frame delays without decoding any pixels. Returns milliseconds, or -1 for data that
// is not a well-formed GIF.
int GifDurationOf(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  // Thirteen bytes are the 6-byte signature and the 7-byte screen descriptor, which every GIF has.
  if (size < 13 || (bytes.substr(0, 6) != "GIF87a" && bytes.substr(0, 6) != "GIF89a")) return -1;
  size_t at = 13;
  // The low three bits give the size of the global colour table: 0 means 2 colours or 6 bytes, 7
  // means 256 colours or 768 bytes.
  if (p[10] & 0x80) at += 3u * (2u << (p[10] & 7));
  // Skips data sub-blocks from `at`; false when they run past the end.
  auto skip_blocks = [&]() {
    while (at < size && p[at] != 0) at += 1u + p[at];
    if (at >= size) return false;
    ++at;
    return true;
  };
  int64_t hundredths = 0;
  while (at < size) {
    const uint8_t kind = p[at++];
    if (kind == 0x3B) break;  // trailer
    if (kind == 0x21) {
      if (at >= size) return -1;
      const uint8_t label = p[at++];
      // A graphic control block holds its delay as a little-endian number of hundredths of a
      // second after the size and flag bytes: 0A 00 is 10, or 100 ms. `at` stays on the size byte
      // so that skip_blocks can pass over the whole block.
      if (label == 0xF9 && at + 5 <= size && p[at] >= 4) hundredths += p[at + 2] | p[at + 3] << 8;
      if (!skip_blocks()) return -1;
    } else if (kind == 0x2C) {
      // An image descriptor has nine bytes after its introducer, and the last of them says whether
      // a local colour table follows.
      if (at + 9 > size) return -1;
      const uint8_t flags = p[at + 8];
      at += 9;
      if (flags & 0x80) at += 3u * (2u << (flags & 7));
      ++at;  // LZW minimum code size
      if (at > size || !skip_blocks()) return -1;
    } else {
      return -1;
    }
  }
  // The sum is kept in 64 bits and capped, so a file with very many frames cannot overflow the
  // int.
  return static_cast<int>(std::min<int64_t>(hundredths * 10, INT32_MAX));
}

int GetGifDuration(std::u16string_view path) {
  std::string bytes;
  if (!ReadFileBytes(path, &bytes)) return -1;
  return GifDurationOf(bytes);
}

bool SmilText(const SlideLayout& layout, const SlideList& slides, std::string* text) {
  // The output string is left untouched when the layout does not have one or two regions.
  if (layout.regions.empty() || layout.regions.size() > 2) return false;
  std::string& out = *text;
  out = "<smil>\n<head>\n<meta name=\"title\" content=\"mms\"/>\n<layout>\n";
  if (NumberSetting(kNeedInsertRootLayout) != 0) {
    const uint32_t c = layout.background_colour;
    Append(&out, "<root-layout background-color=\"#%02x%02x%02x\" width=\"%d\" height=\"%d\" />\n", Red(c), Green(c),
           Blue(c), layout.root_width, layout.root_height);
  }
  static constexpr const char* kFits[] = {"hidden", "fill", "meet", "slice", "scroll"};
  for (const auto& r : layout.regions) {
    // The position in kFits is the stored fit value, in the same order as the reader uses. A value
    // out of range is written as "meet".
    const char* fit = (r.fit >= 0 && r.fit <= 4) ? kFits[r.fit] : "meet";
    // Regions store edges while SMIL wants sizes, hence the subtraction: the default text region,
    // 66 to 100, is written with top 66% and height 34%.
    Append(&out, "<region id=\"%s\" left=\"%d%%\" top=\"%d%%\" width=\"%d%%\" height=\"%d%%\" fit=\"%s\" />\n",
           RegionName(r.kind), r.left, r.top, r.right - r.left, r.bottom - r.top, fit);
  }
  out += "</layout>\n</head>\n<body>\n";
  for (const auto& slide : slides) {
    if (slide == nullptr) continue;
    Append(&out, "<par dur=\"%ldms\" >\n", static_cast<long>(slide->duration_ms));
    const SlideMedia* image = slide->slot(kSlotImage);
    const SlideMedia* text_slot = slide->slot(kSlotText);
    const SlideMedia* audio = slide->slot(kSlotAudio);
    const SlideMedia* video = slide->slot(kSlotVideo);
    std::string region;
    // A video stands in for both image and audio on its slide, just as the reader drops those two
    // when it meets one.
    if (image != nullptr && video == nullptr) {
      region.clear();
      Append(&region, " region=\"%s\"", RegionName(image->region_kind));
      MediaLine(&out, "img", SourceOf(image->part), region);
    }
    if (text_slot != nullptr && text_slot->part != nullptr) {
      MediaLine(&out, "text", SourceOf(text_slot->part), TextAttributes(*text_slot->part));
    }
    if (audio != nullptr && video == nullptr) MediaLine(&out, "audio", SourceOf(audio->part), "");
    if (video != nullptr) {
      region.clear();
      Append(&region, " region=\"%s\"", RegionName(video->region_kind));
      MediaLine(&out, "video", SourceOf(video->part), region);
    }
    out += "</par>\n";
  }
  out += "</body>\n</smil>\n";
  return true;
}

int WriteSmil(std::u16string_view path, const SlideLayout& layout, const SlideList& slides) {
  std::string text;
  // The text is complete before the file is touched, so a refused layout writes no file.
  if (!SmilText(layout, slides, &text)) return 0;
  return WriteFileBytes(path, text) ? 1 : 0;
}

}  // namespace messaging::voicemail
