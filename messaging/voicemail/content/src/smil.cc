/*
 * Reads a SMIL presentation and turns it into a slide layout and slides tied to the message's
 * parts. ReadSmilDocument copies the XML into plain structures, BuildLayout resolves the regions
 * to numbers, and BuildSlides then makes one slide from each "par" and finds the part for each
 * medium. That order matters, because BuildSlides corrects the region kinds that BuildLayout
 * assigned by position. Odd attribute values fall back to defaults, but an unexpected structure or
 * a source without a part fails the load. Slides already added and counts already raised then stay
 * for the caller to undo.
 */
#include "messaging/voicemail/content/smil.h"

#include <algorithm>
#include <cstdlib>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/text.h"
#include "src/ascii_case.h"

namespace messaging::voicemail {
namespace {

// Longest reference in bytes; the decoding buffer has one more unit for the terminator.
constexpr size_t kMaxReference = 259;

using internal::AsciiLower;
using internal::EqualNoCase;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number (digits only); 0 when there is none.
int64_t LeadingNumber(std::string_view text) {
  int64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) break;
    // Capped at each step, so a long run of digits cannot overflow.
    value = std::min<int64_t>(value * 10 + (c - '0'), INT32_MAX);
  }
  return value;
}

// A missing or non-numeric value gives 0, and text after the number is ignored: "12px" gives 12.
int32_t Number(const std::optional<std::string>& text) {
  return text ? static_cast<int32_t>(std::strtol(text->c_str(), nullptr, 10)) : 0;
}

// "I[.F]" times `unit` ms; false when the text is not such a number.
bool Scaled(std::string_view text, int64_t unit, int64_t* ms) {
  // For "1.5" with a unit of 1000, the whole part gives 1000 and the fraction 5 * 1000 / 10 = 500,
  // together 1500 ms.
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() && fraction.empty()) return false;
  // ".5" is accepted, "5." is not.
  if (dot != std::string_view::npos && fraction.empty()) return false;
  for (const char c : whole) {
    if (!IsDigit(c)) return false;
  }
  for (const char c : fraction) {
    if (!IsDigit(c)) return false;
  }
  // Nine digits times the largest unit, 3600000, still fits easily in 64 bits.
  if (whole.size() > 9) return false;
  int64_t value = LeadingNumber(whole) * unit;
  int64_t f = 0, scale = 1;
  // Digits after the ninth are dropped, which keeps the product below in range and loses less than
  // a millisecond.
  for (size_t i = 0; i < fraction.size() && i < 9; ++i) f = f * 10 + (fraction[i] - '0'), scale *= 10;
  value += f * unit / scale;
  *ms = value;
  return true;
}

// Keeps an absent attribute apart from an empty one, a difference that BuildSlides relies on for
// "region".
std::optional<std::string> Attrib(const XmlDocument& xml, const char* name) {
  std::string value;
  if (!xml.GetAttrib(name, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> EitherAttrib(const XmlDocument& xml, const char* first, const char* second) {
  auto value = Attrib(xml, first);
  return value ? value : Attrib(xml, second);
}

// A missing attribute and a malformed one both give 0, which later code takes as not given.
int32_t Clock(const XmlDocument& xml, const char* name) {
  const auto value = Attrib(xml, name);
  return value ? ParseClockValue(*value) : 0;
}

uint8_t Progress(const std::optional<std::string>& text) {
  if (!text) return 0;
  if (LeadingNumber(*text) != 0) return 1;
  const size_t dot = text->find('.');
  return dot == std::string::npos ? 0 : static_cast<uint8_t>(LeadingNumber(std::string_view(*text).substr(dot + 1)));
}

// The match is case-sensitive, and the index is the fit value that the SMIL writer turns back into
// a name.
uint8_t FitOf(const std::optional<std::string>& text) {
  static constexpr const char* kFits[] = {"hidden", "fill", "meet", "slice", "scroll"};
  if (text) {
    for (uint8_t i = 0; i < 5; ++i) {
      if (*text == kFits[i]) return i;
    }
  }
  return kFitMeet;
}

// Codes start at 1 in the order of the list, so a positive result means a media element.
int ElementCode(std::string_view name) {
  static constexpr const char* kNames[] = {"img", "text", "audio", "ref", "video", "animation", "textstream"};
  for (int i = 0; i < 7; ++i) {
    if (name == kNames[i]) return i + 1;
  }
  return -1;
}

// Six hexadecimal digits (after any "#") as 0x00BBGGRR.
std::optional<uint32_t> HexColour(std::string_view text) {
  if (!text.empty() && text.front() == '#') text.remove_prefix(1);
  // Shorter text is refused; characters after the sixth digit are ignored.
  if (text.size() < 6) return std::nullopt;
  uint32_t rgb = 0;
  for (size_t i = 0; i < 6; ++i) {
    const char c = AsciiLower(text[i]);
    const int digit = IsDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    rgb = rgb << 4 | static_cast<uint32_t>(digit);
  }
  // Swaps red and blue: "#FF8000" is read as 0xFF8000 and returned as 0x0080FF.
  return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

// Reads the elements at the current level and calls itself for the contents of "seq" and "par".
// Nodes live on the heap, so the parent pointers stay valid while the vectors grow.
void ReadNodes(XmlDocument& xml, SmilNode* parent, std::vector<std::unique_ptr<SmilNode>>* nodes) {
  nodes->reserve(5);
  while (xml.FindElem()) {
    const std::string name = xml.GetTagName();
    auto node = std::make_unique<SmilNode>();
    node->parent = parent;
    if (name == "seq" || name == "par") {
      node->kind = SmilNode::kContainer;
      node->tag = name == "par" ? 1 : 0;
      SmilTiming timing;
      timing.dur = Clock(xml, "dur");
      timing.repeat_dur = Clock(xml, "repeatDur");
      timing.begin = Clock(xml, "begin");
      timing.end = Clock(xml, "end");
      timing.repeat_count = Number(Attrib(xml, "repeatCount"));
      const auto fill = Attrib(xml, "fill");
      timing.fill = fill ? ParseFill(*fill) : 0;
      // Timing is kept only if something in it is set, so its absence means that the element gave
      // none.
      if (!timing.Zero()) node->timing = timing;
      xml.IntoElem();
      ReadNodes(xml, node.get(), &node->children);
      // Pairs with IntoElem above, so that the loop goes on with the next sibling and not with the
      // children.
      xml.OutOfElem();
    } else if (const int code = ElementCode(name); code > 0) {
      node->kind = SmilNode::kMedia;
      node->tag = code;
      SmilMedia& m = node->media;
      m.src = Attrib(xml, "src");
      m.region = Attrib(xml, "region");
      m.alt = Attrib(xml, "alt");
      m.dur = Clock(xml, "dur");
      m.begin = Clock(xml, "begin");
      m.end = Clock(xml, "end");
      m.repeat_dur = Clock(xml, "repeatDur");
      m.repeat_count = Number(Attrib(xml, "repeatCount"));
      const auto fill = Attrib(xml, "fill");
      m.fill = fill ? ParseFill(*fill) : 0;
      m.clip_begin = Clock(xml, "clipBegin");
      m.clip_end = Clock(xml, "clipEnd");
      m.trans_in = Attrib(xml, "transIn");
      m.trans_out = Attrib(xml, "transOut");
      m.font_name = Attrib(xml, "fontName");
      m.font_colour = Attrib(xml, "fontcolor");
      m.background_colour = Attrib(xml, "background-color");
      m.font_size = Number(Attrib(xml, "fontsize"));  // a plain number of points
    } else {
      // Unknown elements are skipped together with whatever they contain.
      continue;
    }
    nodes->push_back(std::move(node));
  }
}

// Content identifiers may be stored as "<id>". The two brackets are removed independently, so one
// alone goes as well.
std::u16string WithoutBrackets(std::u16string_view text) {
  if (!text.empty() && text.front() == u'<') text.remove_prefix(1);
  if (!text.empty() && text.back() == u'>') text.remove_suffix(1);
  return std::u16string(text);
}

bool BuildLayout(const SmilDocument& smil, SlideLayout* layout) {
  // Without a root size both sides count as 100, so that percentages resolve to their own numbers.
  const int32_t w = smil.root_width != 0 ? smil.root_width : 100;
  const int32_t h = smil.root_height != 0 ? smil.root_height : 100;
  layout->background_colour = smil.root_background ? ParseColour(*smil.root_background) : 0xFFFFFF;
  layout->root_width = w;
  layout->root_height = h;
  layout->regions.clear();
  if (smil.regions.size() > 2) return false;
  if (smil.regions.empty()) {
    // Root units: the image region takes the upper two thirds, the text region the rest.
    const int32_t split = 2 * h / 3;
    layout->regions = {SlideRegion{kRegionImage, 0, 0, w, split, kFitMeet}, SlideRegion{kRegionText, 0, split, w, h, kFitMeet}};
    return true;
  }
  for (size_t i = 0; i < smil.regions.size(); ++i) {
    const SmilRegion& r = smil.regions[i];
    // Media name their region by its id, so a region without one fails the layout.
    if (r.id.empty()) return false;
    SlideRegion region;
    // A provisional kind by position, the first region for images and the second for text.
    // BuildSlides replaces it once it knows which media use the region.
    region.kind = static_cast<int32_t>(i);
    // Offsets and sizes become edges here. With a root width of 160, left "10%" and width "50%"
    // give 16 and 80, so the right edge is 96.
    region.left = ResolveLength(r.left, w);
    region.top = ResolveLength(r.top, h);
    const int32_t width = ResolveLength(r.width, w);
    const int32_t height = ResolveLength(r.height, h);
    region.right = width == 0 ? 100 : region.left + width;
    region.bottom = height == 0 ? 100 : region.top + height;
    region.fit = r.fit;
    layout->regions.push_back(region);
  }
  return true;
}

// An end time that is already known wins over opening the file. Otherwise the result is the
// medium's own length, 0 for a still image, plus its start.
int MediaDuration(const SlideMedia* slot, const char16_t* directory, uint32_t kind) {
  if (slot == nullptr || slot->part == nullptr) return 0;
  if (slot->end_ms != 0) return slot->end_ms;
  const std::u16string path = std::u16string(directory) + slot->part->file_name;
  VKD_Global* global = VKD_Global::GetGlobal();
  int length = 0;
  if (kind == kSlotAudio && global->audio != nullptr) {
    // A negative result from a failed query counts as no length.
    length = std::max(0, global->audio->GetFileDuration(path.c_str()));
  } else if (kind == kSlotImage && slot->part->media_code == kMediaGif) {
    length = std::max(0, GetGifDuration(path));
  } else if (kind == kSlotVideo && global->video != nullptr) {
    int a = 0, b = 0, d = 0;
    global->video->GetVideoInfo(path.c_str(), &a, &b, &length, &d);
  }
  return length + slot->begin_ms;
}

// Lowers the count along with emptying the slot; otherwise the dropped part would still pass for
// one that is shown and not be counted as an attachment.
void Release(std::unique_ptr<SlideMedia>& slot) {
  if (slot != nullptr && slot->part != nullptr) --slot->part->reference_count;
  slot.reset();
}

bool BuildSlides(const SmilDocument& smil, SlideLayout* layout, SlideList* slides, const PartList& parts,
                 const char16_t* directory, const std::vector<std::string>& region_ids) {
  // One mark for each layout region. -1 means that no medium has claimed it, and it then keeps its
  // kind by position.
  std::vector<int> marks(layout->regions.size(), -1);
  auto mark = [&](const std::optional<std::string>& region, int kind) {
    // A medium without a region attribute resets both marks to the usual order, image first and
    // text second.
    if (!region) {
      if (!marks.empty()) marks[0] = kRegionImage;
      if (marks.size() > 1) marks[1] = kRegionText;
      return;
    }
    for (size_t i = 0; i < region_ids.size(); ++i) {
      // The ids are in the order of the layout's regions, so one index serves both. A later medium
      // overwrites the mark of an earlier one.
      if (EqualNoCase(region_ids[i], *region)) marks[i] = kind;
    }
  };
  for (const auto& node : smil.body) {
    // The body may contain nothing but "par" elements, each with at most three children, all of
    // them media. Anything else makes the caller fall back.
    if (node->kind != SmilNode::kContainer || node->tag != 1) return false;
    if (node->children.size() >= 4) return false;
    for (const auto& child : node->children) {
      if (child->kind != SmilNode::kMedia) return false;
    }
    auto slide = std::make_unique<Slide>();
    for (const auto& child : node->children) {
      const SmilMedia& m = child->media;
      MessagePart* alternate = nullptr;
      // The alternative is optional: an unknown or overlong one simply leaves the pointer null.
      if (m.alt && m.alt->size() <= kMaxReference) alternate = ResolvePartReference(*m.alt, parts);
      // A medium without a usable source is skipped, whereas a source that names no part fails the
      // whole load just below.
      if (!m.src || m.src->empty() || m.src->size() > kMaxReference) continue;
      MessagePart* part = ResolvePartReference(*m.src, parts);
      if (part == nullptr) return false;
      SlideSlot slot;
      int32_t region_kind = kRegionImage;
      switch (child->tag) {
        case kSmilImg:
          // Once the slide has a video, images and audio are ignored. The `continue` goes on with
          // the next child, not the switch.
          if (slide->slot(kSlotVideo) != nullptr) continue;
          mark(m.region, kRegionImage);
          slot = kSlotImage;
          break;
        case kSmilText:
          mark(m.region, kRegionText);
          if (slide->slot(kSlotText) != nullptr) return false;
          if (const auto c = m.font_colour ? HexColour(*m.font_colour) : std::nullopt; c) {
            part->font_colour = *c;
            part->font_colour_set = 1;
          }
          if (const auto c = m.background_colour ? HexColour(*m.background_colour) : std::nullopt; c) {
            part->background_colour = *c;
            part->background_colour_set = 1;
          } else {
            // Takes the layout's colour for display but leaves the flag at 0, so the SMIL writer
            // will not put it out as an attribute.
            part->background_colour = layout->background_colour;
            part->background_colour_set = 0;
          }
          if (m.font_size != 0) {
            part->font_size = m.font_size;
            part->font_size_set = 1;
          }
          slot = kSlotText;
          region_kind = kRegionText;
          break;
        case kSmilAudio:
          if (slide->slot(kSlotVideo) != nullptr) continue;
          slot = kSlotAudio;
          break;
        case kSmilVideo:
          // The reverse order of the rule for images and audio: a video that comes later removes
          // those already placed, so the result is the same either way.
          Release(slide->slots[kSlotImage]);
          Release(slide->slots[kSlotAudio]);
          mark(m.region, kRegionImage);
          slot = kSlotVideo;
          break;
        default:
          continue;
      }
      // A second medium of the same kind in one "par" fails the load.
      if (slide->slots[slot] != nullptr) return false;
      auto media = std::make_unique<SlideMedia>();
      media->region_kind = region_kind;
      media->begin_ms = m.begin;
      // With an end and a duration the earlier stop wins: begin 1000, end 5000 and dur 3000 give
      // 4000. With neither, 0 marks the end as open and MediaDuration looks at the file instead.
      if (m.end == 0) {
        media->end_ms = m.dur != 0 ? m.begin + m.dur : 0;
      } else {
        media->end_ms = m.dur != 0 ? std::min(m.end, m.begin + m.dur) : m.end;
      }
      media->part = part;
      media->alternate = alternate;
      // Raised only when the slot is certain to be filled, so that counts and slots agree.
      ++part->reference_count;
      slide->slots[slot] = std::move(media);
    }
    // A duration on the "par" itself is final. Without one the slide lasts as long as its longest
    // medium, but at least the default.
    if (node->timing && node->timing->dur != 0) {
      slide->duration_ms = node->timing->dur;
    } else {
      // The media files may have to be opened for their length, which is impossible without a
      // folder.
      if (directory == nullptr) return false;
      int duration = static_cast<int>(DefaultSlideDuration());
      duration = std::max(duration, MediaDuration(slide->slot(kSlotAudio), directory, kSlotAudio));
      duration = std::max(duration, MediaDuration(slide->slot(kSlotImage), directory, kSlotImage));
      duration = std::max(duration, MediaDuration(slide->slot(kSlotVideo), directory, kSlotVideo));
      if (const SlideMedia* text = slide->slot(kSlotText); text != nullptr) {
        duration = std::max(duration, text->end_ms != 0 ? text->end_ms : text->begin_ms);
      }
      slide->duration_ms = duration;
    }
    slides->push_back(std::move(slide));
  }
  // Applied after all slides are read, because any of them may refer to a region.
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] >= 0) layout->regions[i].kind = marks[i];
  }
  return true;
}

}  // namespace

int32_t ParseClockValue(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Text that cannot be parsed gives 0, the same as a missing value.
  int64_t ms = 0;
  if (text.find(':') != std::string_view::npos) {
    // Full ("h:mm:ss.f") or partial ("mm:ss.f") clock values.
    std::vector<std::string_view> fields;
    for (size_t start = 0;;) {
      const size_t colon = text.find(':', start);
      fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    if (fields.size() > 3) return 0;
    int64_t seconds_ms = 0;
    if (!Scaled(fields.back(), 1000, &seconds_ms)) return 0;
    int64_t total = seconds_ms;
    int64_t unit = 60000;
    // Works back from the field before the seconds, with the unit growing from minutes to hours:
    // "0:01:30.5" is 30500 + 60000 + 0 = 90500 ms. Only the seconds may have a fraction.
    for (size_t i = fields.size() - 1; i-- > 0; unit *= 60) {
      int64_t v = 0;
      if (fields[i].find('.') != std::string_view::npos || !Scaled(fields[i], unit, &v)) return 0;
      total += v;
    }
    ms = total;
  } else {
    // "ms" must be tried before "s": "500ms" also ends in "s", and the remaining "500m" would not
    // be a number.
    static constexpr struct {
      const char* metric;
      int64_t unit;
    } kMetrics[] = {{"ms", 1}, {"min", 60000}, {"h", 3600000}, {"s", 1000}};
    int64_t unit = 1000;  // a bare number counts seconds
    for (const auto& m : kMetrics) {
      const std::string_view metric(m.metric);
      // The text has to be longer than the suffix, so a unit without a number is not cut down to
      // nothing.
      if (text.size() > metric.size() && text.substr(text.size() - metric.size()) == metric) {
        text.remove_suffix(metric.size());
        unit = m.unit;
        break;
      }
    }
    if (!Scaled(text, unit, &ms)) return 0;
  }
  return static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX));
}

// Bit 0x4000 marks an absolute length and its absence a percentage: "50" becomes 0x4032, "50%"
// becomes 0x0032. Missing text is an absolute 0.
uint16_t ParseLength(std::string_view text) {
  auto value = static_cast<uint16_t>(std::strtol(std::string(text).c_str(), nullptr, 10));
  if (text.size() > 1 && text.back() == '%') return static_cast<uint16_t>(value & ~0x4000);
  return static_cast<uint16_t>(value | 0x4000);
}

// Undoes that coding: 0x0032 against a reference of 160 gives 80, 0x4032 gives 50 whatever the
// reference.
int32_t ResolveLength(uint16_t code, int32_t reference) {
  if ((code & 0xC000) == 0) return reference * (code & 0x3FFF) / 100;
  if ((code & 0xC000) == 0x8000) return code | 0x4000;
  return code & ~0x4000;
}

// Accepts "#" with at least six hexadecimal digits, or a colour name in any case. Everything else
// is white, including the short form "#fff".
uint32_t ParseColour(std::string_view text) {
  if (text.size() > 6 && text.front() == '#') return HexColour(text).value_or(0xFFFFFF);
  static constexpr struct {
    const char* name;
    uint32_t rgb;
  } kNames[] = {{"aqua", 0x00FFFF},   {"black", 0x000000}, {"blue", 0x0000FF},   {"fuchsia", 0xFF00FF},
                {"gray", 0x808080},   {"green", 0x008000}, {"lime", 0x00FF00},   {"maroon", 0x800000},
                {"navy", 0x000080},   {"olive", 0x808000}, {"purple", 0x800080}, {"red", 0xFF0000},
                {"silver", 0xC0C0C0}, {"teal", 0x008080},  {"white", 0xFFFFFF},  {"yellow", 0xFFFF00}};
  if (text.size() > 1) {
    for (const auto& n : kNames) {
      if (EqualNoCase(text, n.name)) {
        // The table is written as 0xRRGGBB, so red and blue change places: "red" returns 0x0000FF.
        return (n.rgb >> 16 & 0xFF) | (n.rgb & 0xFF00) | (n.rgb & 0xFF) << 16;
      }
    }
  }
  return 0xFFFFFF;
}

// Returns the position in the list; empty or unknown text gives 0. The match is case-sensitive.
int32_t ParseFill(std::string_view text) {
  static constexpr const char* kFills[] = {"", "remove", "freeze", "hold", "transition", "auto", "default"};
  for (int32_t i = 0; i < 7; ++i) {
    if (text == kFills[i]) return i;
  }
  return 0;
}

bool ReadSmilDocument(XmlDocument& xml, SmilDocument* smil) {
  // Steps to the first child level of the document element's `name` child.
  auto into = [&xml](const char* name) {
    // Each section is searched again from the start of the document, so their order inside "head"
    // does not matter.
    xml.ResetPos();
    if (!xml.FindElem() || !xml.IntoElem() || !xml.FindElem(name)) return false;
    return xml.IntoElem();
  };
  if (into("head")) {
    while (xml.FindElem("meta")) smil->meta.push_back(SmilMeta{Attrib(xml, "name"), Attrib(xml, "content")});
  }
  if (into("head") && xml.FindElem("layout") && xml.IntoElem()) {
    if (xml.FindElem("root-layout")) {
      smil->root_width = static_cast<uint16_t>(Number(Attrib(xml, "width")));
      smil->root_height = static_cast<uint16_t>(Number(Attrib(xml, "height")));
      smil->root_background = EitherAttrib(xml, "backgroundColor", "background-color");
    }
    // Leaving and entering "layout" again restarts the scan, so that regions placed before
    // "root-layout" are found too.
    xml.OutOfElem();
    xml.IntoElem();
    while (xml.FindElem("region")) {
      SmilRegion region;
      // A missing id becomes empty, and BuildLayout refuses it later.
      region.id = Attrib(xml, "id").value_or("");
      region.width = ParseLength(Attrib(xml, "width").value_or(""));
      region.height = ParseLength(Attrib(xml, "height").value_or(""));
      region.left = ParseLength(Attrib(xml, "left").value_or(""));
      region.top = ParseLength(Attrib(xml, "top").value_or(""));
      region.background_colour = EitherAttrib(xml, "backgroundColor", "background-color");
      region.fit = FitOf(Attrib(xml, "fit"));
      region.z_index = static_cast<uint8_t>(Number(Attrib(xml, "z-index")));
      smil->regions.push_back(std::move(region));
    }
  }
  if (into("head")) {
    while (xml.FindElem("transition")) {
      SmilTransition t;
      t.id = Attrib(xml, "id");
      t.type = Attrib(xml, "type");
      t.subtype = Attrib(xml, "subtype");
      t.duration_ms = Clock(xml, "dur");
      t.start_progress = Progress(Attrib(xml, "startProgress"));
      t.end_progress = Progress(Attrib(xml, "endProgress"));
      t.reverse = Attrib(xml, "direction") == std::optional<std::string>("reverse") ? 1 : 0;
      t.fade_colour = Attrib(xml, "fadeColor");
      smil->transitions.push_back(std::move(t));
    }
  }
  if (into("body")) ReadNodes(xml, nullptr, &smil->body);
  const bool has_media = std::any_of(smil->body.begin(), smil->body.end(),
                                     [](const auto& node) { return node->kind == SmilNode::kMedia; });
  // Media directly in the body are gathered under one "seq" node. BuildSlides takes only "par" at
  // that level, so such a document gives no slides of its own.
  if (has_media) {
    auto seq = std::make_unique<SmilNode>();
    seq->kind = SmilNode::kContainer;
    seq->tag = 0;
    // Parents are set while the nodes are still in the body. After the move the vector is cleared,
    // because a moved-from vector has no guaranteed content.
    for (auto& node : smil->body) node->parent = seq.get();
    seq->children = std::move(smil->body);
    smil->body.clear();
    smil->body.push_back(std::move(seq));
  }
  xml.ResetPos();
  // Missing sections are not errors. A document without a body ends up as a successful load with
  // no slides.
  return true;
}

// Finds the first part that the reference names, or null. The part still belongs to the list.
MessagePart* ResolvePartReference(std::string_view reference, const PartList& parts) {
  char16_t decoded[kMaxReference + 1];
  const std::string bytes(reference);
  // An empty reference, or one that does not decode, matches nothing.
  if (BoundedUtf8Decode(bytes.c_str(), decoded, kMaxReference + 1) <= 0) return nullptr;
  std::u16string ref(decoded);
  const bool by_id = ref.size() >= 4 && platform::EqualsIgnoreCase(std::u16string_view(ref).substr(0, 4), u"cid:");
  if (by_id) {
    ref.erase(0, 4);
  } else {
    // Path separators become underscores before the comparison, so "img/a.jpg" looks for the
    // location "img_a.jpg".
    std::replace(ref.begin(), ref.end(), u'\\', u'_');
    std::replace(ref.begin(), ref.end(), u'/', u'_');
  }
  for (const auto& part : parts) {
    // "cid:abc" matches a content id stored as "<abc>". A part without a content id is compared by
    // its content location even then.
    if (by_id && !part->content_id.empty()) {
      if (platform::EqualsIgnoreCase(ref, WithoutBrackets(part->content_id))) return part.get();
    } else if (platform::EqualsIgnoreCase(ref, WithoutBrackets(part->content_location))) {
      return part.get();
    }
  }
  return nullptr;
}

// Returns 1 on success. On 0 the layout and slides may be half filled and reference counts raised,
// so the caller clears them before trying anything else.
int LoadSmilText(std::string_view text, SlideLayout* layout, SlideList* slides, const PartList& parts,
                 const char16_t* directory) {
  XmlDocument xml;
  if (!xml.SetDoc(text)) return 0;
  SmilDocument smil;
  if (!ReadSmilDocument(xml, &smil)) return 0;
  if (!BuildLayout(smil, layout)) return 0;
  // Collected in document order, the order in which BuildLayout adds its regions; BuildSlides
  // depends on the two lining up.
  std::vector<std::string> ids;
  for (const auto& r : smil.regions) ids.push_back(r.id);
  return BuildSlides(smil, layout, slides, parts, directory, ids) ? 1 : 0;
}

int LoadSmil(std::u16string_view path, SlideLayout* layout, SlideList* slides, const PartList& parts,
             const char16_t* directory) {
  std::string text;
  // An unreadable file returns before the layout, slides or parts are touched.
  if (!ReadFileBytes(path, &text)) return 0;
  return LoadSmilText(text, layout, slides, parts, directory);
}

}  // namespace messaging::voicemail
