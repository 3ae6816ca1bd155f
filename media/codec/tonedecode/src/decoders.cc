// The codecs of the transform, each over its outside library loaded by name.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/kernel/tick_log.h"
#include "media/codec/tonedecode/tonedecode.h"
#include "platform/kernel/kernel.h"
#include "platform/media/audio_codecs.h"
#include "platform/media/audio_decoders.h"

namespace tonedecode {

namespace {

// A loaded library with its entries bound in order; empty when one is missing.
class Library {
 public:
  // The order of `entries` fixes the index that Get takes later. One missing entry unloads the
  // library again, so a caller never sees a partly bound one. Loading a second time drops the
  // earlier module first.
  bool Load(const char16_t* name, std::initializer_list<const char*> entries) {
    Free();
    module_ = LoadLibrary(name);
    if (module_ == nullptr) return false;
    for (const char* entry : entries) {
      FARPROC function = GetProcAddress(module_, entry);
      if (function == nullptr) {
        Free();
        return false;
      }
      functions_.push_back(function);
    }
    return true;
  }
  // The bound pointers lead into the module, so they go before it is unloaded. Calling this on an
  // empty object does nothing.
  void Free() {
    functions_.clear();
    if (module_ != nullptr) FreeLibrary(module_);
    module_ = nullptr;
  }
  // The index isn't checked, so call this only after Load has succeeded. F must match the entry's
  // real signature, as the cast hides any mismatch.
  template <typename F>
  F Get(size_t i) const {
    return reinterpret_cast<F>(functions_[i]);
  }
  ~Library() { Free(); }

 private:
  HMODULE module_ = nullptr;
  std::vector<FARPROC> functions_;
};

// Answers GetParam from values known beforehand. The caller's buffer must suit the id: 20 bytes
// for AUDDEC_PARAM_FORMAT, 4 for the others. An unknown id returns false and leaves the buffer
// alone.
bool FixedParam(uint32_t id, void* value, const AudioDecoderFormat& format, uint32_t frame_bytes) {
  auto* word = static_cast<uint32_t*>(value);
  switch (id) {
    case AUDDEC_PARAM_SAMPLE_RATE: *word = format.sample_rate; return true;
    case AUDDEC_PARAM_CHANNELS: *word = format.channels; return true;
    case AUDDEC_PARAM_BITS: *word = format.bits; return true;
    case AUDDEC_PARAM_FORMAT: std::memcpy(value, &format, sizeof(format)); return true;
    case AUDDEC_PARAM_FRAME_BYTES: *word = frame_bytes; return true;
    default: return false;
  }
}

// The last two fields follow from the first three: 16-bit mono makes 2 bytes a sample, and 8000 *
// 2 = 16000 bytes a second. The frame sizes passed with these formats are 20 ms each: 320 bytes
// here, 640 for the wide one.
constexpr AudioDecoderFormat kNarrow{8000, 1, 16, 2, 16000};
constexpr AudioDecoderFormat kWide{16000, 1, 16, 2, 32000};

// The library exports a single create function; decoding, parameters and release go through
// function pointers in the object it returns. That object is therefore usable only while the
// library stays loaded.
class CAmrNbDecoder : public CAudioDecoder {
 public:
  // A virtual call in a destructor reaches this class's own Close, which has to run while library_
  // still exists; members are destroyed only after this body.
  ~CAmrNbDecoder() override { Close(); }
  bool Open() override {
    Close();
    if (!library_.Load(u"GSMAMRDLL.dll", {"gCreateGsmAmrDecoder"})) return Fail();
    int result = library_.Get<int (*)(AudioDecoderObject**)>(0)(&object_);
    if (result != 0 || object_ == nullptr) {
      platform::DebugTickPrintf("gCreateGsmAmrDecoder() Fail 0x%X", static_cast<unsigned>(result));
      // Whatever pointer came back with an error is forgotten here, so that the Close inside Fail
      // doesn't release it.
      object_ = nullptr;
      return Fail();
    }
    // The source filter hands AMR frames as they are stored in files.
    object_->set_parameter(object_, kAmrDecoderFormatParameter, kAmrFormatStorage);
    return true;
  }
  // Release comes before unloading, because its code lives in the library. The result is true only
  // when an object existed and its release returned 0, so closing a decoder that was never opened
  // gives false.
  bool Close() override {
    bool deleted = object_ != nullptr && object_->release(object_) == 0;
    object_ = nullptr;
    library_.Free();
    return deleted;
  }
  bool Decode(const uint8_t* in, uint32_t* in_length, uint8_t* out, uint32_t* out_length) override {
    if (object_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready.");
      return false;
    }
    // The object takes signed ints, so the lengths go through local copies: bytes available and
    // output room on the way in, bytes consumed and produced on the way out. After a failure the
    // caller's values are unchanged.
    int consumed = static_cast<int>(*in_length);
    int produced = static_cast<int>(*out_length);
    int result = object_->decode(object_, in, &consumed, out, &produced);
    if (result != 0) {
      platform::DebugTickPrintf("vDecodeFrame() Fail 0x%X", static_cast<unsigned>(result));
      return false;
    }
    *in_length = static_cast<uint32_t>(consumed);
    *out_length = static_cast<uint32_t>(produced);
    return true;
  }
  bool GetParam(uint32_t id, void* value) override {
    if (object_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready!");
      return false;
    }
    return FixedParam(id, value, kNarrow, 320);
  }

 private:
  bool Fail() {
    Close();
    return false;
  }
  Library library_;
  AudioDecoderObject* object_ = nullptr;
};

// AMR-WB, EVRC and QCELP: create, reset, delete and decode entries under one prefix.
class CSpeechDecoder : public CAudioDecoder {
 public:
  // The prefix forms the entry names, so "EVRCDEC" gives "EVRCDEC_CreateDecoder". Their order sets
  // the indexes used below: 0 create, 1 reset, 2 delete, 3 decode. The library name is kept as a
  // bare pointer and must outlive the decoder; MakeDecoder passes literals.
  CSpeechDecoder(const char16_t* library, const char* prefix, AudioDecoderFormat format, uint32_t frame_bytes)
      : library_name_(library), prefix_(prefix), format_(format), frame_bytes_(frame_bytes) {
    names_ = {prefix_ + "_CreateDecoder", prefix_ + "_ResetDecoder", prefix_ + "_DeleteDecoder",
              prefix_ + "_DecodeFrame"};
  }
  ~CSpeechDecoder() override { Close(); }
  bool Open() override {
    Close();
    // The || chain stops at the first failure, so create runs only with the entries bound and
    // reset only with an instance. If reset fails, Close deletes the instance just made.
    if (!library_.Load(library_name_, {names_[0].c_str(), names_[1].c_str(), names_[2].c_str(), names_[3].c_str()}) ||
        library_.Get<SpeechCreateFn>(0)(&instance_) != 0 || instance_ == nullptr ||
        library_.Get<SpeechResetFn>(1)(instance_) != 0) {
      Close();
      return false;
    }
    return true;
  }
  bool Close() override {
    // A non-null instance means the library is still loaded, so entry 2 can be fetched. With no
    // instance the lookup is skipped, as the list of entries may be empty.
    bool deleted = instance_ != nullptr && library_.Get<SpeechDeleteFn>(2)(instance_) == 0;
    instance_ = nullptr;
    library_.Free();
    return deleted;
  }
  bool Decode(const uint8_t* in, uint32_t* in_length, uint8_t* out, uint32_t* out_length) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready.");
      return false;
    }
    // The caller's length pointers go straight to the library, so unlike in the AMR-NB decoder
    // they may have changed even when the call fails.
    int result = library_.Get<SpeechDecodeFn>(3)(instance_, in, in_length, out, out_length);
    if (result != 0) {
      platform::DebugTickPrintf("%s_DecodeFrame() Fail 0x%X", prefix_.c_str(), static_cast<unsigned>(result));
      return false;
    }
    return true;
  }
  bool GetParam(uint32_t id, void* value) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready!");
      return false;
    }
    return FixedParam(id, value, format_, frame_bytes_);
  }

 private:
  const char16_t* library_name_;
  std::string prefix_;
  std::vector<std::string> names_;
  AudioDecoderFormat format_;
  uint32_t frame_bytes_;
  Library library_;
  AudioDecoderInstance* instance_ = nullptr;
};

// The output format isn't fixed for this codec: Open works it out from what the library reads in
// the config bytes, so GetParam has meaningful answers only after a successful Open.
class CAacSbrDecoder : public CAudioDecoder {
 public:
  explicit CAacSbrDecoder(std::vector<uint8_t> config) : config_(std::move(config)) {}
  ~CAacSbrDecoder() override { Close(); }
  bool Open() override {
    Close();
    if (config_.empty()) {
      platform::DebugTickPrintf("Null Config Data!");
      return false;
    }
    // This order isn't the order of use. The indexes are 0 reset, 1 frame info, 2 delete, 3
    // create, 4 decode, and the Get calls below depend on them.
    if (!library_.Load(u"DrMp4SbrDec.dll", {"AACDEC_ResetDecoder", "AACDEC_GetSBRFrameInfo", "AACDEC_DeleteDecoder",
                                             "AACDEC_CreateSBRDecoder", "AACDEC_DecodeFrame"})) {
      return Fail();
    }
    auto frame_info = library_.Get<AacGetFrameInfoFn>(1);
    auto size = static_cast<uint32_t>(config_.size());
    int result = frame_info(config_.data(), size, 1, &info_);
    // The query is tried with 1 as its third argument and then with 0; Open gives up only if both
    // fail, and the code logged is that of the second try.
    if (result != 0) result = frame_info(config_.data(), size, 0, &info_);
    if (result != 0) {
      platform::DebugTickPrintf("AACDEC_GetFrameInfo() Fail 0x%X", static_cast<unsigned>(result));
      return Fail();
    }
    result = library_.Get<AacCreateFn>(3)(&instance_, config_.data(), size);
    if (result != 0 || instance_ == nullptr) {
      platform::DebugTickPrintf("AACDEC_CreateSBRDecoder() Fail 0x%X", static_cast<unsigned>(result));
      instance_ = nullptr;
      return Fail();
    }
    // More than two channels are presented as two: a count of 6 gives 2 channels and a block of 4
    // bytes.
    format_.channels = std::min<uint32_t>(info_.channels, 2);
    format_.bits = 16;
    format_.sample_rate = info_.sample_rate;
    uint32_t reset_rate = info_.sample_rate;
    // Both conditions must hold. With sbr set, a reported 96000 makes the output rate
    // alt_sample_rate and passes 1 to the reset entry in place of a rate; exactly 48000 keeps its
    // own rate for both.
    if (info_.sbr != 0 && info_.sample_rate > 48000) {
      format_.sample_rate = info_.alt_sample_rate;
      reset_rate = 1;
    }
    // Computed after the rate is settled, since avg_bytes depends on it: stereo at 44100 gives 4
    // bytes a block and 176400 bytes a second.
    format_.block_align = format_.channels * 2;
    format_.avg_bytes = format_.sample_rate * format_.block_align;
    // Reset needs the instance, info_ and the chosen rate, so it comes last. If it fails, Fail
    // deletes the instance and unloads the library.
    result = library_.Get<AacResetFn>(0)(instance_, &info_, reset_rate);
    if (result != 0) {
      platform::DebugTickPrintf("AACDEC_ResetDecoder() Fail 0x%X", static_cast<unsigned>(result));
      return Fail();
    }
    return true;
  }
  bool Close() override {
    bool deleted = false;
    if (instance_ != nullptr) {
      int result = library_.Get<AacDeleteFn>(2)(instance_);
      deleted = result == 0;
      // A failed delete is logged and reported, but the instance is still forgotten and the
      // library unloaded, so there is no second attempt.
      if (!deleted) {
        platform::DebugTickPrintf("AACDEC_DeleteDecoder(%u), Faild 0x%X",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance_)), static_cast<unsigned>(result));
      }
    }
    instance_ = nullptr;
    library_.Free();
    return deleted;
  }
  bool Decode(const uint8_t* in, uint32_t* in_length, uint8_t* out, uint32_t* out_length) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready.");
      return false;
    }
    int result = library_.Get<AacDecodeFn>(4)(instance_, in, in_length, out, out_length);
    if (result != 0) {
      platform::DebugTickPrintf("AACDEC_DecodeFrame() Fail 0x%X", static_cast<unsigned>(result));
      return false;
    }
    return true;
  }
  bool GetParam(uint32_t id, void* value) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready!");
      return false;
    }
    // The frame size is the one the library reported in info_; the other answers come from the
    // format worked out in Open.
    return FixedParam(id, value, format_, info_.frame_bytes);
  }

 private:
  bool Fail() {
    Close();
    return false;
  }
  std::vector<uint8_t> config_;
  Library library_;
  AacFrameInfo info_{};
  AudioDecoderFormat format_{};
  AudioDecoderInstance* instance_ = nullptr;
};

class CRealAudioDecoder : public CAudioDecoder {
 public:
  CRealAudioDecoder(uint16_t flavor, uint32_t frame_size) : flavor_(flavor), frame_size_(frame_size) {}
  ~CRealAudioDecoder() override { Close(); }
  bool Open() override {
    Close();
    if (!library_.Load(u"realAudioDec.dll", {"gDrkReal_CreateAudioCodacMgr", "gDrkReal_AudioDelete",
                                              "gDrkReal_AudioDecode", "gDrkReal_AudioSetParam",
                                              "gDrkReal_AudioGetParam", "gDrkReal_AudioReset"})) {
      return false;
    }
    // A zero flavor or frame size is refused before the create entry is called.
    if (flavor_ == 0 || frame_size_ == 0 || library_.Get<RealCreateFn>(0)(&instance_, flavor_, frame_size_) != 0 ||
        instance_ == nullptr) {
      platform::DebugTickPrintf("m_lpfn_CreateDecoder fail \n");
      instance_ = nullptr;
      Close();
      return false;
    }
    // Needs the live instance made just above. Without a frame size GetParam would have nothing to
    // answer, so a failure here undoes the whole Open.
    if (!FrameSizeHook()) {
      Close();
      return false;
    }
    return true;
  }
  bool FrameSizeHook() override {
    uint32_t value = 0;
    if (library_.Get<RealGetParamFn>(4)(instance_, 2, &value) != 0) return false;
    // The library's answer to parameter 2 is doubled: 1024 gives a frame of 2048 bytes.
    frame_bytes_ = 2 * value;
    return true;
  }
  bool Close() override {
    bool deleted = instance_ != nullptr && library_.Get<RealDeleteFn>(1)(instance_) == 0;
    instance_ = nullptr;
    library_.Free();
    return deleted;
  }
  bool Decode(const uint8_t* in, uint32_t* in_length, uint8_t* out, uint32_t* out_length) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready.");
      return false;
    }
    return library_.Get<RealDecodeFn>(2)(instance_, in, in_length, out, out_length) == 0;
  }
  bool GetParam(uint32_t id, void* value) override {
    if (instance_ == nullptr) {
      platform::DebugTickPrintf("Decoder not ready!");
      return false;
    }
    // Only the frame size is known here. Requests for rate, channels, bits or the whole format
    // return false, so a caller has to take those from elsewhere.
    if (id != AUDDEC_PARAM_FRAME_BYTES) return false;
    *static_cast<uint32_t*>(value) = frame_bytes_;
    return true;
  }

 private:
  uint16_t flavor_;
  uint32_t frame_size_;
  uint32_t frame_bytes_ = 0;
  Library library_;
  AudioDecoderInstance* instance_ = nullptr;
};

}  // namespace

// Only builds the object; no library is loaded until Open, so a non-null result doesn't mean that
// the codec is available. The block must hold at least the 18 bytes of a WAVEFORMATEX, even for
// codecs that read nothing from it.
std::unique_ptr<CAudioDecoder> MakeDecoder(const GUID& subtype, const std::vector<uint8_t>& format) {
  constexpr size_t kWaveBytes = 18;
  if (format.size() < kWaveBytes) return nullptr;
  if (subtype == MEDIASUBTYPE_AacSbr || subtype == MEDIASUBTYPE_AacSbr2) {
    platform::DebugTickPrintf("nVOLSize %u", static_cast<unsigned>(format.size() - kWaveBytes));
    // The decoder gets its own copy of the bytes after the first 18. A block of exactly 18 leaves
    // an empty config, which is accepted here and refused later by Open.
    return std::make_unique<CAacSbrDecoder>(std::vector<uint8_t>(format.begin() + kWaveBytes, format.end()));
  }
  if (subtype == MEDIASUBTYPE_AmrNb) return std::make_unique<CAmrNbDecoder>();
  if (subtype == MEDIASUBTYPE_AmrWb) return std::make_unique<CSpeechDecoder>(u"DrAmrWbDecDll.dll", "AMRWBDEC", kWide, 640);
  if (subtype == MEDIASUBTYPE_Evrc || subtype == MEDIASUBTYPE_Evrc2) {
    return std::make_unique<CSpeechDecoder>(u"DrEvrcDec.dll", "EVRCDEC", kNarrow, 320);
  }
  if (subtype == MEDIASUBTYPE_Qcelp) return std::make_unique<CSpeechDecoder>(u"DrQcelpDec.dll", "QCELPDEC", kNarrow, 320);
  if (subtype == MEDIASUBTYPE_RealAudio) {
    // Exactly 18 + 8 bytes. Of the eight, the first two hold the flavor and the last four the
    // frame size; bytes 20 and 21 aren't read.
    if (format.size() != 26) return nullptr;
    // Both values are little-endian: 0x01 0x02 reads as 0x0201, or 513.
    uint16_t flavor = static_cast<uint16_t>(format[18] | format[19] << 8);
    // Each byte is widened to uint32_t before its shift, so a top byte of 0x80 or more doesn't run
    // into the sign bit of an int.
    uint32_t frame_size = uint32_t{format[22]} | uint32_t{format[23]} << 8 | uint32_t{format[24]} << 16 |
                          uint32_t{format[25]} << 24;
    return std::make_unique<CRealAudioDecoder>(flavor, frame_size);
  }
  return nullptr;
}

}  // namespace tonedecode
