/*
 * Plays the queued samples with two threads that share one static Player. InitLibrary resets that
 * state and creates the events, StartDMAThread starts the mode-control and playback threads, and
 * EnQueue hands over the samples and waits; they have to be called in that order. The playback
 * thread is a state machine driven by the DSP's events, the library's own events and timeouts. It
 * fills and writes buffers until none are left, closes the channel and ends the run, while the
 * mode-control thread makes the modem calls for path and volume.
 */
#include "bsp/chime/chime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/modemcall/modemcall.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::chime {
namespace {

constexpr DWORD kIoctlOpen = 3300;
constexpr DWORD kIoctlWrite = 3301;
constexpr DWORD kIoctlClose = 3302;
constexpr uint32_t kIdlePath = 99;
constexpr uint32_t kSpeakerPath = 23;

// A run goes kIdle, kOpening, kPlaying, kClosing and back to kIdle; that last step ends the
// playback thread.
enum PlayState : uint32_t { kIdle = 0, kClosing = 1, kOpening = 3, kPlaying = 4 };

std::array<int32_t, 100> MakeGains() {
  std::array<int32_t, 100> g{};
  double gain = 32767;
  const double step = std::pow(10.0, -0.5 / 20);
  for (auto& v : g) {
    v = static_cast<int32_t>(gain);
    // The truncated value feeds the next step, so rounding carries through the table: 32767,
    // 30934, 29203 and so on. Computing each entry directly from the power would give slightly
    // different gains.
    gain = static_cast<int32_t>(gain * step);
  }
  return g;
}

// Lists only the words that are not zero, as index and value; the others stay 0 from the
// initialiser.
constexpr std::array<uint16_t, kPathBlockWords> MakeBlockA() {
  std::array<uint16_t, kPathBlockWords> a{};
  constexpr std::pair<int, uint16_t> words[] = {
      {2, 5},      {3, 16384},  {4, 22000},  {6, 16384},  {7, 16384},  {8, 1058},   {11, 400},
      {13, 800},   {14, 800},   {15, 800},   {18, 127},   {20, 768},   {21, 768},   {22, 12288},
      {25, 32613}, {27, 1920},  {28, 65434}, {29, 6924},  {30, 62259}, {32, 60672}, {35, 32613},
      {37, 1920},  {38, 65434}, {39, 6924},  {40, 62259}, {42, 104},   {43, 29758}, {44, 6},
      {65, 65535}, {66, 65535}};
  for (const auto& [index, value] : words) a[index] = value;
  return a;
}
constexpr std::array<uint16_t, kPathBlockWords> kBlockA = MakeBlockA();

// Process-wide state of the library.
struct Player {
  // Held by the playback thread while it handles an event and by EnQueue while it swaps the
  // samples, so a buffer is never filled from a half-changed pcm, end and position.
  CRITICAL_SECTION lock;
  bool lock_ready = false;
  uint32_t volume = 100;
  // Points into the memory of EnQueue's caller; the samples are not copied until Fill takes them.
  const uint8_t* pcm = nullptr;
  uint32_t end = 0;
  uint32_t position = 0;
  uint8_t buffer[kBufferBytes] = {};
  uint32_t state = kIdle;
  // True from sending the open request until PCMOpenEvent arrives; pcm_opened below is set as soon
  // as the driver accepts the request, so both can be true at once.
  bool open_outstanding = false;
  bool pcm_opened = false;
  uint32_t path = kIdlePath;
  bool volume_sent = false;
  HANDLE dsp = INVALID_HANDLE_VALUE;
  HANDLE mode_thread = nullptr;
  HANDLE queue_buffer = nullptr;
  HANDLE open_request = nullptr;
  HANDLE mode_exit = nullptr;
  HANDLE path_request = nullptr;
  HANDLE volume_request = nullptr;
  // Signalled when the last queued bytes have been taken, or when the run ends, to release
  // EnQueue.
  HANDLE next_buffer = nullptr;
  HANDLE hardware_release = nullptr;
  MappedWindow block_a;
  MappedWindow block_b;
};

Player& P() {
  static Player player;
  return player;
}

void Close(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

void WriteBlock(const MappedWindow& window, const uint16_t* words) {
  // Without a mapping the block is skipped and playback carries on.
  if (!window.mapped || window.memory == nullptr) return;
  std::memcpy(window.memory, words, kPathBlockWords * 2);
}

void SelectAudioPath(uint32_t path) {
  Player& p = P();
  if (path != kIdlePath) {
    const std::array<uint16_t, kPathBlockWords> zero{};
    WriteBlock(p.block_a, kBlockA.data());
    WriteBlock(p.block_b, zero.data());
  }
  // Stored before the event is set, because the mode-control thread reads the path when it wakes.
  p.path = path;
  DebugPrint("SetPathReq %d\r\n", static_cast<int>(path));
  SetEvent(p.path_request);
  if (path == kSpeakerPath) {
    DebugPrint("SetAudioVolume\r\n");
    SetEvent(p.volume_request);
  }
  DebugPrint("CHIME: -SetAudioPath Path=%d,VolumeIndex=%d\r\n", static_cast<int>(path),
             path == kSpeakerPath ? 26 : 0);
}

// One DSP buffer from the queue: the bytes taken (0 when the queue is empty).
uint32_t Fill() {
  Player& p = P();
  if (p.pcm == nullptr || p.position >= p.end) return 0;
  // WriteBuffer sends the whole buffer each time, so the rest of a short last one has to be
  // silence and not old samples.
  std::memset(p.buffer, 0, sizeof p.buffer);
  const uint32_t n = std::min(p.end - p.position, kBufferBytes);
  std::memcpy(p.buffer, p.pcm + p.position, n);
  const int32_t gain = Gain(p.volume);
  for (uint32_t i = 0; i < kBufferBytes; i += 2) {
    int16_t s;
    std::memcpy(&s, p.buffer + i, 2);
    // The product of a 16-bit sample and a gain of at most 32767 fits in 32 bits. At full volume a
    // sample of 10000 becomes 10000 * 32767 >> 16 = 4999.
    const int32_t scaled = std::clamp<int32_t>((int32_t{s} * gain) >> 16, -32768, 32767);
    s = static_cast<int16_t>(scaled);
    std::memcpy(p.buffer + i, &s, 2);
  }
  p.position += n;
  // This fires when the last bytes are copied, before they are written to the DSP, so EnQueue can
  // return while the end of the sound is still playing.
  if (p.position >= p.end) {
    DebugPrint("CHIME: SetEvent(hNextBuffer);\r\n");
    SetEvent(p.next_buffer);
  }
  return n;
}

bool OpenDsp() {
  Player& p = P();
  if (p.dsp == INVALID_HANDLE_VALUE || p.dsp == nullptr) {
    p.dsp = CreateFile(u"DSP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, 0, nullptr);
  }
  return p.dsp != INVALID_HANDLE_VALUE && p.dsp != nullptr;
}

bool Control(DWORD code, void* in, DWORD bytes) {
  if (!OpenDsp()) return false;
  DWORD returned = 0;
  return DeviceIoControl(P().dsp, code, in, bytes, nullptr, 0, &returned,
                                            nullptr) != FALSE;
}

bool OpenPcm() {
  uint32_t zero = 0;
  return Control(kIoctlOpen, &zero, sizeof zero);
}
bool WriteBuffer() { return Control(kIoctlWrite, P().buffer, kBufferBytes); }
bool ClosePcm() { return Control(kIoctlClose, nullptr, 0); }

void SetDevice() {
  // Reads the path at the time of the call: the event is auto-reset, so requests that arrive close
  // together may merge into one call, which then uses the newest path.
  const uint32_t path = P().path;
  if (path == kIdlePath) {
    DebugPrint("Chime: +call snd_set_device Idle\r\n");
    snd_set_device(13, 1, 1, nullptr, nullptr);
    DebugPrint("Chime: -call snd_set_device Idle\r\n");
  } else {
    DebugPrint("Chime: +call snd_set_device(%d)\r\n", static_cast<int>(path));
    snd_set_device(1, 0, 0, nullptr, nullptr);
    DebugPrint("Chime: -call snd_set_device(%d)\r\n", static_cast<int>(path));
  }
}

void SetVolume() {
  Player& p = P();
  // The modem gets the volume once per run; InitLibrary clears the flag for the next one.
  if (!p.volume_sent) {
    p.volume_sent = true;
    snd_set_volume(13, 1, 5, nullptr, nullptr);
  }
  DebugPrint("call snd_set_Volume audio 5 \r\n");
}

DWORD ModeControlThread(LPVOID) {
  Player& p = P();
  const HANDLE events[3] = {p.mode_exit, p.path_request, p.volume_request};
  for (;;) {
    // When several events are set, the lowest index is reported, so an exit wins over requests
    // that are still pending. That is why the exit branch looks at both again.
    const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
    DebugPrint("CHIME: +AudioModeControlThread Event:%d\r\n", static_cast<int>(woke));
    if (woke == WAIT_OBJECT_0 + 1) {
      SetDevice();
    } else if (woke == WAIT_OBJECT_0 + 2) {
      SetVolume();
    } else {
      // Exit (or a wait that failed). The idle path is requested just before the exit: a request
      // still pending goes out first, so the modem is not left on the speaker path.
      if (WaitForSingleObject(p.path_request, 0) == WAIT_OBJECT_0) SetDevice();
      if (WaitForSingleObject(p.volume_request, 0) == WAIT_OBJECT_0) SetVolume();
      Close(p.mode_exit);
      Close(p.path_request);
      Close(p.volume_request);
      DebugPrint("CHIME: Exit AudioModeControlThread\r\n");
      // The playback thread waits for this thread's handle, which is signalled before the
      // thread's own teardown: the Modemcall context goes now.
      bsp::modemcall::DestroyThreadContext();
      return 0;
    }
  }
}

void EndRun(const HANDLE* events, size_t count) {
  Player& p = P();
  for (size_t i = 0; i < count; ++i) {
    // The two events that Player also holds are left to Close below, which clears their fields;
    // closing them here too would close the same handle twice.
    if (events[i] != nullptr && events[i] != p.queue_buffer && events[i] != p.open_request) {
      CloseHandle(events[i]);
    }
  }
  Close(p.queue_buffer);
  Close(p.open_request);
  SetEvent(p.mode_exit);
  if (p.mode_thread != nullptr) {
    // Gives the mode-control thread up to 5 s to send its last path change before the hardware is
    // reported as released.
    if (WaitForSingleObject(p.mode_thread, 5000) != WAIT_OBJECT_0) {
      DebugPrint("CHIME: #####wait g_hAudioModeControlThread fail\r\n");
    }
    Close(p.mode_thread);
  }
  // The queued PCM is not played: a caller still waiting for it goes on.
  SetEvent(p.next_buffer);
  SetEvent(p.hardware_release);
  DebugPrint("CHIME: SetEvent(g_hAudioHardwareRelease);\r\n");
}

DWORD PlaybackThread(LPVOID) {
  Player& p = P();
  // The order fixes the event numbers tested below: 0 PCMUFEvent, 1 PCMWriteEvent, 2 queue, 3 open
  // request, 4 PCMOpenEvent, 5 PCMCloseEvent, 6 AUPDisableEvent. When several are set, the lowest
  // goes first.
  HANDLE events[7] = {OpenEvent(EVENT_ALL_ACCESS, FALSE, u"PCMUFEvent"),
                      OpenEvent(EVENT_ALL_ACCESS, FALSE, u"PCMWriteEvent"),
                      p.queue_buffer,
                      p.open_request,
                      OpenEvent(EVENT_ALL_ACCESS, FALSE, u"PCMOpenEvent"),
                      OpenEvent(EVENT_ALL_ACCESS, FALSE, u"PCMCloseEvent"),
                      OpenEvent(EVENT_ALL_ACCESS, FALSE, u"AUPDisableEvent")};
  const bool opened = OpenDsp();
  DebugPrint("CHIME: Createfile dhDSPHandle:0x%x in Playback case\r\n", opened ? 1u : 0u);
  DebugPrint("CHIME: PCMPlaybackThread %d\r\n", static_cast<int>(GetCurrentThreadId()));
  // Without the DSP driver or its events nothing would ever end the run: end it now.
  if (!opened || std::find(std::begin(events), std::end(events), nullptr) != std::end(events)) {
    DebugPrint("Chime: no DSP1:, playback ends\r\n");
    EndRun(events, 7);
    return 0;
  }
  DWORD timeout = INFINITE;
  uint32_t outstanding = 0;
  bool queued_while_busy = false;
  for (;;) {
    const DWORD woke = WaitForMultipleObjects(7, events, FALSE, timeout);
    EnterCriticalSection(&p.lock);
    const uint32_t before = p.state;
    // A timeout becomes event -1, so the branches can treat it like any other event.
    const int event = woke == WAIT_TIMEOUT ? -1 : static_cast<int>(woke - WAIT_OBJECT_0);
    uint32_t filled = 0;
    bool handled = true;
    // The wait has already reset the queue event, so samples queued before playback begins have to
    // be remembered here.
    if (event == 2 && p.state != kPlaying) {
      queued_while_busy = true;
    } else if (p.state == kIdle && (event == 3 || event == -1)) {
      p.open_outstanding = true;
      if (!OpenPcm()) {
        p.open_outstanding = false;
        DebugPrint("Chime: Open PCM fail\r\n");
      } else {
        p.pcm_opened = true;
        DebugPrint("Chime: PCM Open Request\r\n");
        p.state = kOpening;
        // If no PCMOpenEvent comes within 10 s, the kOpening branch for a timeout sends the
        // request again.
        timeout = 10000;
      }
    } else if (p.state == kClosing && event == 5) {
      p.open_outstanding = false;
      p.pcm_opened = false;
      DebugPrint("Chime: PB PCM Close\r\n");
      p.state = kIdle;
      timeout = INFINITE;
    } else if (p.state == kClosing && event == -1) {
      DebugPrint("Chime: Wait PCM AUDPP Disabled Timeout\r\n");
    } else if (p.state == kOpening && event == 4) {
      outstanding = 1;
      p.open_outstanding = false;
      DebugPrint("Chime: PCM Open Success %d\r\n", static_cast<int>(GetTickCount()));
      filled = Fill();
      p.state = kPlaying;
      timeout = 3000;
    } else if (p.state == kOpening && event == -1) {
      DebugPrint("Chime: Open PCM retry\r\n");
      if (!OpenPcm()) DebugPrint("Chime: Open PCM fail\r\n");
      timeout = 10000;
    } else if (p.state == kPlaying && event == 0) {
      filled = Fill();
      outstanding = 1;
      DebugPrint("Chime: PBU %d\r\n", static_cast<int>(filled));
      timeout = 100;
    } else if (p.state == kPlaying && event == 1) {
      if (outstanding > 0) --outstanding;
      filled = Fill();
      DebugPrint("Chime: PB %d\r\n", static_cast<int>(filled));
      timeout = 100;
    } else if (p.state == kPlaying && event == 2) {
      // Queueing adds a buffer only while fewer than three are counted. Opening sets the count to
      // 1 and the first write makes it 2, so one queue event can raise it to 3; the next ones wait
      // for a PCMWriteEvent.
      if (!p.open_outstanding && outstanding < 3) filled = Fill();
      DebugPrint("Chime: PBQ %d\r\n", static_cast<int>(filled));
      timeout = 100;
    } else if (p.state == kPlaying && event == 4) {
      DebugPrint("Chime: Image Swap Cause re-open Event, %d\r\n", static_cast<int>(GetTickCount()));
      filled = Fill();
      outstanding = 1;
      DebugPrint("Chime: PCM Open Success %d\r\n", static_cast<int>(GetTickCount()));
      timeout = 100;
    } else if (p.state == kPlaying && event == -1) {
      // No event came in time, so the DSP has nothing left to report. Samples remembered as queued
      // get a last chance before the channel is closed.
      if (queued_while_busy) {
        DebugPrint("Chime: PCM Queue remain\r\n");
        queued_while_busy = false;
        filled = Fill();
      }
      DebugPrint("CHIME: InterruptThread() StopOutputDMA %x\r\n", p.pcm_opened ? 1u : 0u);
      // If the close request fails, the state stays kPlaying and the next timeout, 1000 ms later,
      // tries again.
      if (filled == 0 && p.pcm_opened && !ClosePcm()) {
        DebugPrint("Chime: PB Buffer callback Not Finish\r\n");
        timeout = 1000;
      } else if (filled == 0) {
        // The amplifier goes off before the idle path is requested, and the state then waits for
        // PCMCloseEvent.
        GpioConfigure(kAmplifierGpio, kGpioOutput, 0, FALSE);
        SelectAudioPath(kIdlePath);
        DebugPrint("CHIME: InterruptThread() StopOutputDMA\r\n");
        DebugPrint("Chime: PB Buffer Empty 3S\r\n");
        p.state = kClosing;
        timeout = 10000;
      } else {
        timeout = 100;
      }
    } else {
      handled = false;
    }
    if (!handled) {
      DebugPrint("Chime: Un-handled event[%d] in PB state[%d]\r\n", event, static_cast<int>(p.state));
    }
    // The branches above only fill the buffer; the one write happens here, still under the lock,
    // because the buffer is shared state.
    if (filled > 0 && p.state == kPlaying) {
      WriteBuffer();
      ++outstanding;
    }
    const uint32_t after = p.state;
    LeaveCriticalSection(&p.lock);
    DebugPrint("CHIME: PB STATE(%d -> %d) %d\r\n", static_cast<int>(before), static_cast<int>(after),
               static_cast<int>(GetTickCount()));
    // EndRun can wait for seconds, so it is called after the lock is released.
    if (before == kClosing && after == kIdle) {
      EndRun(events, 7);
      return 0;
    }
  }
}

}  // namespace

int32_t Gain(uint32_t volume) {
  static const std::array<int32_t, 100> gains = MakeGains();
  if (volume == 0) return 0;
  // Volume 100 takes entry 0 (32767), 99 takes entry 1 (30934) and 1 takes the last entry, 99.
  return gains[100 - std::min<uint32_t>(volume, 100)];
}

const uint16_t* PathBlockA() { return kBlockA.data(); }

}  // namespace bsp::chime

using bsp::chime::P;

extern "C" {

BOOL InitLibrary(WORD volume) {
  auto& p = P();
  // If the event exists, this waits for it for up to 30 s and goes on either way; if not, there is
  // no wait.
  if (HANDLE first = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"FirstPCMOpenEvent")) {
    WaitForSingleObject(first, 30000);
    CloseHandle(first);
  }
  // A further run makes its events afresh (the ended run closed its own); earlier handles may
  // belong to another device, so none is reused.
  p.hardware_release = CreateEvent(nullptr, TRUE, FALSE, u"AudioHardwareRelease");
  p.queue_buffer = CreateEvent(nullptr, FALSE, FALSE, u"QueueBuffer");
  p.open_request = CreateEvent(nullptr, FALSE, FALSE, u"PCMOpenReq");
  p.mode_exit = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  p.path_request = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  p.volume_request = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  p.volume = std::min<WORD>(volume, 100);
  p.state = bsp::chime::kIdle;
  p.pcm = nullptr;
  p.end = p.position = 0;
  p.open_outstanding = p.pcm_opened = p.volume_sent = false;
  p.dsp = INVALID_HANDLE_VALUE;
  // The critical section is set up once and kept for later runs.
  if (!p.lock_ready) {
    InitializeCriticalSection(&p.lock);
    p.lock_ready = true;
  }
  // 134 bytes are the 67 words of a block, and the row with the null pointer ends the table. A
  // failed mapping is only logged.
  const bsp::AddressWindow table[] = {{&p.block_a, bsp::chime::kPathBlockA, 134},
                                      {&p.block_b, bsp::chime::kPathBlockB, 134},
                                      {nullptr, 0, 0}};
  if (!bsp::AssignSharedAddress(table)) bsp::DebugPrint("[WAV]:AssignSharedAddress ERROR\r\n");
  return TRUE;
}

HANDLE StartDMAThread(int priority) {
  auto& p = P();
  // Created before the threads, because a playback thread that ends at once already signals it.
  p.next_buffer = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  p.mode_thread = CreateThread(nullptr, 0, bsp::chime::ModeControlThread, nullptr, 0, nullptr);
  if (p.mode_thread != nullptr) SetThreadPriority(p.mode_thread, std::max(priority - 1, 0));
  // Starts suspended so that the thread doesn't run before its priority is set. The caller gets
  // the handle, or null if the thread could not be created.
  HANDLE thread = CreateThread(nullptr, 0, bsp::chime::PlaybackThread, nullptr, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) return nullptr;
  SetThreadPriority(thread, priority);
  ResumeThread(thread);
  return thread;
}

// Replaces any samples still queued and waits until they are taken, the run ends or the timeout
// passes; the result is TRUE in each case. The memory must stay valid until the samples have been
// taken, even if the wait times out. The third and fourth values are only logged.
BOOL EnQueue(const void* pcm, DWORD bytes, WORD third, WORD fourth, DWORD timeout_ms) {
  auto& p = P();
  bsp::DebugPrint("CHIME: EnQueue %d %d\r\n", third, fourth);
  EnterCriticalSection(&p.lock);
  p.pcm = static_cast<const uint8_t*>(pcm);
  p.end = pcm == nullptr ? 0 : bytes;
  p.position = 0;
  const bool opened = p.pcm_opened;
  LeaveCriticalSection(&p.lock);
  bsp::DebugPrint("CHIME: +StartOutputDMA :%d\r\n", opened ? 1 : 0);
  // With the channel not yet open, the speaker path and the amplifier are set up before the open
  // request; otherwise the playback thread is just told of new samples.
  if (!opened) {
    bsp::chime::SelectAudioPath(bsp::chime::kSpeakerPath);
    bsp::GpioConfigure(bsp::chime::kAmplifierGpio, bsp::kGpioOutput, 0, TRUE);
    SetEvent(p.open_request);
  } else {
    SetEvent(p.queue_buffer);
  }
  WaitForSingleObject(p.next_buffer, timeout_ms);
  return TRUE;
}

}  // extern "C"
