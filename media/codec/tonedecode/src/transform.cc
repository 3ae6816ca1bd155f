/*
 * Turns compressed audio samples into PCM, gathering decoded frames until about 200 ms are waiting
 * and then passing them on as one output sample. CheckInputType has to succeed first: it makes and
 * opens the decoder and sets the frame size, block size and output format that the other methods
 * read. Transform decodes into a shared buffer, in which fill_ counts the waiting bytes, and Emit
 * copies PCM from its front into the output sample. Drain hands out what is left at the end of the
 * stream, and EndFlush discards it.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/kernel/tick_log.h"
#include "media/codec/tonedecode/tonedecode.h"

namespace tonedecode {

namespace {

// The fields of a WAVEFORMATEX take 2+2+4+4+2+2+2 = 18 bytes; sizeof may add padding at the end,
// so copies use this count.
constexpr size_t kWaveBytes = 18;
// Up to this many bytes left over after a decode count as padding, not as a further frame.
constexpr uint32_t kFrameSlack = 4;
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

void TraceGuid(const char* what, const GUID& g) {
  platform::DebugTickPrintf("%s (%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X)", what, static_cast<unsigned>(g.Data1), g.Data2,
          g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool Registered(const GUID& subtype) {
  for (const GUID& g : {MEDIASUBTYPE_AacSbr, MEDIASUBTYPE_AacSbr2, MEDIASUBTYPE_AmrNb, MEDIASUBTYPE_AmrWb,
                        MEDIASUBTYPE_Evrc, MEDIASUBTYPE_Qcelp, MEDIASUBTYPE_RealAudio}) {
    if (subtype == g) return true;
  }
  return false;
}

}  // namespace

CAudioDecodeTransform::~CAudioDecodeTransform() { DropDecoder(); }

void CAudioDecodeTransform::DropDecoder() {
  if (decoder_ != nullptr) decoder_->Close();
  decoder_.reset();
}

// More than a check: it replaces the decoder and discards waiting PCM. A wrong major or format
// type returns before that and leaves the present decoder in place, while a refused subtype leaves
// none.
HRESULT CAudioDecodeTransform::CheckInputType(const CMediaType& type) {
  TraceGuid("majortype", type.majortype);
  TraceGuid("subtype", type.subtype);
  TraceGuid("FormatType", type.formattype);
  if (!(type.majortype == MEDIATYPE_Audio)) {
    TraceGuid("Not accept majortype", type.majortype);
    return VFW_E_INVALIDMEDIATYPE;
  }
  platform::DebugTickPrintf("MEDIATYPE_Audio: cbFormat:%d ", static_cast<int>(type.format.size()));
  bool wave = type.formattype == FORMAT_WaveFormatEx && !type.format.empty();
  if (!wave && !(type.formattype == FORMAT_ZylAudio1) && !(type.formattype == FORMAT_ZylAudio2)) {
    return VFW_E_INVALIDMEDIATYPE;
  }
  DropDecoder();
  buffer_.clear();
  fill_ = 0;
  decoder_ = MakeDecoder(type.subtype, type.format);
  if (decoder_ == nullptr) {
    TraceGuid("Not accept subtype", type.subtype);
    return VFW_E_INVALIDMEDIATYPE;
  }
  WAVEFORMATEX input{};
  std::memcpy(&input, type.format.data(), kWaveBytes);
  if (type.subtype == MEDIASUBTYPE_AacSbr || type.subtype == MEDIASUBTYPE_AacSbr2) {
    // A first estimate from the input type, for 16-bit stereo 2 * 16 * 1024 / 8 = 4096 bytes. Once
    // the decoder is open, its own frame size replaces it.
    frame_bytes_ = std::min<uint32_t>(input.nChannels, 2) * input.wBitsPerSample * 1024 / 8;
  } else if (type.subtype == MEDIASUBTYPE_AmrNb || type.subtype == MEDIASUBTYPE_AmrWb) {
    frame_bytes_ = input.nAvgBytesPerSec * 20 / 1000;
  }
  block_bytes_ = input.nAvgBytesPerSec * 200 / 1000;

  HRESULT result = S_OK;
  if (!decoder_->Open()) {
    result = E_FAIL;
  } else {
    output_format_ = input;
    uint32_t frame = 0;
    // A frame size of zero is refused because Transform offers the decoder exactly this much room
    // for its output.
    if (!decoder_->GetParam(AUDDEC_PARAM_FRAME_BYTES, &frame) || frame == 0) {
      result = E_FAIL;
    } else {
      frame_bytes_ = frame;
      block_bytes_ = std::max(block_bytes_, frame_bytes_);
    }
    AudioDecoderFormat format{};
    // RealAudio skips this query and keeps the input's format as output format, with a block of
    // 200 ms at the input's byte rate or one frame, whichever is larger.
    if (result == S_OK && !(type.subtype == MEDIASUBTYPE_RealAudio)) {
      if (!decoder_->GetParam(AUDDEC_PARAM_FORMAT, &format)) {
        result = E_FAIL;
      } else {
        output_format_.nChannels = static_cast<WORD>(std::min<uint32_t>(format.channels, 2));
        output_format_.nSamplesPerSec = format.sample_rate;
        output_format_.wBitsPerSample = static_cast<WORD>(format.bits == 0 ? 16 : format.bits);
        output_format_.nBlockAlign = static_cast<WORD>(format.block_align);
        output_format_.nAvgBytesPerSec = format.avg_bytes;
        // Never below one frame, so that a frame always fits behind a partial block.
        block_bytes_ = std::max(format.avg_bytes * 200 / 1000, frame_bytes_);
      }
    }
    platform::DebugTickPrintf("nChannels %u, nSamplesPerSec %u, wBitsPerSample %u, nBlockAlign %u, nAvgBytesPerSec %u",
            output_format_.nChannels, static_cast<unsigned>(output_format_.nSamplesPerSec),
            output_format_.wBitsPerSample, output_format_.nBlockAlign,
            static_cast<unsigned>(output_format_.nAvgBytesPerSec));
    if (result == S_OK) {
      try {
        // One frame must fit behind the waiting bytes. fill_ stays within one block and a frame is
        // no larger than a block, so three blocks leave room, and the rest serves samples that
        // hold several frames.
        buffer_.assign(size_t{3} * block_bytes_, 0);
        fill_ = 0;
      } catch (const std::bad_alloc&) {
        platform::DebugTickPrintf("Memory not enough!");
        result = E_FAIL;
      }
    }
  }
  // After a failure neither decoder nor buffer remains, and Transform answers E_UNEXPECTED on that
  // state.
  if (result != S_OK) {
    DropDecoder();
    platform::DebugTickPrintf("Creat Decode Fail");
    buffer_.clear();
  }
  platform::DebugTickPrintf("CheckInputType :0x%08X", static_cast<unsigned>(result));
  return result;
}

HRESULT CAudioDecodeTransform::CheckTransform(const CMediaType& in, const CMediaType& out) const {
  if (in.majortype == MEDIATYPE_Audio && out.majortype == MEDIATYPE_Audio && out.subtype == MEDIASUBTYPE_PCM &&
      Registered(in.subtype)) {
    return S_OK;
  }
  return VFW_E_INVALIDMEDIATYPE;
}

HRESULT CAudioDecodeTransform::GetMediaType(int position, CMediaType* type) const {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (type == nullptr) return E_POINTER;
  *type = CMediaType{};
  type->majortype = MEDIATYPE_Audio;
  type->subtype = MEDIASUBTYPE_PCM;
  type->formattype = FORMAT_WaveFormatEx;
  type->bFixedSizeSamples = true;
  type->lSampleSize = 3 * block_bytes_;
  WAVEFORMATEX wave{};
  // Tag 1 is plain PCM. output_format_ began as a copy of the input's header, so its tag and
  // cbSize are not passed on.
  wave.wFormatTag = 1;
  wave.nChannels = output_format_.nChannels;
  wave.nSamplesPerSec = output_format_.nSamplesPerSec;
  wave.nAvgBytesPerSec = output_format_.nAvgBytesPerSec;
  wave.nBlockAlign = output_format_.nBlockAlign;
  wave.wBitsPerSample = output_format_.wBitsPerSample == 0 ? 16 : output_format_.wBitsPerSample;
  wave.cbSize = 0;
  type->format.resize(kWaveBytes);
  std::memcpy(type->format.data(), &wave, kWaveBytes);
  return S_OK;
}

// Fills wanted_size even when the verdict is E_FAIL; the filter's first call relies on that to
// learn the size.
HRESULT CAudioDecodeTransform::DecideBufferSize(long granted_count, long granted_size, long* wanted_size) const {
  long size = static_cast<long>(3 * block_bytes_);
  platform::DebugTickPrintf("Buffer Size %u", static_cast<unsigned>(size));
  if (wanted_size != nullptr) *wanted_size = size;
  return granted_count < 1 || granted_size < size ? E_FAIL : S_OK;
}

// Copies from the front of the buffer but leaves fill_ to the caller. Preroll is tested before
// drop_next_, so a preroll block does not use up the drop owed after a flush.
HRESULT CAudioDecodeTransform::Emit(const CMediaSample& in, CMediaSample* out, uint32_t length, bool own_times) {
  if (out->data == nullptr || out->size < static_cast<long>(length)) return E_FAIL;
  std::memcpy(out->data, buffer_.data(), length);
  if (in.preroll || length == 0) return S_FALSE;
  if (drop_next_) {
    drop_next_ = false;
    return S_FALSE;
  }
  // The output sample arrives with the input's start, which is where the waiting block ends. 2880
  // bytes at 16000 bytes/s last 180 ms, so an input starting at 1180 ms gives a block from 1000 to
  // 1180 ms.
  if (own_times && output_format_.nAvgBytesPerSec != 0) {
    REFERENCE_TIME end = out->start;
    REFERENCE_TIME duration = static_cast<REFERENCE_TIME>(length) * kUnitsPerSecond / output_format_.nAvgBytesPerSec;
    out->start = std::max<REFERENCE_TIME>(end - duration, 0);
    out->stop = end;
    out->times_set = true;
  }
  out->actual = static_cast<long>(length);
  return S_OK;
}

// Decodes one frame behind the waiting PCM, then looks at what is left of the input. With nothing
// but slack left the frame joins the current block; otherwise the sample holds several frames, and
// all PCM leaves at once.
HRESULT CAudioDecodeTransform::Transform(const CMediaSample& in, CMediaSample* out) {
  if (decoder_ == nullptr || buffer_.empty() || out == nullptr) return E_UNEXPECTED;
  decoder_->SetPreroll(in.preroll);
  if (in.data == nullptr || in.actual < 1) {
    platform::DebugTickPrintf("Actual Buffer Len <= 0");
    return S_FALSE;
  }
  const auto length = static_cast<uint32_t>(std::min(in.actual, in.size));
  const uint32_t capacity = static_cast<uint32_t>(buffer_.size());
  uint32_t consumed = length;
  uint32_t produced = frame_bytes_;
  if (!decoder_->Decode(in.data, &consumed, buffer_.data() + fill_, &produced)) {
    platform::DebugTickPrintf("m_pCodec->Process() Failed 0x%X", static_cast<unsigned>(E_FAIL));
    return S_FALSE;
  }
  // The decoder's counts are cut to what it was offered, so the offsets derived from them stay
  // inside both buffers.
  consumed = std::min(consumed, length);
  produced = std::min(produced, frame_bytes_);
  if (length - consumed <= kFrameSlack) {
    // The frame that would fill the block pushes out the earlier ones instead. With 320-byte
    // frames and 3200-byte blocks, nine frames (2880) wait, and the tenth sends them and starts
    // the next block.
    if (fill_ + produced < block_bytes_) {
      if (fill_ == 0) block_start_ = in.start;
      fill_ += produced;
      return S_FALSE;
    }
    uint32_t before = fill_;
    HRESULT result = Emit(in, out, before, true);
    // Must follow Emit, which still reads the front of the buffer. The move happens even if Emit
    // delivered nothing, so the new frame is kept.
    std::memmove(buffer_.data(), buffer_.data() + before, produced);
    fill_ = produced;
    block_start_ = in.start;
    return result;
  }
  uint32_t total = fill_ + produced;
  uint32_t offset = consumed;
  uint32_t last = produced;
  // A further frame is offered as much room as the last one produced, and decoding stops once that
  // much no longer fits in the buffer.
  while (length - offset > kFrameSlack && last > 0 && total + last <= capacity) {
    uint32_t step = length - offset;
    uint32_t more = last;
    if (!decoder_->Decode(in.data + offset, &step, buffer_.data() + total, &more) || step == 0) break;
    offset += std::min(step, length - offset);
    more = std::min(more, last);
    total += more;
    last = more;
  }
  fill_ = 0;
  return Emit(in, out, total, false);
}

// No input sample marks the end here, so the times run forward from block_start_: 960 bytes at
// 16000 bytes/s last 60 ms. fill_ is cleared first, so a second call returns S_FALSE.
HRESULT CAudioDecodeTransform::Drain(CMediaSample* out) {
  if (out == nullptr || fill_ == 0) return S_FALSE;
  const uint32_t length = fill_;
  fill_ = 0;
  if (out->data == nullptr || out->size < static_cast<long>(length)) return E_FAIL;
  std::memcpy(out->data, buffer_.data(), length);
  if (drop_next_) {
    drop_next_ = false;
    return S_FALSE;
  }
  const REFERENCE_TIME duration =
      output_format_.nAvgBytesPerSec == 0 ? 0
                                          : static_cast<REFERENCE_TIME>(length) * kUnitsPerSecond / output_format_.nAvgBytesPerSec;
  out->start = block_start_;
  out->stop = block_start_ + duration;
  out->times_set = true;
  out->preroll = false;
  out->actual = static_cast<long>(length);
  return S_OK;
}

// Waiting PCM belongs to the position before the flush. The decoder stays open, and the next block
// that is not preroll is withheld by drop_next_.
HRESULT CAudioDecodeTransform::EndFlush() {
  fill_ = 0;
  drop_next_ = true;
  return S_OK;
}

}  // namespace tonedecode
