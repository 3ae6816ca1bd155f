// The slide model over a message's parts: the default presentation of a message without SMIL
// (one slide per part over a two-region layout), slide durations, and the SMIL writer.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/voicemail/content/content.h"

namespace messaging::voicemail {

using SlideList = std::vector<std::unique_ptr<Slide>>;
using PartList = std::vector<std::unique_ptr<MessagePart>>;

// The default layout: root 100 x 100, image region 0/0/100/66 and text region 0/66/100/100,
// both fit meet, white background.
SlideLayout DefaultSlideLayout();

// One slide per part (contact and calendar items skipped) over the default layout. 1, or 0 for
// an empty part list or a failure (the layout cleared, the slides destroyed).
int BuildDefaultSlides(std::u16string_view directory, SlideLayout* layout, SlideList* slides, const PartList& parts);
// Puts `part` in the slot of its class (image, audio, text, video) with begin 0 and end the
// slide's new duration. 0 for a null argument or a class without a slot.
int AddPartToSlide(std::u16string_view directory, Slide* slide, MessagePart* part);
// The slide's duration: the default duration, raised to the audio file's (from the audio engine
// instance, when one exists), else the video's, else an animated GIF's play time.
int ComputeSlideDuration(std::u16string_view directory, const Slide& slide);
// Total play time of a GIF file in ms (the frames' delays), or -1 when it cannot be read.
int GetGifDuration(std::u16string_view path);
// The same of GIF bytes; -1 when they are no GIF.
int GifDurationOf(std::string_view bytes);

// The SMIL text of a presentation; false for a layout without regions or with more than two.
bool SmilText(const SlideLayout& layout, const SlideList& slides, std::string* text);
// Writes SmilText to the file; 1 when written.
int WriteSmil(std::u16string_view path, const SlideLayout& layout, const SlideList& slides);

}  // namespace messaging::voicemail
