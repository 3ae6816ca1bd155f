// The message content's pure codecs on any bytes: every text decoder and the charset choice,
// the UTF-8 encoder on the decoded text, the bounded decoder, and the XML index with the SMIL
// reader and slide build over a fixed part list.
#include <cstddef>
#include <cstdint>
#include <string>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/content/smil.h"
#include "messaging/voicemail/content/xml_document.h"
#include "platform/testing/testing.h"

using namespace messaging::voicemail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;  // settings read by the slide build
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int state = 0; state <= 10; ++state) {
    int s = state;
    std::u16string text;
    DecodeText(bytes, &s, &text);
    for (const char16_t c : text) {
      if (state == kDecodeUtf8 && c == u'<' && bytes.find('<') == std::string_view::npos) __builtin_trap();
    }
    const std::string utf8 = Utf16ToUtf8(text);
    if (state == kDecodeUtf16Le && DecodeUtf8(utf8).size() > text.size()) __builtin_trap();
  }
  ChooseCharset(bytes.substr(0, 16), bytes.substr(0, 3));
  const std::string terminated(bytes);
  char16_t out[64];
  BoundedUtf8Decode(terminated.c_str(), out, 64);

  XmlDocument xml;
  if (xml.SetDoc(bytes)) {
    xml.FindElem();
    xml.IntoElem();
    while (xml.FindElem()) {
      std::string value;
      xml.GetAttrib("src", &value);
      xml.GetTagName();
    }
  }
  PartList parts;
  for (const char16_t* name : {u"a.jpg", u"t.txt", u"s.amr", u"v.3gp"}) {
    auto part = std::make_unique<MessagePart>();
    part->media_code = name[2] == u'j' ? kMediaJpeg : name[2] == u't' ? kMediaText : name[2] == u's' ? kMediaAmr : 0x40005;
    part->file_name = part->content_location = name;
    part->content_id = u"<id>";
    parts.push_back(std::move(part));
  }
  SlideLayout layout;
  SlideList slides;
  LoadSmilText(bytes, &layout, &slides, parts, u"\\none\\");
  if (layout.regions.size() > 2) __builtin_trap();
  return 0;
}
