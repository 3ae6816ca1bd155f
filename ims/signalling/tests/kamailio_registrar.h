// kamailio (Debian) as the registrar of tests/interop/kamailio on 127.0.0.1: started on a free
// port in a test's own folder, ready once it answers an OPTIONS, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

class KamailioRegistrar {
 public:
  ~KamailioRegistrar() { Stop(); }
  // Empty on success, else what went wrong. `config` names the set-up file of `config_dir`
  // (proxy.cfg: the Record-Routing proxy of the call tests).
  std::string Start(const std::filesystem::path& config_dir, const std::filesystem::path& folder, int min_expires,
                    const std::string& config = "registrar.cfg");
  void Stop();
  std::string Log() const;
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};
