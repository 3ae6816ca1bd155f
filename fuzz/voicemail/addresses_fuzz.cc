// Recipient addresses and subjects on any text (the bytes as UTF-16LE): the checks, every form of
// a list, splitting and the reply and forward subjects. Invariants: a valid e-mail address has the
// e-mail shape when its length fits, a split gives what the count says, a tidy list has no ";;",
// a reply or forward subject starts with its prefix.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/voicemail/store/addresses.h"
#include "platform/testing/testing.h"

using namespace messaging::voicemail;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;  // settings read by every check
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));

  if (IsEmailAddress(text, true) && !IsEmailShape(text)) __builtin_trap();
  IsPhoneNumber(text, true);
  IsPhoneNumber(text, false);
  for (auto form : {StripCountryCode, StripPhonePunctuation, TagToDisplay, DisplayToTag, NormaliseAddress,
                    NormaliseList, ComparisonForm}) {
    std::u16string copy = text;
    form(&copy);
  }
  std::u16string tidy = text;
  TidyList(&tidy, true);
  if (tidy.find(u";;") != std::u16string::npos || (!tidy.empty() && tidy.front() == u';')) __builtin_trap();
  const int count = CountElements(text);
  std::vector<std::u16string> parts;
  if (SplitList(&parts, text, count) != 1 || parts.size() != static_cast<size_t>(count)) __builtin_trap();
  if (SplitList(&parts, text, count + 1) != 0 || !parts.empty()) __builtin_trap();
  bool found = false;
  const int at = Position(text, text.substr(0, text.find(u';')), &found);
  if (found != (at >= 0)) __builtin_trap();
  std::u16string shown;
  DisplayForm(text, &shown, true, true);
  shown = StorageForm(text);
  for (int kind : {1, 2, 3, 4}) {
    std::u16string subject = text;
    ReplyForwardSubject(kind, u"FW:", u"RE:", &subject);
    if (kind != 3 && subject.compare(0, 3, kind == 4 ? u"FW:" : u"RE:") != 0) __builtin_trap();
  }
  return 0;
}
