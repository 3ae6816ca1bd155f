// A small user agent for the tests with real peers: it answers and places calls with the toolkit
// over loopback UDP and TCP on one port. It plays the adapter's part: every packet goes into a
// fresh call object and event context, is matched against its dialogs and merged or handled as
// a new request; the dialog callbacks answer as a simple phone does (180 then 200 to a call,
// 200 to a BYE, CANCEL, PRACK and other requests, the refusing responses the toolkit formed,
// ACK and then BYE to a call it placed, credentials to a 401 or 407). Time is the real clock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ims/sip/model.h"
#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/call_object.h"
#include "ims/sip_toolkit/tests/hooks_double.h"

namespace sip::testing {

class TestAgent {
 public:
  TestAgent();
  ~TestAgent();
  TestAgent(const TestAgent&) = delete;
  TestAgent& operator=(const TestAgent&) = delete;

  bool ok() const { return udp_ >= 0 && listener_ >= 0; }
  std::uint16_t port() const { return port_; }

  // Places a call to `user`@127.0.0.1:`port` over UDP (1) or TCP (2); BYE follows the ACK.
  bool Call(const std::string& user, std::uint16_t port, std::uint32_t scheme);
  // Receives and runs timers for `ms` of real time, or until `done` says so.
  void Pump(std::uint64_t ms, const std::function<bool()>& done = {});

  // What happened, for the checks.
  std::vector<std::string> sentTexts, receivedTexts;
  std::vector<std::string> callbacks;
  std::size_t callsEnded = 0;
  std::size_t dialogs() const { return dialogs_.size(); }

  // Whether a call is answered with 200 after the 180 (else it rings until cancelled).
  bool answerCalls = true;
  // Whether a call placed here sends a re-INVITE after its ACK (BYE then follows the re-INVITE's).
  bool reInviteAfterAck = false;
  // A preloaded loose route (a proxy on 127.0.0.1) for the calls placed from now on.
  bool AddProxyRoute(std::uint16_t port);
  std::string password = "secret";
  // REGISTER to a registrar on 127.0.0.1:`port`; a 401 or 407 is answered with credentials, and
  // each 200 is followed by a refresh with the last challenge's nonce, `refreshes` times, with
  // the nonce count one higher each time (preemptive credentials). With `replayCount` the
  // refreshes repeat the count already used instead.
  bool Register(std::uint16_t port, int refreshes, bool replayCount = false);
  // The final response codes the REGISTERs got, in order, and the nonce counts sent.
  std::vector<std::uint32_t> registerCodes;
  std::vector<std::string> nonceCountsSent;

 private:
  struct Conn {
    int fd = -1;
    std::string buffer;
  };
  void OnPacket(std::string text, std::uint32_t scheme, const std::string& source, int socket, std::string* rest);
  int Deliver(const SentText& s);
  int ConnectTo(const std::string& address, std::uint16_t port);
  void OnCallback(const CallbackEvent& e);
  void RunActions();
  bool SendResponse(Uak_st_callObject* co, std::uint32_t code, const char* method,
                    Uak_st_overlapTransInfo* record = nullptr);
  bool SendRequest(Uak_st_callObject* co, const char* method, Uak_st_overlapTransInfo* record = nullptr);
  bool SendHeld(Uak_st_callObject* co, SipMessage* m);
  void Forget(Uak_st_callObject* co);
  // Credentials for each challenge, the nonce count of each nonce counted up here.
  List<Uak_st_uacAuthInfo> Credentials(const List<Uak_st_authenticationParams>& params, bool replay = false);
  void OnRegisterResponse(Uak_st_callObject* co, Uak_st_overlapTransInfo* o);

  int udp_ = -1, listener_ = -1;
  std::uint16_t port_ = 0;
  std::map<int, Conn> conns_;
  Ref<Uak_st_initData> profile_;
  std::vector<Ref<Uak_st_callObject>> dialogs_;
  std::deque<std::function<void()>> actions_;
  Ref<Uak_st_callObject> current_;  // the packet's temporary call object
  std::map<std::string, std::uint32_t> nonceCounts_;
  Ref<Uak_st_callObject> registerCo_;
  List<Uak_st_authenticationParams> registerChallenge_;
  int refreshesLeft_ = 0;
  bool replayCount_ = false;
};

}  // namespace sip::testing
