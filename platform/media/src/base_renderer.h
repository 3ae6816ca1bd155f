// The base of the graph's renderers: one input pin whose samples wait while paused (and, when
// paced, until their start on the clock), then are rendered; the end of the stream reported once
// running and rendered out.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/media/filter_base.h"

namespace platform::media {

// A filter with one input pin whose samples wait while paused (and, when paced, until their
// start on the clock), then are rendered. The end of the stream is reported once running and
// rendered out.
class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(const CLSID& clsid, bool paced) : CBaseFilter(clsid), pin_(this), paced_(paced) {}

  int GetPinCount() override { return 1; }
  CBasePin* GetPinAt(int index) override { return index == 0 ? &pin_ : nullptr; }

  HRESULT Stop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      cv_.notify_all();
    }
    OnStop();
    const HRESULT hr = CBaseFilter::Stop();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    eos_ = false;
    rendered_ = false;
    cued_ = false;
    complete_sent_ = false;
    return hr;
  }
  // Paused, the renderer is cued once it holds its first sample (or the end of the stream):
  // until then the state is intermediate, for up to `timeout_ms` of real time.
  HRESULT GetState(DWORD timeout_ms, FILTER_STATE* state) override {
    if (state == nullptr) return E_POINTER;
    std::unique_lock lock(mutex_);
    *state = state_;
    if (state_ != State_Paused) return S_OK;
    const bool cued = cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                                   [this] { return cued_ || stopping_ || state_ != State_Paused; });
    return cued ? S_OK : VFW_S_STATE_INTERMEDIATE;
  }
  HRESULT Pause() override {
    const HRESULT hr = CBaseFilter::Pause();
    std::lock_guard lock(mutex_);
    cv_.notify_all();
    return hr;
  }
  HRESULT Run(REFERENCE_TIME start) override {
    const HRESULT hr = CBaseFilter::Run(start);
    {
      std::lock_guard lock(mutex_);
      cv_.notify_all();
    }
    if (SUCCEEDED(hr)) MaybeComplete();
    return hr;
  }

 protected:
  virtual HRESULT CheckMediaType(const CMediaType& type) = 0;
  virtual HRESULT Render(const CMediaSample& sample, REFERENCE_TIME stream_time) = 0;
  // Waits until what was rendered has been played; false when stopped or flushed meanwhile.
  virtual bool WaitRendered() { return true; }
  virtual void OnStop() {}
  virtual void OnFlush() {}
  virtual void OnSegment(REFERENCE_TIME) {}
  virtual void OnEndOfStream() {}
  virtual HRESULT OnConnect(const CMediaType&) { return S_OK; }

  bool Interrupted() const { return stopping_ || flushing_ || state_ == State_Stopped; }

  std::mutex mutex_;
  std::condition_variable cv_;

 private:
  class InputPin final : public CBasePin {
   public:
    explicit InputPin(CBaseRenderer* renderer) : CBasePin(renderer, u"In", PINDIR_INPUT), renderer_(renderer) {}
    HRESULT CheckMediaType(const CMediaType& type) override { return renderer_->CheckMediaType(type); }
    HRESULT CompleteConnect(IPin*) override { return renderer_->OnConnect(mt_); }
    HRESULT Receive(CMediaSample* sample) override { return renderer_->ReceiveSample(sample); }
    HRESULT EndOfStream() override { return renderer_->ReceiveEndOfStream(); }
    HRESULT BeginFlush() override { return renderer_->BeginFlush(); }
    HRESULT EndFlush() override { return renderer_->EndFlush(); }
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
      CBasePin::NewSegment(start, stop, rate);
      renderer_->OnSegment(start);
      return S_OK;
    }

   private:
    CBaseRenderer* renderer_;
  };

  HRESULT ReceiveSample(CMediaSample* sample) {
    if (sample == nullptr) return E_POINTER;
    std::unique_lock lock(mutex_);
    if (state_ == State_Stopped || stopping_) return VFW_E_WRONG_STATE;
    if (flushing_) return S_FALSE;
    cued_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return Interrupted() || state_ == State_Running; });
    if (Interrupted()) return S_FALSE;
    REFERENCE_TIME now = -1;
    if (paced_ && sample->times_set && !sample->preroll) {
      // Wait for the sample's start on the clock, a slice of real time at a time.
      for (;;) {
        if (Interrupted()) return S_FALSE;
        if (state_ != State_Running) {
          cv_.wait(lock, [this] { return Interrupted() || state_ == State_Running; });
          continue;
        }
        if (FAILED(StreamTime(&now)) || now >= sample->start) break;
        const uint64_t wait_us = static_cast<uint64_t>(sample->start - now) / 10;
        platform::WaitUntil(lock, cv_, platform::MonotonicUs() + wait_us, [this] { return Interrupted(); });
      }
    } else if (FAILED(StreamTime(&now))) {
      now = -1;
    }
    lock.unlock();
    return Render(*sample, now);
  }

  HRESULT ReceiveEndOfStream() {
    {
      std::lock_guard lock(mutex_);
      if (state_ == State_Stopped || flushing_) return S_OK;
      eos_ = true;
      cued_ = true;
      cv_.notify_all();
    }
    OnEndOfStream();
    if (!WaitRendered()) return S_OK;
    {
      std::lock_guard lock(mutex_);
      if (!eos_) return S_OK;  // stopped or flushed meanwhile
      rendered_ = true;
    }
    MaybeComplete();
    return S_OK;
  }

  // EC_COMPLETE once, when the stream has ended, everything of it has been rendered and the
  // renderer runs (a run that comes after the end sends it then).
  void MaybeComplete() {
    {
      std::lock_guard lock(mutex_);
      if (!rendered_ || complete_sent_ || state_ != State_Running || Interrupted()) return;
      complete_sent_ = true;
    }
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }

  HRESULT BeginFlush() {
    {
      std::lock_guard lock(mutex_);
      flushing_ = true;
      cv_.notify_all();
    }
    OnFlush();
    return S_OK;
  }
  HRESULT EndFlush() {
    std::lock_guard lock(mutex_);
    flushing_ = false;
    eos_ = false;
    rendered_ = false;
    complete_sent_ = false;
    return S_OK;
  }

  InputPin pin_;
  bool paced_;
  bool stopping_ = false;
  bool flushing_ = false;
  bool eos_ = false;
  bool rendered_ = false;
  bool cued_ = false;
  bool complete_sent_ = false;
};

}  // namespace platform::media
