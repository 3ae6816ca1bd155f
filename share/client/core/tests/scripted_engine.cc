/*
 * Plays the engine for tests: a thread owns a window of the engine's class, decodes the copy-data
 * it gets and writes a line for each message to a shared transcript. Answers scripted per API id
 * are queued while a request is handled and sent to the port window from a later message. Deliver
 * does the same recording for messages to the bridge, so both directions appear in one sequence.
 * The static window procedure finds its object through one global pointer, so only one
 * ScriptedEngine can exist at a time.
 */
#include "scripted_engine.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <sstream>

#include "share/client/core/config.h"
#include "share/client/core/media_records.h"
#include "share/client/core/port_window.h"

namespace vs_test {
namespace {

// A private message, from the range Windows leaves to applications, that the engine window posts
// to itself to send its queued answers.
constexpr UINT kFlush = 0x8001;
// Set before the window thread starts and cleared after it has been joined, so the window
// procedure can use it throughout the thread's life.
ScriptedEngine* g_engine = nullptr;

// Widens char by char without decoding, which is enough for an ASCII class name.
std::u16string Wide(const char* text) {
  std::u16string out;
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<char16_t>(*p));
  return out;
}

std::mutex g_delivered_lock;
// Holds the latest bridge message for each API id. It has its own lock and is not emptied by
// Transcript::Clear, so an entry may come from an earlier test.
std::map<uint16_t, std::vector<uint8_t>> g_delivered;

// Copies the record out of the byte vector, which avoids reading it through a misaligned pointer.
// Bytes too short for the record give false and leave *out alone; extra bytes are ignored. T has
// to be trivially copyable.
template <class T>
bool Read(const std::vector<uint8_t>& bytes, T* out) {
  if (bytes.size() < sizeof(T)) return false;
  std::memcpy(out, bytes.data(), sizeof(T));
  return true;
}

std::string PathOf(const vs_media_path_st& p) {
  // The text may fill its array without a terminator, so the length is bounded by the array's
  // size.
  return std::string(p.text, strnlen(p.text, sizeof(p.text)));
}

// The members of the media records that the transcripts show.
void DescribeRaw(std::ostringstream& o, uint16_t id, const std::vector<uint8_t>& bytes) {
  // The raw payload carries no type, so the API id decides which record to read. A payload that is
  // too short adds nothing, and the line keeps just its id. The int casts make byte-sized members
  // print as numbers instead of characters.
  switch (id) {
    case OVX_CONNECT_MEDIA_DEVICE_REQ: {
      vs_connect_media_device_req_st r;
      if (Read(bytes, &r)) o << " devices=" << r.devices;
      break;
    }
    case OVX_PLAY_MEDIA_REQ: {
      vs_play_media_req_st r;
      if (Read(bytes, &r)) o << " path=" << PathOf(r.path);
      break;
    }
    case OVX_STOP_MEDIA_PLAY_REQ: {
      vs_stop_media_play_req_st r;
      // The file member counts only when the lowest presence bit is set.
      if (Read(bytes, &r) && (r.presence & 1)) o << " file=" << PathOf(r.file);
      break;
    }
    case OVX_MEDIA_RECORD_REQ: {
      vs_media_record_req_st r;
      if (Read(bytes, &r)) o << " path=" << PathOf(r.path);
      break;
    }
    case OVX_PAUSE_MEDIA_REQ: {
      vs_pause_media_req_st r;
      if (Read(bytes, &r)) o << " pause=" << int(r.pause);
      break;
    }
    case OVX_SET_MEDIA_PLAYBACK_DEVICE_REQ: {
      vs_playback_device_req_st r;
      if (Read(bytes, &r)) o << " device=" << int(r.device);
      break;
    }
    case OVX_CFG_SET_VIDEO_ATTRIB_REQ: {
      vs_video_attrib_req_st r;
      if (Read(bytes, &r)) o << " attrib=" << r.selector << "/" << r.value;
      break;
    }
    case OVX_SEND_STATS_REQ:
      // Takes the third byte directly, hence the check for at least three.
      if (bytes.size() >= 3) o << " side=" << int(bytes[2]);
      break;
    case OVX_GET_STATS_REQ: {
      vs_get_stats_req_st r;
      if (Read(bytes, &r)) o << " engine_id=" << int(r.engine_id_used);
      break;
    }
    default:
      break;
  }
}

}  // namespace

void Transcript::Add(std::string line) {
  std::lock_guard<std::mutex> l(lock_);
  lines_.push_back(std::move(line));
}
std::vector<std::string> Transcript::Lines() {
  std::lock_guard<std::mutex> l(lock_);
  return lines_;
}
void Transcript::Clear() {
  std::lock_guard<std::mutex> l(lock_);
  lines_.clear();
}
// Polls for at least 5 seconds of real time. More lines than asked for also satisfy it. The lock
// is held only inside Lines(), so other threads can add between the checks.
bool Transcript::WaitForLines(std::size_t n) {
  for (int i = 0; i < 2500; ++i) {
    if (Lines().size() >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Lines().size() >= n;
}

// One transcript for the whole process, shared by the engine window and Deliver. Tests that expect
// exact lines have to clear it first.
Transcript& TheTranscript() {
  static Transcript t;
  return t;
}

std::unique_ptr<ovx_api_msg_st> Make(uint16_t api_id, uint16_t call_id, uint32_t app_id) {
  return std::make_unique<ovx_api_msg_st>(
      ovx_clib_make_api_msg(api_id, OVX_MODULE_OVX, OVX_MODULE_PLTFM, call_id, app_id));
}

// Builds one transcript line from the header and the payload type the variant holds. A terminate
// request with call id 0x2001 and reason 20 ends in "call=8193 reason=20". A payload with no
// branch below still gives a line with its API id.
std::string Describe(const ovx_api_msg_st& m) {
  std::ostringstream o;
  o << "engine<- " << m.header.api_id;
  if (m.header.call_id != OVX_NO_CALL_ID) o << " call=" << m.header.call_id;
  if (const auto* r = std::get_if<ovx_register_req_st>(&m.payload)) {
    // Registering and deregistering share one payload type; bit 4 of the mask tells them apart.
    o << ((r->bit_mask & 4) ? " deregister" : " register") << " to=" << r->address.address.text;
  } else if (const auto* n = std::get_if<ovx_network_activate_req_st>(&m.payload)) {
    o << " apn=" << n->name.text;
  } else if (const auto* d = std::get_if<ovx_network_deactivate_req_st>(&m.payload)) {
    o << " network=" << d->context_id;
  } else if (const auto* t = std::get_if<ovx_terminate_call_req_st>(&m.payload)) {
    o << " reason=" << int(t->reason);
  } else if (const auto* q = std::get_if<ovx_options_req_st>(&m.payload);
             q != nullptr && m.header.api_id == OVX_OPTIONS_REQ) {
    // The branch also checks the API id, so another message with the same payload type shows only
    // its header part.
    o << " to=" << q->destination.address.text << "/" << int(q->destination.address_type);
  } else if (const auto* f = std::get_if<ovx_options_cfm_st>(&m.payload)) {
    o << " result=" << int(f->result) << " tags=" << f->tags.tags.size();
  } else if (const auto* c = std::get_if<ovx_cfg_codec_info_req_st>(&m.payload)) {
    for (const auto& e : c->entries) o << " " << e.name.text << "/" << int(e.setting);
  } else if (const auto* k = std::get_if<ovx_check_media_file_format_req_st>(&m.payload)) {
    o << " file=" << k->file.text;
  } else if (const auto* cc = std::get_if<ovx_create_call_req_st>(&m.payload)) {
    // The clip name is shown only if its mask bit says that it is present.
    if (cc->bit_mask & 0x200) o << " clip=" << cc->media_file.text;
  } else if (const auto* cr = std::get_if<ovx_connect_req_st>(&m.payload)) {
    o << " streams=" << cr->streams.streams.size();
  } else if (const auto* raw = std::get_if<ovx_raw_payload_st>(&m.payload)) {
    DescribeRaw(o, m.header.api_id, raw->bytes);
  }
  return o.str();
}

ScriptedEngine::ScriptedEngine() {
  // Set before the thread starts, because creating the window already calls the window procedure.
  g_engine = this;
  std::atomic<bool> ready{false};
  thread_ = std::thread([this, &ready] {
    const std::u16string name = Wide(OVX_IMS_WND_NAME);
    WNDCLASS wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = name.c_str();
    RegisterClass(&wc);
    hwnd_ = CreateWindow(name.c_str(), u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Written after hwnd_, so once the constructor sees it the handle can be used. The flag is a
    // local of the constructor, whose loop keeps it alive until the thread has set it.
    ready = true;
    MSG msg;
    while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
    UnregisterClass(name.c_str(), nullptr);
  });
  while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// DefWindowProc answers the close by destroying the window, whose WM_DESTROY ends the message loop
// and lets the join return.
ScriptedEngine::~ScriptedEngine() {
  PostMessage(hwnd_, WM_CLOSE, 0, 0);
  thread_.join();
  g_engine = nullptr;
}

void ScriptedEngine::On(uint16_t api_id, Answer answer) {
  std::lock_guard<std::mutex> l(lock_);
  // A second script for the same API id replaces the first. The lock is needed because the window
  // thread looks up scripts while a test changes them.
  script_[api_id] = std::move(answer);
}

void ScriptedEngine::Clear(uint16_t api_id) {
  std::lock_guard<std::mutex> l(lock_);
  script_.erase(api_id);
}

std::vector<std::unique_ptr<ovx_api_msg_st>> ScriptedEngine::Requests(uint16_t api_id) {
  std::lock_guard<std::mutex> l(lock_);
  std::vector<std::unique_ptr<ovx_api_msg_st>> out;
  for (const auto& r : requests_) {
    // Hands out copies; the engine keeps its own records.
    if (r->header.api_id == api_id) out.push_back(std::make_unique<ovx_api_msg_st>(*r));
  }
  return out;
}

void ScriptedEngine::Send(const ovx_api_msg_st& msg) {
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  // A message that can't be encoded is dropped without a trace, so a wrongly built answer shows up
  // in a test only as one that never arrives.
  if (ovx_clib_encode_api_msg(&msg, wire, length, error) != 1) return;
  // The encoder's length is used rather than the buffer's size. SendMessage waits until the port
  // window has handled the data, so a local buffer is enough.
  COPYDATASTRUCT cds{VS_COPYDATA_FROM_ENGINE, length, wire.data()};
  SendMessage(vs_winport_window(), WM_COPYDATA, reinterpret_cast<WPARAM>(hwnd_),
              reinterpret_cast<LPARAM>(&cds));
}

void ScriptedEngine::Received(const uint8_t* data, uint32_t length) {
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  if (ovx_clib_decode_api_msg(msg, data, length, error) != 1) {
    // Such a message leaves a line in the transcript but is not kept for Requests, and no script
    // runs.
    TheTranscript().Add("engine<- undecodable");
    return;
  }
  TheTranscript().Add(Describe(*msg));
  std::lock_guard<std::mutex> l(lock_);
  if (auto it = script_.find(msg->header.api_id); it != script_.end()) {
    // The script runs with lock_ held, so it must not call On, Clear or Requests, which take the
    // same lock.
    for (auto& answer : it->second(*msg)) pending_.push_back(std::move(answer));
    // The port is still inside its own SendMessage at this point. Posting lets that call return
    // before the answers go out, instead of calling back into the port in the middle of it.
    PostMessage(hwnd_, kFlush, 0, 0);
  }
  // Moved last, because the script lookup and the call above still read the message.
  requests_.push_back(std::move(msg));
}

void ScriptedEngine::Flush() {
  std::vector<std::unique_ptr<ovx_api_msg_st>> out;
  {
    std::lock_guard<std::mutex> l(lock_);
    // The queue is taken over under the lock and sent without it. Send blocks while the port
    // handles an answer, and a new request arriving meanwhile enters Received, which needs the
    // lock.
    out.swap(pending_);
  }
  for (const auto& m : out) Send(*m);
}

LRESULT ScriptedEngine::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COPYDATA: {
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      // Copy-data with any other id is ignored.
      if (cds->dwData == VS_COPYDATA_TO_ENGINE && g_engine != nullptr) {
        g_engine->Received(static_cast<const uint8_t*>(cds->lpData), cds->cbData);
      }
      return 0;
    }
    case kFlush:
      if (g_engine != nullptr) g_engine->Flush();
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProc(hwnd, message, wparam, lparam);
  }
}

int Deliver(vs_core_handle_st*, const void* message, uint16_t*) {
  vs_gui_msg_hdr_st h;
  // Copied out because the message is only known as raw bytes; the same is done for each record
  // below.
  std::memcpy(&h, message, sizeof(h));
  const auto* bytes = static_cast<const uint8_t*>(message);
  {
    std::lock_guard<std::mutex> l(g_delivered_lock);
    // The header's length covers the whole message, header included, since the copy starts at the
    // message's first byte. A newer message of the same id replaces the older one.
    g_delivered[h.api_id].assign(bytes, bytes + h.length);
  }
  std::ostringstream o;
  o << "bridge<- ";
  switch (h.api_id) {
    case VS_VS_GUI_CONF_PROFILE_RESP: {
      vs_conf_profile_resp_st m;
      std::memcpy(&m, message, sizeof(m));
      o << "CONF_PROFILE_RESP " << int(m.result);
      break;
    }
    case VS_VS_GUI_SET_DEFAULT_PROFILE_IND: o << "SET_DEFAULT_PROFILE_IND"; break;
    case VS_VS_GUI_PROVIDE_CONF_PROFILE_IND: o << "PROVIDE_CONF_PROFILE_IND"; break;
    case VS_VS_GUI_EVENT_IND: {
      vs_event_ind_st m;
      std::memcpy(&m, message, sizeof(m));
      o << "EVENT " << m.event << " msg=" << m.msg_id;
      // State, capability and network status are tied to an event number; the members further down
      // depend on presence bits. Event 20 with msg_id 5 and state 1 gives "EVENT 20 msg=5
      // state=1", followed by whatever the bits add.
      if (m.event == 20) o << " state=" << m.reg_state;
      if (m.event == 1) o << " cap=" << m.capability;
      if (m.event == 19) o << " nw=" << m.nw_status;
      if (m.presence & VS_IND_CALLER_ADDRESS) {
        o << " caller=" << vs_text(m.caller_address) << "/" << int(m.caller_address_type);
      }
      if (m.presence & VS_IND_CALLER_NAME) o << " name=" << vs_text(m.caller_name);
      if (m.presence & VS_IND_STATISTICS) {
        o << " stats=" << int(m.stats_type) << " sender=" << m.sender.presence << ":"
          << m.sender.values[0] << " receiver=" << m.receiver.presence << ":"
          << m.receiver.values[0];
      }
      if (m.presence & VS_IND_ZOOM) o << " zoom=" << int(m.zoom);
      if (m.presence & VS_IND_BRIGHTNESS) o << " brightness=" << int(m.brightness);
      if (m.presence & VS_IND_CLIP_FORMAT) o << " supported=" << int(m.clip_supported);
      if (m.presence & VS_IND_WINDOW) o << " window=" << m.window;
      break;
    }
    case VS_VS_GUI_ERROR_IND: {
      vs_error_ind_st m;
      std::memcpy(&m, message, sizeof(m));
      o << "ERROR " << m.error_id << "/" << m.cause;
      break;
    }
    default: o << "id " << h.api_id; break;
  }
  TheTranscript().Add(o.str());
  return 1;
}

std::vector<uint8_t> LastDelivered(uint16_t api_id) {
  std::lock_guard<std::mutex> l(g_delivered_lock);
  // An id that has not been delivered yet gives an empty vector, because operator[] creates the
  // missing entry. That also writes to the map, so the lock is needed even for this lookup.
  return g_delivered[api_id];
}

}  // namespace vs_test
