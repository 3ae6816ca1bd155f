// Any bytes as two DER names (the first byte gives the first one's length) set on two name
// objects, compared both ways and read back as text; and as X.500 text. The relations of the
// two comparisons must mirror each other.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "wlan/supplicant/cert/src/classes.h"

namespace {

DWORD Mirror(DWORD relation) {
  if (relation == kybNameIsPrefix) return kybNameHasPrefix;
  if (relation == kybNameHasPrefix) return kybNameIsPrefix;
  return relation;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t first = data[0] < size - 1 ? data[0] : size - 1;
  CComObject<CYbCertName>* a = nullptr;
  CComObject<CYbCertName>* b = nullptr;
  kglCreateInstance<CYbCertName>(&a);
  kglCreateInstance<CYbCertName>(&b);
  a->put_Encoded(data + 1, static_cast<DWORD>(first));
  b->put_Encoded(data + 1 + first, static_cast<DWORD>(size - 1 - first));
  DWORD ab = 0;
  DWORD ba = 0;
  a->Compare(static_cast<IYbCertName*>(b), &ab);
  b->Compare(static_cast<IYbCertName*>(a), &ba);
  if (ab > kybNameEqual || ba != Mirror(ab)) std::abort();
  DWORD self = 0;
  DWORD length = 0;
  a->Compare(static_cast<IYbCertName*>(a), &self);
  a->get_Encoded(nullptr, 0, &length);
  if ((length != 0) != (self == kybNameEqual)) std::abort();
  BSTR text = nullptr;
  a->get_String(&text);
  if (text != nullptr) b->put_String(text);
  SysFreeString(text);
  std::u16string wide;
  for (size_t i = 1; i + 1 < size; i += 2) wide.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  b->put_String(wide.c_str());
  a->Release();
  b->Release();
  return 0;
}
