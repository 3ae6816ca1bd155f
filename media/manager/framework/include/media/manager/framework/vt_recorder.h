// A recording stand-in for the codec interface library: every VT_ call is appended to a log
// with its arguments, and answers the result set for its name (VT_SUCCESS by default). Handles
// are made-up non-null addresses; the encoder writes a small made-up bitstream; the MPEG-4
// configuration is a fixed 18-byte header.
//
// Threading: calls may come from any thread; the log has its own lock.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/manager/framework/vt_api.h"

namespace mfw::vt {

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> calls;
  std::map<std::string, tagErrorID> results;
  tagVOPType next_vop = VOP_I;
  int encoded_length = 100;
  int packet_count = 2;
  tagDisplayArea last_area{};
  tagIconData last_icon{};
  tagSRCVIDATTRIBUT last_source{};
  tagVEncOption last_encoder_option{};
  tagVideoDecOption last_decoder_option{};
  int last_camera_param_value = 0;
};

// The process's recorder; Reset clears the log and the results.
Recorder& TheRecorder();
void Reset();
std::vector<std::string> Calls();
void FailNext(const std::string& name, tagErrorID result = VT_FAILED);

}  // namespace mfw::vt
