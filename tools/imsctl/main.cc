// imsctl [options] COMMAND: sends one API request to the engine's application-interface socket
// on 127.0.0.1, as an application would, and prints the answers and indications that come back
// until the wait ends: those the engine hands to the application window (WM_COPYDATA to the
// window of class OVX_VS_WND_NAME, which imsctl opens on the device of PHONE_DEVICE) and those
// sent to the application's port.
//
//   register   [--user URI] [--expiry S]   OVX_REGISTER_REQ for the line
//   deregister [--user URI]                OVX_REGISTER_REQ with expiry 0
//   activate   --apn NAME                  OVX_NETWORK_ACTIVATE_REQ
//   add        --name NAME [--allow LIST] [--accept LIST] [--streams KINDS]
//                                          OVX_APP_ADD_REQ; the engine answers at --port;
//                                          KINDS (audio, video) give the application's streams,
//                                          whose media capabilities answer a received OPTIONS
//   remove                                 OVX_APP_REMOVE_REQ
//   deactivate --context ID                OVX_NETWORK_DEACTIVATE_REQ
//   options    --to URI                    OVX_OPTIONS_REQ
//   message    --to URI [--text TEXT]      OVX_MESSAGE_REQ with a text/plain body
//   self-id    [--action A] [--user URI] [--name TEXT] [--key TEXT] [--password-file PATH]
//              [--realm TEXT]              OVX_SET_SELF_ID_REQ for the line (255: every line)
//   registration [--action A] [--registrar IPV4|HOST] [--registrar-port P] [--reg-mode M]
//              [--duration MS] [--refresh S] OVX_SET_REGISTRATION_REQ
//   system-settings [--bits MASK]          OVX_GET_SYSTEM_SETTINGS_REQ
//   line-settings   [--bits MASK]          OVX_GET_LINE_SETTINGS_REQ for the line
//   http open URL [--kind K]               OVX_HTTP_CREATE_CONN_REQ to the URL's server (kind 1:
//                                          PUT, DELETE, GET; 2: POST); prints the handle
//   http get|put|delete|post URL [--handle H] [--text BODY] [--content-type T]
//              [--user NAME --password-file PATH]
//                                          the request on connection H, or on a connection of
//                                          its own (opened, then closed); with --user first
//                                          OVX_HTTP_SET_AUTH_INFO_REQ for the server (a 401 is
//                                          answered with Digest credentials)
//   http close --handle H                  OVX_HTTP_CLOSE_CONN_REQ
//
// Actions: 0 add, 1 modify, 2 delete. The password is read from a file (its first line), never
// from the command line, where other users of the machine could read it.
// Common options: --engine-port (the engine's socket), --port (where the engine answers the
// application), --app (application id), --line, --wait (milliseconds to wait for answers).
// --serve waits until SIGINT or SIGTERM instead and, as the application, confirms every OPTIONS
// the engine received for it (OVX_INC_OPTIONS_IND answered with OVX_OPTIONS_CFM, result 1), so
// that the engine answers the peer.
// Exit status: 0 when an answer came, 1 when none came or the request could not be sent, 2 for
// bad usage.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ims/api/codec.h"
#include "ims/call/mph.h"
#include "ims/engine/es.h"
#include "platform/window/window.h"
#include "tools/cli/cli.h"

namespace {

// Answers that reached the application window, decoded.
std::vector<std::unique_ptr<ovx_api_msg_st>> g_window_answers;
// Runs whenever main's loop or HttpSession::Await dispatches messages. It handles WM_COPYDATA
// alone and leaves the rest to DefWindowProc. The data behind lparam is valid only during this
// call, so the message is decoded here into an object of its own and queued in g_window_answers,
// which the loops print and empty later.
LRESULT AppWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    // The tag in dwData is checked before the bytes are decoded. A null pointer or another tag
    // skips the decoder, so the line printed below then shows error 0; a nonzero number can only
    // come from the decoder.
    if (cds != nullptr && cds->dwData == OVX_COPYDATA_TO_APP &&
        ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(cds->lpData), cds->cbData, error) == 1 && msg) {
      g_window_answers.push_back(std::move(msg));
    } else {
      std::printf("undecodable window message (error %u)\n", error);
    }
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The application window that the engine's answers reach (null when none could be made).
HWND OpenAppWindow() {
  // The braces zero the fields that are not set below, so that RegisterClass sees no stray values.
  WNDCLASS window_class{};
  window_class.lpfnWndProc = AppWindowProc;
  window_class.lpszClassName = OVX_VS_WND_NAME;
  RegisterClass(&window_class);
  // A null window does not stop the tool: both callers go on with the socket alone and test the
  // handle before DestroyWindow.
  return CreateWindow(OVX_VS_WND_NAME, u"imsctl", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

// volatile sig_atomic_t is the kind of object that a signal handler may portably write. Only
// main's loop reads it, and only with --serve.
volatile sig_atomic_t g_stop = 0;
// The handler just sets the flag. Printing, closing the socket and destroying the window are left
// to main, since few functions may be called from a signal handler.
void OnSignal(int) { g_stop = 1; }

// Filled once by the parser in main, then only read by Build, RunHttp and HttpSession. The
// defaults carry meaning: -1 marks a number that was not given where 0 is a real value, while 0 in
// handle, kind and bits means that the code picks for itself.
struct Options {
  bool serve = false;
  std::string command;
  uint16_t engine_port = 0;
  uint16_t port = 0;
  uint32_t app = 1;
  int line = 0;
  std::string user;
  // -1 leaves the expiry out of the request. 0 is sent as an expiry of 0, the same value that
  // deregister sends.
  int64_t expiry = -1;
  std::string apn;
  int wait_ms = 3000;
  std::string name;
  std::string allow = "INVITE,MESSAGE,OPTIONS";
  std::string accept;
  std::string streams;
  uint32_t context = 0;
  std::string to;
  std::string text;
  int action = 0;
  std::string key, password_file, realm;
  std::string registrar;
  uint16_t registrar_port = 0;
  int reg_mode = -1;
  int64_t duration = -1;
  int64_t refresh = -1;
  // 0 is replaced in Build by a mask with all the bits of the chosen settings request.
  uint32_t bits = 0;
  std::vector<std::string> rest;  // http: the verb and the URL
  uint32_t handle = 0;
  int kind = 0;
  std::string content_type = "text/plain";
};

// Comma-separated values as one string each.
ovx_string_list_st List(const std::string& csv) {
  ovx_string_list_st out;
  std::size_t start = 0;
  // After a trailing comma start equals csv.size(), where substr still gives an empty string
  // instead of throwing. "a,b," runs with start 0, 2 and 4 and yields "a" and "b". An empty csv
  // never enters the loop and gives an empty list.
  while (start <= csv.size() && !csv.empty()) {
    const std::size_t comma = csv.find(',', start);
    const std::string v = csv.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Empty parts are dropped, so "a,,b" gives two strings. Blanks are not trimmed: "a, b" gives
    // "a" and " b".
    if (!v.empty()) out.strings.push_back({v});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The application's streams from their kinds: stream ids 1, 2, ... in the order given.
bool Streams(const std::string& csv, ovx_stream_capab_list_st* out, std::string* error) {
  // The loop binds to a data member of the temporary list, which keeps the whole temporary alive
  // until the loop ends. An accessor returning a reference to the member would not do that in
  // older language standards.
  for (const ovx_string_st& kind : List(csv).strings) {
    ovx_stream_capab_st s;
    if (kind.text == "audio") {
      s.stream_type = OVX_STREAM_TYPE_AUDIO;
    } else if (kind.text == "video") {
      s.stream_type = OVX_STREAM_TYPE_VIDEO;
    } else {
      *error = "unknown stream kind " + kind.text + " (audio or video)";
      // Streams appended before the unknown kind stay in *out. Build passes the failure on and
      // main then ends without sending, so the partial list goes nowhere.
      return false;
    }
    // The id is taken from the size before the push, so ids start at 1. "video,audio" gives video
    // 1 and audio 2, and a kind named twice gives two streams with different ids.
    s.stream_id = static_cast<uint8_t>(out->streams.size() + 1);
    out->streams.push_back(s);
  }
  return true;
}

// Formats the part that the activate, deactivate and add confirmations share. A masked field is
// printed only when its bit is set, so a field the engine left out does not show up as a
// misleading 0 or empty text.
std::string NetworkAnswer(const ovx_network_cfm_st& p) {
  std::string out = " result " + std::to_string(p.result);
  if ((p.bit_mask & 0x1) != 0) out += " cause " + std::to_string(p.error_cause);
  for (const auto& r : p.records) {
    if ((r.bit_mask & 0x01) != 0) out += " context " + std::to_string(r.context_id);
    if ((r.bit_mask & 0x08) != 0) out += " apn " + r.text.text;
    // Both tests are needed: the bit says that the address is there, the type that its IPv4 bytes
    // are the ones in use. Build writes the same type 2 beside the IPv4 address of its routing
    // information.
    if ((r.bit_mask & 0x02) != 0 && r.own_address.type == 2) {
      const auto& a = r.own_address.ipv4;
      out += " address " + std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
             std::to_string(a[3]);
    }
    for (const auto& u : r.users.users) out += " user " + u.user.address.text;
  }
  return out;
}

// An IPv4 literal, otherwise a host name.
ovx_transport_addr_st Address(const std::string& text, uint16_t port) {
  ovx_transport_addr_st a;
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    a.type = OVX_TRANSPORT_ADDR_IPV4;
    const uint32_t h = ntohl(v4.s_addr);
    a.ipv4 = {static_cast<uint8_t>(h >> 24), static_cast<uint8_t>(h >> 16), static_cast<uint8_t>(h >> 8),
              static_cast<uint8_t>(h)};
  } else {
    a.type = OVX_TRANSPORT_ADDR_HOST_NAME;
    a.host_name.text = text;
  }
  a.port = port;
  return a;
}

std::string AddressText(const ovx_transport_addr_st& a) {
  if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a.ipv4[0], a.ipv4[1], a.ipv4[2], a.ipv4[3], a.port);
    return buf;
  }
  // Any type other than IPv4 is shown through its host name, so an address with neither reads as
  // ":" and the port.
  return a.host_name.text + ":" + std::to_string(a.port);
}

// Returns false when the file cannot be opened or holds nothing to read. A file whose first line
// is blank succeeds with an empty string, and *out is left alone on failure.
bool ReadFirstLine(const std::string& path, std::string* out) {
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  // fgets stores at most 255 characters here, so a longer first line is cut at that length. The
  // line ending is stripped afterwards, both "\n" and "\r\n", because it would otherwise become
  // part of the password.
  char buf[256] = {};
  const bool ok = std::fgets(buf, sizeof buf, f) != nullptr;
  std::fclose(f);
  if (!ok) return false;
  *out = buf;
  while (!out->empty() && (out->back() == '\n' || out->back() == '\r')) out->pop_back();
  return true;
}

// Turns a message, sent or received, into the text that is printed for it. The header part is
// built first and the message's name is then put in front. A payload type is tested where it
// identifies the message well enough, the api id where several messages share one payload type. A
// message that matches no branch is printed as its header numbers alone.
std::string Describe(const ovx_api_msg_st& m) {
  char head[96];
  std::snprintf(head, sizeof head, "api %u app %u call 0x%04x", m.header.api_id, m.header.app_id, m.header.call_id);
  std::string out = head;
  // Generic, so that one body serves both the register confirmation and the register status
  // indication, whose structures have the same field names. It appends to out, so the name has to
  // be put in front before it is called.
  auto result = [&](const auto& p) {
    out += " result " + std::to_string(p.result) + " line " + std::to_string(p.line);
    if ((p.bit_mask & 0x1) != 0) out += " cause " + std::to_string(p.error_cause);
    if ((p.bit_mask & 0x4) != 0) out += " user " + p.address.address.text;
    for (const auto& u : p.users.users) {
      for (const auto& a : u.associated.addresses) out += " associated " + a.address.text;
    }
    for (const auto& h : p.headers.headers) out += " header " + h.name.text + ": " + h.value.text;
  };
  if (const auto* p = std::get_if<ovx_register_cfm_st>(&m.payload)) {
    out = "OVX_REGISTER_CFM " + out;
    result(*p);
  } else if (const auto* p = std::get_if<ovx_register_status_ind_st>(&m.payload)) {
    out = "OVX_REGISTER_STATUS_IND " + out;
    result(*p);
  } else if (const auto* p = std::get_if<ovx_network_cfm_st>(&m.payload)) {
    // These confirmations share one structure, so the api id picks the name. Whatever is neither
    // the add nor the activate confirmation is labelled as the deactivate one.
    const char* name = m.header.api_id == OVX_APP_ADD_CFM          ? "OVX_APP_ADD_CFM "
                       : m.header.api_id == OVX_NETWORK_ACTIVATE_CFM ? "OVX_NETWORK_ACTIVATE_CFM "
                                                                     : "OVX_NETWORK_DEACTIVATE_CFM ";
    out = name + out + NetworkAnswer(*p);
  } else if (const auto* p = std::get_if<ovx_app_remove_cfm_st>(&m.payload)) {
    out = "OVX_APP_REMOVE_CFM " + out + " result " + std::to_string(p->result) + " cause " +
          std::to_string(p->error_cause);
  } else if (m.header.api_id == OVX_EVENT_INDICATION) {
    // The branch was chosen by api id, so std::get relies on the message carrying the payload type
    // that belongs to this id; it throws if the two disagree. The HTTP branches below rely on the
    // same pairing.
    out = "OVX_EVENT_INDICATION " + out + " event " + std::to_string(std::get<ovx_event_indication_st>(m.payload).value);
  } else if (const auto* p = std::get_if<ovx_message_resp_st>(&m.payload)) {
    out = "OVX_MESSAGE_RESP " + out + " result " + std::to_string(p->result);
    if ((p->bit_mask & 0x1) != 0) out += " code " + std::to_string(p->response_code);
    if ((p->bit_mask & 0x2) != 0) out += " cause " + std::to_string(p->error_cause);
  } else if (const auto* p = std::get_if<ovx_options_resp_st>(&m.payload)) {
    out = "OVX_OPTIONS_RESP " + out + " result " + std::to_string(p->value);
    if ((p->bit_mask & 0x1) != 0) out += " code " + std::to_string(p->value_01);
    if ((p->bit_mask & 0x2) != 0) out += " cause " + std::to_string(p->value_02);
  } else if (const auto* p = std::get_if<ovx_get_system_settings_resp_st>(&m.payload)) {
    char bits[16];
    // Fixed-width hex, so that single bits can be compared with the mask given to --bits. "0x" and
    // eight digits need 11 bytes with the terminator.
    std::snprintf(bits, sizeof bits, "0x%08x", p->value1);
    out = "OVX_GET_SYSTEM_SETTINGS_RESP " + out + " bits " + bits + " max lines " + std::to_string(p->value5) +
          " setup " + std::to_string(p->values[0]) + " own " + AddressText(p->address) + " port " +
          std::to_string(p->value9) + " transport " + std::to_string(p->value8);
    for (const auto& u : p->users.users) {
      for (const auto& a : u.associated.addresses) out += " associated " + a.address.text;
    }
  } else if (const auto* p = std::get_if<ovx_get_line_settings_resp_st>(&m.payload)) {
    char bits[16];
    std::snprintf(bits, sizeof bits, "0x%08x", p->value1);
    // The password itself is never printed, only whether there is one, since this text goes to the
    // terminal or to a log.
    out = "OVX_GET_LINE_SETTINGS_RESP " + out + " bits " + bits + " proxy " + AddressText(p->address1) +
          " registrar " + AddressText(p->address2) + " user " + p->public_address.address.text + " name " +
          p->text1.text + " key " + p->text2.text + " password " + (p->text3.text.empty() ? "-" : "(set)") +
          " reg mode " + std::to_string(p->value4) + " duration " + std::to_string(p->value5);
  } else if (m.header.api_id == OVX_HTTP_CREATE_CONN_RESP || m.header.api_id == OVX_HTTP_CLOSE_CONN_RESP) {
    const auto& p = std::get<ovx_cfg_values_st>(m.payload);
    const bool create = m.header.api_id == OVX_HTTP_CREATE_CONN_RESP;
    out = (create ? "OVX_HTTP_CREATE_CONN_RESP " : "OVX_HTTP_CLOSE_CONN_RESP ") + out + " request " +
          std::to_string(p.value1) + " result " + std::to_string(p.value2);
    // value3 has two meanings in the create answer: the new handle when the result is 1, otherwise
    // the cause. RunHttp reads it the same way. In the close answer it is the cause, and the
    // handle comes in value4.
    if (create) out += (p.value2 == 1 ? " handle " : " cause ") + std::to_string(p.value3);
    if (!create) out += " cause " + std::to_string(p.value3) + " handle " + std::to_string(p.value4);
  } else if (m.header.api_id == OVX_HTTP_CONN_STATUS_IND) {
    const auto& p = std::get<ovx_cfg_triple_st>(m.payload);
    out = "OVX_HTTP_CONN_STATUS_IND " + out + " kind " + std::to_string(p.value1) + " closed " +
          std::to_string(p.value2) + " handle " + std::to_string(p.value3);
  } else if (m.header.api_id == OVX_HTTP_FAILURE_RESP) {
    const auto& p = std::get<ovx_cfg_quad_st>(m.payload);
    out = "OVX_HTTP_FAILURE_RESP " + out + " request " + std::to_string(p.value1) + " handle " +
          std::to_string(p.value2) + " kind " + std::to_string(p.value3) + " cause " + std::to_string(p.value4);
  } else if (m.header.api_id == OVX_HTTP_RESP) {
    const auto& p = std::get<ovx_cfg_masked_st>(m.payload);
    out = "OVX_HTTP_RESP " + out + " request " + std::to_string(p.value2) + " handle " + std::to_string(p.value3) +
          " status " + std::to_string(p.value4);
    if ((p.bit_mask & 0x01) != 0) out += " etag " + std::string(p.byte_list.bytes.begin(), p.byte_list.bytes.end());
    if ((p.bit_mask & 0x02) != 0) out += " content-type " + p.text.text;
    // The size goes before the body, which starts on a line of its own, so that an empty body can
    // be told from one that was not received.
    out += " body " + std::to_string(p.data.size()) + " bytes\n" + std::string(p.data.begin(), p.data.end());
  } else if (const auto* p = std::get_if<ovx_configure_cfm_st>(&m.payload)) {
    out = "OVX_CONFIGURE_CFM " + out + " for api " + std::to_string(p->api_id) + " result " +
          std::to_string(p->result) + " cause " + std::to_string(p->error_cause);
  }
  return out;
}

// Fills *msg with the one request that the command stands for, or returns false with the reason in
// *error. Each branch first makes the message for its api id, which fixes the payload type that
// get_if then expects; an id paired with the wrong type would give a null pointer. The http
// command is not built here, because main hands it to RunHttp.
bool Build(const Options& o, uint16_t own_port, ovx_api_msg_st* msg, std::string* error) {
  if (o.command == "register" || o.command == "deregister") {
    *msg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    auto* r = std::get_if<ovx_register_req_st>(&msg->payload);
    r->line = static_cast<uint8_t>(o.line);
    if (!o.user.empty()) {
      // Optional fields follow one pattern throughout: the value is written and its bit is set
      // together. A value without its bit would look to the receiver like one that was not given.
      r->bit_mask |= 0x01;
      r->address.address.text = o.user;
      r->address.address_type = 3;
    }
    // deregister sends 0 even if --expiry was given. A register with --user and --expiry 600 adds
    // bits 0x01 and 0x04, together 0x05; without --expiry the 0x04 bit is not set here.
    if (o.command == "deregister" || o.expiry >= 0) {
      r->bit_mask |= 0x04;
      r->expiry = o.command == "deregister" ? 0 : static_cast<uint32_t>(o.expiry);
    }
  } else if (o.command == "activate") {
    if (o.apn.empty()) {
      *error = "activate needs --apn";
      return false;
    }
    *msg = ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    auto* r = std::get_if<ovx_network_activate_req_st>(&msg->payload);
    r->value = 1;
    r->name.text = o.apn;
  } else if (o.command == "add") {
    if (o.name.empty()) {
      *error = "add needs --name";
      return false;
    }
    *msg = ovx_clib_make_api_msg(OVX_APP_ADD_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 0);
    // The message was made with application id 0, so --app has no effect on add.
    auto* r = std::get_if<ovx_app_add_req_st>(&msg->payload);
    r->app_name.text = o.name;
    ovx_routing_info_st routing;
    routing.kind = 1;
    routing.address.type = 2;
    routing.address.ipv4 = {127, 0, 0, 1};
    // own_port is the port that the socket was really bound to, read back by main. With --port 0
    // the number chosen by the system is therefore sent, not 0.
    routing.address.port = own_port;
    r->routing = routing;
    r->routing_info_size = 140;
    r->lists[0] = List(o.allow);
    r->lists[2] = List(o.accept);
    if (!Streams(o.streams, &r->streams, error)) return false;
    // The bit depends on the list and not on the option, so a value such as "," that names no
    // stream leaves it unset.
    if (!r->streams.streams.empty()) r->bit_mask |= 0x01;
  } else if (o.command == "remove") {
    *msg = ovx_clib_make_api_msg(OVX_APP_REMOVE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
  } else if (o.command == "deactivate") {
    *msg = ovx_clib_make_api_msg(OVX_NETWORK_DEACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    std::get_if<ovx_network_deactivate_req_st>(&msg->payload)->context_id = o.context;
  } else if (o.command == "options" || o.command == "message") {
    if (o.to.empty()) {
      *error = o.command + " needs --to";
      return false;
    }
    const bool message = o.command == "message";
    *msg = ovx_clib_make_api_msg(message ? OVX_MESSAGE_REQ : OVX_OPTIONS_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    // OPTIONS and MESSAGE requests share this payload type, which lets one branch fill both. Only
    // the body below is particular to MESSAGE.
    auto* r = std::get_if<ovx_message_req_st>(&msg->payload);
    r->line = static_cast<uint8_t>(o.line);
    r->destination.address.text = o.to;
    r->destination.address_type = 3;
    // Without --text the message goes out with neither a body nor the body bit; it is not sent
    // with an empty body.
    if (message && !o.text.empty()) {
      ovx_msg_body_st body;
      body.content_type.text = "text/plain";
      body.value = o.text;
      r->bodies.bodies.push_back(body);
      r->bit_mask |= OVX_MASK_BODY_LIST;
    }
  } else if (o.command == "self-id") {
    *msg = ovx_clib_make_api_msg(OVX_SET_SELF_ID_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    auto* r = std::get_if<ovx_set_self_id_req_st>(&msg->payload);
    r->line_id = static_cast<uint8_t>(o.line);
    r->bit_mask = 0x01;
    r->action = static_cast<uint8_t>(o.action);
    if (!o.user.empty()) {
      r->bit_mask |= 0x02;
      r->public_address.address.text = o.user;
    }
    // Keeps each text and its bit together. An empty option counts as not given, so --name ""
    // sends no name. With --name and --realm, the mask grows from 0x01 to 0x89 (0x01, 0x08 and
    // 0x80).
    const auto text = [&](uint8_t bit, const std::string& value, ovx_string_st* field) {
      if (value.empty()) return;
      r->bit_mask |= bit;
      field->text = value;
    };
    text(0x08, o.name, &r->display_name);
    text(0x20, o.key, &r->text_20);
    text(0x80, o.realm, &r->text_80);
    // The password does not go through the helper above: once a file is named, the bit is set even
    // if its first line is blank, and an empty password is sent. Only a file that cannot be read
    // stops the request.
    if (!o.password_file.empty()) {
      std::string password;
      if (!ReadFirstLine(o.password_file, &password)) {
        *error = "cannot read " + o.password_file;
        return false;
      }
      r->bit_mask |= 0x40;
      r->text_40.text = password;
    }
  } else if (o.command == "registration") {
    *msg = ovx_clib_make_api_msg(OVX_SET_REGISTRATION_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    auto* r = std::get_if<ovx_set_registration_req_st>(&msg->payload);
    r->line_id = static_cast<uint8_t>(o.line);
    r->action = static_cast<uint8_t>(o.action);
    // --registrar-port counts only together with --registrar; on its own it is ignored.
    if (!o.registrar.empty()) r->registrar = Address(o.registrar, o.registrar_port);
    // The test is against -1 and not 0, because mode 0 (UDP) is a choice of its own. The duration
    // and the refresh time work alike, so a given 0 is sent with its bit set.
    if (o.reg_mode >= 0) {
      r->bit_mask |= 0x01;
      r->registration_mode = static_cast<uint8_t>(o.reg_mode);
    }
    if (o.duration >= 0) {
      r->bit_mask |= 0x02;
      r->registration_duration = static_cast<uint32_t>(o.duration);
    }
    if (o.refresh >= 0) {
      r->bit_mask |= 0x08;
      r->value_08 = static_cast<uint32_t>(o.refresh);
    }
  } else if (o.command == "system-settings") {
    *msg = ovx_clib_make_api_msg(OVX_GET_SYSTEM_SETTINGS_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    // With no --bits, or with 0, the lowest 23 bits are asked for. The line settings below use the
    // lowest 11 bits in the same way.
    std::get_if<ovx_get_system_settings_req_st>(&msg->payload)->value = o.bits != 0 ? o.bits : 0x7FFFFF;
  } else if (o.command == "line-settings") {
    *msg = ovx_clib_make_api_msg(OVX_GET_LINE_SETTINGS_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o.app);
    auto* r = std::get_if<ovx_get_line_settings_req_st>(&msg->payload);
    r->value1 = o.bits != 0 ? o.bits : 0x7FF;
    r->value2 = static_cast<uint8_t>(o.line);
  } else {
    *error = "unknown command " + o.command;
    return false;
  }
  // Done once at the end, since each branch replaces the whole message, header included, and the
  // size depends on the api id it chose. HttpSession::Send and the OPTIONS confirmation in main
  // set the length for the messages they send.
  msg->header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(msg->header.api_id));
  return true;
}

// An http URL: host (IPv4 literal or name), port (80 by default) and path ("/" by default).
bool ParseUrl(const std::string& url, ovx_transport_addr_st* server, std::string* path) {
  const std::string scheme = "http://";
  if (url.compare(0, scheme.size(), scheme) != 0) return false;
  const std::string rest = url.substr(scheme.size());
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  *path = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::size_t colon = authority.rfind(':');
  uint32_t port = 80;
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    // The digits are checked before the conversion because std::stoul throws on text without a
    // number and on overflow. Five digits at most always fit; "99999" passes here and is refused
    // by the range check below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    port = static_cast<uint32_t>(std::stoul(digits));
    if (port == 0 || port > 65535) return false;
  }
  // With no colon this takes the whole authority. An authority such as ":8080" leaves an empty
  // host, which is refused.
  const std::string host = authority.substr(0, colon);
  if (host.empty()) return false;
  *server = Address(host, static_cast<uint16_t>(port));
  return true;
}

// The HTTP handler's requests in order, each answered before the next goes: credentials, a
// connection, the request, the close.
class HttpSession {
 public:
  // Keeps a reference to the options, which must outlive the session, and a copy of the engine's
  // address. The socket is only borrowed: main opens and closes it.
  HttpSession(const Options& o, int fd, const sockaddr_in& engine) : o_(o), fd_(fd), engine_(engine) {}

  // Takes the message by value, since it fills in the length before encoding. False means that the
  // message could not be encoded or that the datagram did not go out whole; nothing is printed
  // then. The answer is not awaited here: the caller follows up with Await.
  bool Send(ovx_api_msg_st msg) {
    msg.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(msg.header.api_id));
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t code = 0;
    if (ovx_clib_encode_api_msg(&msg, wire, length, code) == 0 ||
        sendto(fd_, wire.data(), length, 0, reinterpret_cast<const sockaddr*>(&engine_), sizeof engine_) !=
            static_cast<ssize_t>(length)) {
      return false;
    }
    std::printf("sent %s\n", Describe(msg).c_str());
    // Flushed at once, so that a reader behind a pipe or a log file sees each line when it happens
    // and not when the buffer fills.
    std::fflush(stdout);
    return true;
  }
  // Prints what arrives until a message of one of `ids` (returned) or the wait ends (null).
  std::unique_ptr<ovx_api_msg_st> Await(std::initializer_list<uint16_t> ids) {
    // Each call gets the full --wait, not a share of it. A get with --user and no --handle awaits
    // four answers (credentials, connection, request, close), so with the default of 3000 ms it
    // may take about 12 seconds. The steady clock keeps the limit right when the system time is
    // changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o_.wait_ms);
    for (;;) {
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      std::vector<std::unique_ptr<ovx_api_msg_st>> in;
      // The swap empties the shared queue in one step, so that messages dispatched in a later
      // round start a fresh one and none is printed twice.
      in.swap(g_window_answers);
      pollfd pf{fd_, POLLIN, 0};
      // The socket is polled only if the window brought nothing, so that window answers are
      // handled without delay. The 20 ms limit brings the loop back to the window's messages soon,
      // because poll does not wake up for them.
      if (in.empty() && poll(&pf, 1, 20) == 1) {
        uint8_t buf[16384];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        std::unique_ptr<ovx_api_msg_st> msg;
        uint16_t code = 0;
        // A datagram that cannot be decoded is skipped without a line and is not counted; the wait
        // goes on.
        if (n > 0 && ovx_clib_decode_api_msg(msg, buf, static_cast<uint32_t>(n), code) == 1 && msg) {
          in.push_back(std::move(msg));
        }
      }
      for (auto& msg : in) {
        ++answers_;
        std::printf("%s\n", Describe(*msg).c_str());
        std::fflush(stdout);
        // msg refers to an element of the vector, so it must be moved explicitly: a unique_ptr
        // cannot be copied. Messages with other ids, such as status indications, have been printed
        // by now and the wait continues.
        if (std::find(ids.begin(), ids.end(), msg->header.api_id) != ids.end()) return std::move(msg);
      }
      // Tested after the queues were looked at, so even --wait 0 gives the window and the socket
      // one round.
      if (std::chrono::steady_clock::now() >= end) return nullptr;
    }
  }
  ovx_api_msg_st Msg(uint16_t api_id) const {
    return ovx_clib_make_api_msg(api_id, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, o_.app);
  }
  int answers() const { return answers_; }

 private:
  const Options& o_;
  int fd_;
  sockaddr_in engine_;
  int answers_ = 0;
};

// Empty when the last request of the verb was answered, else what failed.
std::string RunHttp(const Options& o, int fd, const sockaddr_in& engine) {
  // The checks that need no engine come first, so a bad verb or URL ends the run before anything
  // is sent. The returned text is what main reports as the failure.
  if (o.rest.empty()) return "http needs open, get, put, delete, post or close";
  const std::string verb = o.rest[0];
  static const std::vector<std::string> kVerbs = {"open", "get", "put", "delete", "post", "close"};
  if (std::find(kVerbs.begin(), kVerbs.end(), verb) == kVerbs.end()) return "unknown http verb " + verb;
  HttpSession session(o, fd, engine);
  // Closing needs only the handle, so this verb is finished before a URL is asked for.
  if (verb == "close") {
    if (o.handle == 0) return "http close needs --handle";
    ovx_api_msg_st close = session.Msg(OVX_HTTP_CLOSE_CONN_REQ);
    std::get<ovx_cfg_pair_st>(close.payload) = {1, o.handle};
    if (!session.Send(std::move(close))) return "cannot send";
    return session.Await({OVX_HTTP_CLOSE_CONN_RESP}) ? "" : "no answer";
  }
  if (o.rest.size() < 2) return "http " + verb + " needs a URL";
  ovx_transport_addr_st server;
  std::string path;
  if (!ParseUrl(o.rest[1], &server, &path)) return "not an http URL: " + o.rest[1];
  // An explicit --kind wins. Otherwise post gets the POST kind and the other verbs, open included,
  // get the one for PUT, DELETE and GET. To open a connection for later posts, --kind 2 is
  // therefore needed.
  const uint8_t kind = static_cast<uint8_t>(o.kind != 0 ? o.kind : verb == "post" ? OVX_MPH_CONN_KIND_POST
                                                                                   : OVX_MPH_CONN_KIND_RESOURCE);
  // The credentials go out and are confirmed before a connection is made. They are sent for the
  // same server address and the same kind as the connection. Without --password-file the password
  // is sent empty.
  if (!o.user.empty()) {
    std::string password;
    if (!o.password_file.empty() && !ReadFirstLine(o.password_file, &password)) return "cannot read " + o.password_file;
    ovx_api_msg_st auth = session.Msg(OVX_HTTP_SET_AUTH_INFO_REQ);
    auto& a = std::get<ovx_cfg_server_st>(auth.payload);
    a.value3 = kind;
    a.address = server;
    a.text1.text = o.user;
    a.text2.text = password;
    if (!session.Send(std::move(auth))) return "cannot send";
    const auto cfm = session.Await({OVX_CONFIGURE_CFM});
    // No answer in time and a result other than 1 are reported alike. This run has not opened a
    // connection yet, so there is nothing to close.
    if (!cfm || std::get<ovx_configure_cfm_st>(cfm->payload).result != 1) return "credentials refused";
  }
  uint32_t handle = o.handle;
  // 0 means that no handle was given, so a connection is made just for this request. With --handle
  // this step is skipped and the given number is used as it stands.
  if (handle == 0) {
    ovx_api_msg_st create = session.Msg(OVX_HTTP_CREATE_CONN_REQ);
    auto& c = std::get<ovx_cfg_address_st>(create.payload);
    c.value1 = 1;
    c.value2 = kind;
    c.address = server;
    if (!session.Send(std::move(create))) return "cannot send";
    const auto answer = session.Await({OVX_HTTP_CREATE_CONN_RESP});
    if (!answer) return "no answer";
    const auto& r = std::get<ovx_cfg_values_st>(answer->payload);
    // value3 may be used as a handle only after this test, since for any other result it holds the
    // cause.
    if (r.value2 != 1) return "connection refused, cause " + std::to_string(r.value3);
    handle = r.value3;
    // Returns without closing, because the connection is meant to outlast this run. Describe has
    // printed the handle, which a later run can pass with --handle.
    if (verb == "open") return "";
  }
  ovx_api_msg_st req;
  // One head serves get, delete and put, whose payloads differ only in what they add to it; put
  // adds the content type and the body. The post request has a payload of its own and is filled
  // separately.
  ovx_cfg_long_head_st head;
  head.value2 = 2;
  head.value3 = handle;
  head.text.text = path;
  head.address = server;
  if (verb == "get") {
    req = session.Msg(OVX_HTTP_GET_REQ);
    std::get<ovx_cfg_long18_st>(req.payload).head = head;
  } else if (verb == "delete") {
    req = session.Msg(OVX_HTTP_DELETE_REQ);
    std::get<ovx_cfg_long17_st>(req.payload).head = head;
  } else if (verb == "put") {
    req = session.Msg(OVX_HTTP_PUT_REQ);
    auto& p = std::get<ovx_cfg_long16_st>(req.payload);
    p.head = head;
    p.text.text = o.content_type;
    p.data.assign(o.text.begin(), o.text.end());
  } else {
    req = session.Msg(OVX_HTTP_POST_REQ);
    auto& p = std::get<ovx_cfg_strings_st>(req.payload);
    p.value2 = 2;
    p.value3 = handle;
    const std::string values[] = {o.content_type, "no-cache", "identity", "imsctl", "*/*", "utf-8"};
    // The strings are filled by position, so the order of values matters, and values needs at
    // least as many entries as p.strings has.
    for (std::size_t i = 0; i < p.strings.size(); ++i) p.strings[i].text = values[i];
    p.data.assign(o.text.begin(), o.text.end());
  }
  if (!session.Send(std::move(req))) return "cannot send";
  // Either message ends the wait: a response from the server, or the engine's notice that the
  // request failed.
  const auto answer = session.Await({OVX_HTTP_RESP, OVX_HTTP_FAILURE_RESP});
  // Only a connection opened by this run is closed; one given with --handle stays open for its
  // owner. This comes before the answer is judged, so the connection is also closed after a
  // timeout or a failed request. How the close itself ends does not change the outcome.
  if (o.handle == 0) {
    ovx_api_msg_st close = session.Msg(OVX_HTTP_CLOSE_CONN_REQ);
    std::get<ovx_cfg_pair_st>(close.payload) = {3, handle};
    if (session.Send(std::move(close))) (void)session.Await({OVX_HTTP_CLOSE_CONN_RESP});
  }
  if (!answer) return "no answer";
  // Any OVX_HTTP_RESP counts as success, whatever status it carries: a 404 is printed and the exit
  // status is still 0.
  return answer->header.api_id == OVX_HTTP_RESP ? "" : "request failed";
}

}  // namespace

// Parses the options, binds and connects the socket, and then takes one of two ways: http runs its
// series of requests through RunHttp, every other command sends a single message and prints what
// comes back. From the moment the socket exists, each way out closes it, and the window too once
// it is open.
int main(int argc, char** argv) {
  tools::cli::App app("imsctl", "API requests to the IMS engine's application-interface socket");
  Options o;
  CLI::App& p = app.Parser();
  // The names accepted here must match the branches of Build, apart from http, which main handles
  // before Build is called. A new command has to be added in both places.
  p.add_option("command", o.command,
               "register, deregister, activate, add, remove, deactivate, options, message, http or a configuration request")
      ->required()
      ->check(CLI::IsMember({"register", "deregister", "activate", "add", "remove", "deactivate", "options", "message",
                             "self-id", "registration", "system-settings", "line-settings", "http"}));
  p.add_option("rest", o.rest, "http: open|get|put|delete|post|close and the URL");
  p.add_option("--handle", o.handle, "HTTP connection handle (http)");
  p.add_option("--kind", o.kind, "HTTP connection kind: 1 PUT, DELETE, GET; 2 POST (http open)")->check(CLI::Range(1, 2));
  p.add_option("--content-type", o.content_type, "content type of the body (http put, post)");
  p.add_option("--engine-port", o.engine_port, "the engine's application-interface port")->required();
  p.add_option("--port", o.port, "the application's port, where answers arrive (0: any)");
  p.add_option("--app", o.app, "application id");
  p.add_option("--line", o.line, "line id")->check(CLI::Range(0, 255));
  p.add_option("--user", o.user, "the user address (sip URI)");
  // The upper limit is the largest 32-bit value, so the cast to uint32_t in Build loses nothing.
  // The option itself is 64 bits wide to leave room for -1.
  p.add_option("--expiry", o.expiry, "expiry in seconds")->check(CLI::Range(int64_t{0}, int64_t{4294967295}));
  p.add_option("--apn", o.apn, "access point name of the network to activate");
  p.add_option("--name", o.name, "application name (add) or display name of the line's identities (self-id)");
  p.add_option("--allow", o.allow, "comma-separated methods the application handles (add)");
  p.add_option("--accept", o.accept, "comma-separated content types the application accepts (add)");
  p.add_option("--streams", o.streams, "comma-separated stream kinds of the application, audio or video (add)");
  p.add_option("--context", o.context, "packet-data context id (deactivate)");
  p.add_option("--to", o.to, "destination URI (options, message)");
  p.add_option("--text", o.text, "text/plain body (message)");
  p.add_option("--wait", o.wait_ms, "milliseconds to wait for answers")->check(CLI::Range(0, 600000));
  p.add_option("--action", o.action, "0 add, 1 modify, 2 delete")->check(CLI::Range(0, 2));
  p.add_option("--key", o.key, "authentication user name");
  p.add_option("--password-file", o.password_file, "file whose first line is the authentication password");
  p.add_option("--realm", o.realm, "authentication realm");
  p.add_option("--registrar", o.registrar, "registrar address (IPv4 or host name)");
  p.add_option("--registrar-port", o.registrar_port, "registrar port (0: the default)");
  p.add_option("--reg-mode", o.reg_mode, "transport towards the registrar: 0 UDP, 1 TCP, 2 both, 3 TLS")
      ->check(CLI::Range(0, 3));
  p.add_option("--duration", o.duration, "registration duration in ms")
      ->check(CLI::Range(int64_t{0}, int64_t{4294967295}));
  p.add_option("--refresh", o.refresh, "refresh time in seconds")->check(CLI::Range(int64_t{0}, int64_t{4294967}));
  p.add_option("--bits", o.bits, "the settings to read (bit mask; 0: all)");
  p.add_flag("--serve", o.serve,
             "stay until SIGINT or SIGTERM (not --wait) and confirm the OPTIONS the engine receives");
  // A value here means that the run is over, and it becomes the exit status. Nothing has been
  // opened yet.
  if (auto code = app.Parse(argc, argv)) return *code;
  // The handlers are set only for --serve; otherwise a signal ends the process in the default way.
  // They are in place before the request is sent, so an early SIGINT still leads to an orderly
  // end.
  if (o.serve) {
    struct sigaction action{};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  }

  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return app.Fail("no socket");
  sockaddr_in own{};
  own.sin_family = AF_INET;
  own.sin_port = htons(o.port);
  // Bound to the loopback address, so the port cannot be reached from other machines. Port 0 lets
  // the system choose a free one.
  own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) {
    close(fd);
    return app.Fail("cannot bind 127.0.0.1:" + std::to_string(o.port));
  }
  socklen_t own_len = sizeof own;
  // Reads back the port actually bound, which is needed after port 0: Build puts it into the add
  // request as the place where the engine sends its answers.
  getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len);
  sockaddr_in engine{};
  engine.sin_family = AF_INET;
  engine.sin_port = htons(o.engine_port);
  engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Every process of the host reaches the loopback port: only the engine's socket may answer, so
  // that no other process can put answers or events in the engine's name.
  if (connect(fd, reinterpret_cast<sockaddr*>(&engine), sizeof engine) != 0) {
    close(fd);
    return app.Fail("cannot address 127.0.0.1:" + std::to_string(o.engine_port));
  }
  // The window is opened before the first request, because an answer may come to it at once, and
  // destroyed only after the last wait.
  if (o.command == "http") {
    HWND window = OpenAppWindow();
    const std::string failure = RunHttp(o, fd, engine);
    if (window != nullptr) DestroyWindow(window);
    close(fd);
    return failure.empty() ? tools::cli::kExitOk : app.Fail(failure);
  }
  ovx_api_msg_st msg;
  std::string error;
  // Built and encoded before the window is opened, so that a missing option or an encoding error
  // only has the socket to clean up.
  if (!Build(o, ntohs(own.sin_port), &msg, &error)) {
    close(fd);
    return app.Fail(error);
  }
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t code = 0;
  if (ovx_clib_encode_api_msg(&msg, wire, length, code) == 0) {
    close(fd);
    return app.Fail("encoding failed: " + std::to_string(code));
  }
  // Must exist before the request goes out: an answer sent to the window before it was there would
  // find no receiver.
  HWND window = OpenAppWindow();
  if (sendto(fd, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&engine), sizeof engine) !=
      static_cast<ssize_t>(length)) {
    if (window != nullptr) DestroyWindow(window);
    close(fd);
    return app.Fail("cannot send to 127.0.0.1:" + std::to_string(o.engine_port));
  }
  std::printf("sent %s\n", Describe(msg).c_str());
  std::fflush(stdout);
  // Counts decoded messages from both the window and the socket, indications included. Without
  // --serve it decides the exit status.
  int answers = 0;
  // The application's confirmation of an OPTIONS the engine received for it.
  auto confirm = [&](const ovx_api_msg_st& in) {
    // Captures the options, the socket and the engine's address by reference, and is called for
    // each message from either source. Without --serve an OPTIONS indication is only printed.
    if (!o.serve || in.header.api_id != OVX_INC_OPTIONS_IND) return;
    // The call id and the application id are taken from the indication, not from the options, so
    // that the confirmation belongs to the very call it answers even when several are open.
    ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_OPTIONS_CFM, OVX_MODULE_PA, OVX_MODULE_OVX, in.header.call_id,
                                               in.header.app_id);
    cfm.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(OVX_OPTIONS_CFM));
    std::get<ovx_options_cfm_st>(cfm.payload).result = 1;
    ovx_encoded_msg out;
    uint32_t out_length = 0;
    uint16_t out_code = 0;
    if (ovx_clib_encode_api_msg(&cfm, out, out_length, out_code) == 0 ||
        sendto(fd, out.data(), out_length, 0, reinterpret_cast<const sockaddr*>(&engine), sizeof engine) !=
            static_cast<ssize_t>(out_length)) {
      // A failed confirmation is only reported. The loop goes on, so that later OPTIONS can still
      // be confirmed.
      std::printf("could not confirm the OPTIONS of call 0x%04x\n", in.header.call_id);
    } else {
      std::printf("sent %s\n", Describe(cfm).c_str());
    }
    std::fflush(stdout);
  };
  // Taken after the request was sent, so building and sending do not use up the wait. With --serve
  // it is not looked at.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(o.wait_ms);
  for (;;) {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    // Dispatching has filled this queue through AppWindowProc. Nothing in this loop may dispatch
    // messages, as confirm does not either: a push to the vector during the loop would invalidate
    // its iterators.
    for (const auto& a : g_window_answers) {
      ++answers;
      std::printf("%s\n", Describe(*a).c_str());
      std::fflush(stdout);
      confirm(*a);
    }
    g_window_answers.clear();
    // Looked at after the window's answers were printed, so those are not lost at the end. As each
    // poll lasts at most 20 ms, a signal is noticed quickly.
    if (o.serve && g_stop) break;
    // When serving, the remaining time is a constant 20 ms and so never runs out; only the signal
    // ends the loop. Otherwise it shrinks towards the deadline, and the cast drops fractions, so
    // less than 1 ms counts as 0.
    const auto left = o.serve ? std::chrono::milliseconds(20)
                              : std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // With --wait 0 the loop ends here in its first round, before the socket is polled.
    if (left.count() <= 0) break;
    // Short polls, so that the window's messages are served while the socket is watched.
    pollfd pf{fd, POLLIN, 0};
    // Waits 20 ms while 3000 are left, but only 7 when 7 are left, so the deadline is not overrun.
    // Both a timeout (0) and an interruption by a signal (-1) lead back to the top, where g_stop
    // and the deadline are tested.
    if (poll(&pf, 1, static_cast<int>(std::min<int64_t>(left.count(), 20))) != 1) continue;
    uint8_t buf[16384];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // On a connected UDP socket recv can also fail because nobody listens on the engine's port.
    // That does not end the wait, so an engine that starts meanwhile can still be heard when
    // serving.
    if (n <= 0) continue;
    std::unique_ptr<ovx_api_msg_st> in;
    // Reported but not counted as an answer, so a run that receives nothing else still ends with
    // the failure below.
    if (ovx_clib_decode_api_msg(in, buf, static_cast<uint32_t>(n), code) == 0 || !in) {
      std::printf("undecodable answer of %zd bytes (error %u)\n", n, code);
      continue;
    }
    ++answers;
    std::printf("%s\n", Describe(*in).c_str());
    std::fflush(stdout);
    confirm(*in);
  }
  if (window != nullptr) DestroyWindow(window);
  close(fd);
  // Being stopped by a signal is the normal end of --serve, so the status is 0 even if no message
  // came.
  if (o.serve) return tools::cli::kExitOk;
  if (answers == 0) return app.Fail("no answer within " + std::to_string(o.wait_ms) + " ms");
  return tools::cli::kExitOk;
}
