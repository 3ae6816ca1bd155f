/*
 * Runs each HMAC in one call on a stack object, in the order it needs: SetKey builds the pads,
 * Init absorbs them, then Update and Final.
 */
#include "wlan/supplicant/crypto/hmac.h"

namespace supplicant {

void HmacMd5(const uint8_t* key, size_t key_length, const void* data, size_t data_length, uint8_t out[16]) {
  kglHMAC<kglMD5, 64> hmac;
  hmac.SetKey(key, key_length);
  hmac.Init();
  hmac.Update(data, data_length);
  hmac.Final(out);
}

void HmacSha1(const uint8_t* key, size_t key_length, const void* data, size_t data_length, uint8_t out[20]) {
  kglHMAC<kglSHA1, 64> hmac;
  hmac.SetKey(key, key_length);
  hmac.Init();
  hmac.Update(data, data_length);
  hmac.Final(out);
}

}  // namespace supplicant
