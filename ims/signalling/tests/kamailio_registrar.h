// kamailio (Debian) as the registrar of tests/interop/kamailio on 127.0.0.1: started on a free
// port in a test's own folder, ready once it answers an OPTIONS, stopped with SIGTERM.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

// What a set-up other than the plain registrar needs.
struct KamailioExtras {
  int max_expires = 0;  // written for @MAXEXP@ when above 0
  // Debian's db_text tables (presence and the rest) with only the subscriber table of
  // `config_dir` over them, instead of `config_dir`'s tables alone.
  bool system_tables = false;
};

class KamailioRegistrar {
 public:
  ~KamailioRegistrar() { Stop(); }
  // Empty on success, else what went wrong. `config` names the set-up file of `config_dir`
  // (proxy.cfg: the Record-Routing proxy of the call tests; reginfo.cfg: the registrar with the
  // reg event package).
  std::string Start(const std::filesystem::path& config_dir, const std::filesystem::path& folder, int min_expires,
                    const std::string& config = "registrar.cfg", const KamailioExtras& extras = {});
  void Stop();
  std::string Log() const;
  uint16_t port() const { return port_; }

 private:
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};
