// What the players share of building a graph for a file: the source filter by the file's
// extension (the engine's registry map, then the platform's), loaded and added, and its
// "VideoOut" and "AudioOut" pins rendered.
#pragma once

#include <string>

#include "platform/media/dshow.h"

namespace media::engine {

template <typename T>
void ReleaseInto(T*& held) {
  if (held != nullptr) held->Release();
  held = nullptr;
}

// The extension with its dot, in lower case; empty without one.
std::u16string Extension(const std::u16string& path);
// The source filter's class for an extension: the engine's own map, then the platform's.
bool SourceFor(const std::u16string& ext, CLSID* clsid);
// The filter's pin of that name with a reference, or null.
IPin* PinNamed(IBaseFilter* filter, const std::u16string& name);
// "VideoOut", then "AudioOut": at least one must render.
bool RenderClipPins(IGraphBuilder* graph, IBaseFilter* source);
// The filter of `clsid`, loaded with the file and added under `name`; null on any failure.
IBaseFilter* LoadedSource(IGraphBuilder* graph, const CLSID& clsid, const std::u16string& path, const WCHAR* name);
// The registry's source for the extension, loaded and added, its pins rendered.
bool RegistrySourceBuild(IGraphBuilder* graph, const std::u16string& path, const std::u16string& ext);

}  // namespace media::engine
