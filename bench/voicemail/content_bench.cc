// Throughput of the message content's text decoders beside glibc's iconv on the same bytes, and
// of the SMIL index parse beside libxml2's streaming reader (what `xmllint --stream` runs) on one
// large SMIL document, in one run.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <libxml/xmlreader.h>

#include <string>
#include <vector>

#include "messaging/voicemail/content/charsets.h"
#include "messaging/voicemail/content/xml_document.h"

namespace {

using namespace messaging::voicemail;

// 1 MiB of text: UTF-8 (ASCII with two-, three- and four-byte characters), or the printable
// bytes that every 8-bit charset here assigns (0x20 to 0x7F and 0xA0 to 0xFF).
std::string Utf8Text() {
  std::string out;
  while (out.size() < (1u << 20)) out += "Hello, caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80\n";
  return out;
}
std::string ByteText() {
  std::string out;
  for (int b = 0; out.size() < (1u << 20); b = (b + 1) % 0x100) {
    if ((b >= 0x20 && b < 0x80) || b >= 0xA0) out.push_back(static_cast<char>(b));
  }
  return out;
}

void Ours(benchmark::State& state, int decoder, const std::string& bytes) {
  std::u16string text;
  for (auto _ : state) {
    int s = decoder;
    benchmark::DoNotOptimize(DecodeText(bytes, &s, &text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void Iconv(benchmark::State& state, const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-16LE", from);
  std::vector<char> out(bytes.size() * 4);
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t in_left = bytes.size();
    char* dst = out.data();
    size_t out_left = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &in_left, &dst, &out_left));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeUtf8(benchmark::State& state) { Ours(state, kDecodeUtf8, Utf8Text()); }
void BM_IconvUtf8(benchmark::State& state) { Iconv(state, "UTF-8", Utf8Text()); }
void BM_DecodeLatin1(benchmark::State& state) { Ours(state, kDecodeLatin1, ByteText()); }
void BM_IconvLatin1(benchmark::State& state) { Iconv(state, "ISO-8859-1", ByteText()); }
void BM_DecodeCp1250(benchmark::State& state) { Ours(state, kDecodeCp1250, ByteText()); }
void BM_IconvCp1250(benchmark::State& state) { Iconv(state, "CP1250", ByteText()); }
BENCHMARK(BM_DecodeUtf8);
BENCHMARK(BM_IconvUtf8);
BENCHMARK(BM_DecodeLatin1);
BENCHMARK(BM_IconvLatin1);
BENCHMARK(BM_DecodeCp1250);
BENCHMARK(BM_IconvCp1250);

// About 2 MB of SMIL: 20000 slides of three media each.
const std::string& LargeSmil() {
  static const std::string text = [] {
    std::string s = "<smil><head><layout><root-layout width=\"176\" height=\"144\"/>"
                    "<region id=\"Image\" width=\"100%\" height=\"66%\"/></layout></head><body>\n";
    for (int i = 0; i < 20000; ++i) {
      const std::string n = std::to_string(i);
      s += "<par dur=\"2000ms\"><img src=\"image" + n + ".jpg\" region=\"Image\"/><text src=\"text" + n +
           ".txt\" region=\"Text\" fontsize=\"12\"/><audio src=\"sound" + n + ".amr\"/></par>\n";
    }
    return s + "</body></smil>\n";
  }();
  return text;
}

void BM_SmilIndex(benchmark::State& state) {
  const std::string& text = LargeSmil();
  for (auto _ : state) {
    XmlDocument xml;
    benchmark::DoNotOptimize(xml.SetDoc(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SmilIndex);

void BM_LibxmlStream(benchmark::State& state) {
  const std::string& text = LargeSmil();
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, 0);
    int nodes = 0;
    while (xmlTextReaderRead(reader) == 1) ++nodes;
    xmlFreeTextReader(reader);
    benchmark::DoNotOptimize(nodes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LibxmlStream);

}  // namespace
BENCHMARK_MAIN();
