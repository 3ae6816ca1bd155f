// The IEEE 802.11i pseudo-random function: HMAC-SHA-1 blocks of label, 0, data and a counter
// byte from 0, concatenated and cut to the length asked for. Without a label the input of each
// block is the data and the counter only (the CCKM derivations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wlan/supplicant/keys/key_bytes.h"

namespace supplicant {

ybKeyBytes Prf80211(const uint8_t* key, size_t key_length, const char* label, const uint8_t* data,
                              size_t data_length, size_t out_length);

}  // namespace supplicant
