// The whole engine in a test's process: ovx_init with the default start parameters on free
// loopback ports, its message loop on a thread of its own, its log in the test's folder; and an
// OPTIONS probe of its SIP server. The test installs the modules (and module hooks) first.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "ims/engine/init.h"
#include "ims/runtime/types.h"

// A UDP port of 127.0.0.1 that was free a moment ago (0 when none could be had).
ovx_u16 FreeUdpPort();

// Sends an OPTIONS for nobody to 127.0.0.1:`port` from a socket of its own and returns the
// answer, empty when none came within `wait_ms`.
std::string OptionsAnswer(ovx_u16 port, int wait_ms);

class EngineRunner {
 public:
  EngineRunner() = default;
  ~EngineRunner() { Stop(); }
  EngineRunner(const EngineRunner&) = delete;
  EngineRunner& operator=(const EngineRunner&) = delete;

  // Opens the log `folder`/ims.log, gives the SIP server and the application interface free
  // ports, lets `adjust` change the parameters, initialises the engine and starts its loop.
  // Empty on success, else what failed.
  std::string Start(const std::filesystem::path& folder,
                    const std::function<void(ovx_es_init_params&)>& adjust = {});
  // Ends the loop, releases the engine, clears the module hooks and closes the log.
  void Stop();

  std::string Log() const;
  ovx_glb_pdb_st* glb() const { return glb_; }
  ovx_u16 sip_port() const { return sip_port_; }
  // The engine's application-interface socket.
  ovx_u16 app_port() const { return app_port_; }

 private:
  std::filesystem::path log_;
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  ovx_u16 sip_port_ = 0;
  ovx_u16 app_port_ = 0;
  std::thread loop_;
  bool started_ = false;
};
