// Prints what the adapter object reads of the IP helper ("ip mask gateway", then "renewed N"),
// for the address test, which runs it in a network namespace of its own.
#include <cstdio>
#include <string>

#include "radio/tools/wifiprefs/wlan_adapter.h"

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

int main() {
  wifiprefs::CWlanAdapter adapter;
  std::u16string ip, mask, gateway;
  const long result = adapter.GetAdapterAddresses(&ip, &mask, &gateway);
  std::printf("result %ld\n%s %s %s\nrenewed %d\n", result, Narrow(ip).c_str(), Narrow(mask).c_str(),
              Narrow(gateway).c_str(), adapter.RenewAddress());
  return 0;
}
