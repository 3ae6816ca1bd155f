/*
 * Finds the source filter registered for a file's extension, loads the file into it and connects
 * its outputs. RegistrySourceBuild runs the whole chain, from SourceFor through LoadedSource to
 * RenderClipPins, and the steps can also be used alone. Filters and pins are handed back with a
 * reference that the caller must release.
 */
#include "media/codec/engine/src/graph_build.h"

#include "platform/com/com.h"
#include "platform/registry/registry.h"

namespace media::engine {

std::u16string Extension(const std::u16string& path) {
  const size_t dot = path.rfind(u'.');
  // A backslash after the last dot means the dot belongs to a folder: "C:\a.b\song" gives an empty
  // string, "C:\a\Song.MP3" gives ".mp3".
  if (dot == std::u16string::npos || path.find(u'\\', dot) != std::u16string::npos) return u"";
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return ext;
}

// The source filter's class for an extension: the engine's own map, then the platform's.
bool SourceFor(const std::u16string& ext, CLSID* clsid) {
  std::u16string text = platform::reg::ReadString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\DirectShow\\Extensions\\" + ext,
                                                  u"Source Filter", u"", 64);
  // The platform's map is asked only when the engine's own has no text; text there that is not a
  // valid CLSID fails without a second lookup.
  if (text.empty()) {
    text = platform::reg::ReadString(HKEY_CLASSES_ROOT, u"Media Type\\Extensions\\" + ext, u"Source Filter", u"", 64);
  }
  return !text.empty() && SUCCEEDED(CLSIDFromString(text.c_str(), clsid));
}

IPin* PinNamed(IBaseFilter* filter, const std::u16string& name) {
  for (int i = 0;; ++i) {
    IPin* pin = nullptr;
    // Running out of pins ends the loop; pins that do not match are released on the way.
    if (filter->GetPin(i, &pin) != S_OK) return nullptr;
    if (pin->Name() == name) return pin;
    pin->Release();
  }
}

// "VideoOut", then "AudioOut": at least one must render.
bool RenderClipPins(IGraphBuilder* graph, IBaseFilter* source) {
  bool any = false;
  for (const char16_t* name : {u"VideoOut", u"AudioOut"}) {
    IPin* pin = PinNamed(source, name);
    if (pin == nullptr) continue;
    any |= SUCCEEDED(graph->Render(pin));
    pin->Release();
  }
  return any;
}

// The filter of `clsid`, loaded with the file and added under `name`.
IBaseFilter* LoadedSource(IGraphBuilder* graph, const CLSID& clsid, const std::u16string& path, const WCHAR* name) {
  IBaseFilter* source = nullptr;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&source)))) {
    return nullptr;
  }
  IFileSourceFilter* load = QueryAs<IFileSourceFilter>(source, IID_IFileSourceFilter);
  const bool loaded = load != nullptr && SUCCEEDED(load->Load(path.c_str(), nullptr));
  ReleaseInto(load);
  // ReleaseInto also nulls the pointer, so a failure returns null. On success the caller's
  // reference is separate from the graph's.
  if (!loaded || FAILED(graph->AddFilter(source, name))) ReleaseInto(source);
  return source;
}

bool RegistrySourceBuild(IGraphBuilder* graph, const std::u16string& path, const std::u16string& ext) {
  CLSID clsid{};
  if (!SourceFor(ext, &clsid)) return false;
  IBaseFilter* source = LoadedSource(graph, clsid, path, nullptr);
  if (source == nullptr) return false;
  const bool rendered = RenderClipPins(graph, source);
  source->Release();
  return rendered;
}

}  // namespace media::engine
