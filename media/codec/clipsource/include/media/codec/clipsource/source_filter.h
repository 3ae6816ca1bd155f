// `Clipsource`, "ZYL Source Filter2": the source filter of local media files. Load opens the file
// through the reader facade (reader.h); the clip's audio leaves through the push pin "AudioOut"
// as stored (compressed frames or PCM), time-stamped, with seeking on the pin.
#pragma once

#include "platform/com/oleauto.h"
#include "platform/media/dshow.h"
#include "platform/media/filter_registration.h"

namespace clipsource {

inline constexpr CLSID CLSID_Clipsource = {0xC4EF1AB7, 0xF52D, 0x4E83, {0x8C, 0x74, 0x0C, 0x51, 0x2F, 0xB7, 0xEA, 0x43}};
inline constexpr DWORD kSourceMerit = 0x00600000;  // MERIT_NORMAL

// The video subtypes of the clip's video codes, as the registration lists them (MPEG-4 and
// H.263 are the platform's, platform/media/dshow.h).
inline constexpr GUID SUBTYPE_VIDEO_OT127 = {0x9D4E3333, 0x807A, 0x4D85, {0x96, 0xC3, 0xC8, 0x58, 0x5E, 0x03, 0x78, 0x73}};
inline constexpr GUID SUBTYPE_VIDEO_8 = {0x0B55D6D1, 0xF6C2, 0x4F3C, {0x89, 0x27, 0xE0, 0x08, 0x2F, 0x0C, 0x3B, 0xF9}};
inline constexpr GUID MEDIASUBTYPE_MJPG = {0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

inline constexpr IID IID_IAMMediaContent = {0xFA2AA8F4, 0x8B62, 0x11D0, {0xA5, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}};

// The clip's metadata; each getter hands out a new BSTR (free it with SysFreeString).
class IAMMediaContent : public IUnknown {
 public:
  virtual HRESULT get_AuthorName(BSTR* text) = 0;
  virtual HRESULT get_Title(BSTR* text) = 0;
  virtual HRESULT get_Rating(BSTR* text) = 0;
  virtual HRESULT get_Description(BSTR* text) = 0;
  virtual HRESULT get_Copyright(BSTR* text) = 0;
  virtual HRESULT get_BaseURL(BSTR* text) = 0;

 protected:
  ~IAMMediaContent() = default;
};

// What DllRegisterServer writes under the filter's key: merit, "VideoOut" and "AudioOut".
platform::media::FilterRegistration SourceRegistration();

}  // namespace clipsource
