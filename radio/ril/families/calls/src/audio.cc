// Audio gain, muting and audio devices. The voice volume goes to the audio device "WAV1:", not to
// the modem: the gain command is completed by the core without being sent. Muting goes to the
// modem ("AT+CMUT") and is mirrored in the mute words and bit 0x200000 of the call-state word.
#include <cstdio>
#include <cstring>

#include "radio/ril/core/parse.h"
#include "radio/ril/families/calls/calls.h"

namespace ril {
namespace {

const std::string kKeyVolume = "ControlPanel\\PhoneVolume";
constexpr uint32_t kGainTransmit = 0x1;
constexpr uint32_t kGainReceive = 0x2;
constexpr uint32_t kPowerButtonPressed = 6;

// memcpy is used because a word inside the IOCTL buffer need not be aligned. The caller must
// guarantee four readable bytes at the offset; here the exact 16-byte size in the dispatch rows
// does that.
uint32_t AudioWord(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

std::string AudioDword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The modem's volume step of a mapped downlink value.
uint32_t VolumeStep(uint32_t mapped) {
  // Above 17 the steps match exact values, not ranges: 200 gives step 4, while 199 or 201 falls
  // through to the default and gives 3.
  if (mapped <= 17) return 0;
  switch (mapped) {
    case 50: return 1;
    case 100: return 2;
    case 150: return 3;
    case 200: return 4;
    case 250: return 5;
    default: return 3;
  }
}

}  // namespace

namespace calls {

uint32_t ParseAudioMuting(const std::string& text, uint32_t& muted) {
  Cursor p = text.c_str();
  SkipRspPrefix(p, p);
  uint32_t value = 0;
  // The value must be below 2 and the line end must follow it, so "+CMUT: 2" fails. On failure the
  // caller's variable is left untouched.
  if (!MatchStringBeginning(p, "+CMUT: ", p) || !ParseUIntAndVerifyBelow(p, true, 2, value, p) ||
      !MatchRspPostfix(p, p)) {
    return kEFail;
  }
  muted = value == 1 ? 1 : 0;
  return kOk;
}

}  // namespace calls

// The "AT" text is never sent: kOptNoOp lets the core complete it, and the parser ignores the text
// and builds the record from the levels held by the context. They are read when the command
// completes, not when it is queued.
uint32_t CallFamily::GetAudioGain(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  uint32_t id = 0;
  auto parse = [&context](const std::string&, std::string& blob) {
    FamilyContext::AudioLevels levels = context.GetAudioLevels();
    // The multiplication copies the level byte into all four bytes, so 0x80 becomes 0x80808080.
    // SetAudioGain takes the top byte back out, so a record read here can be written back without
    // changing the levels.
    uint32_t record[4] = {16, kGainTransmit | kGainReceive, levels.uplink * 0x01010101u, levels.downlink * 0x01010101u};
    blob.assign(reinterpret_cast<const char*>(record), sizeof record);
    return calls::kOk;
  };
  if (!context.QueueCmd(handle, "AT\r", kOptNoOp, kApiGetAudioGain, parse, std::nullopt, id)) return calls::kEFail;
  return id;
}

uint32_t CallFamily::SetAudioGain(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                  const uint8_t* in) {
  uint32_t params = AudioWord(in, 4);
  bool transmit = params & kGainTransmit;
  bool receive = params & kGainReceive;
  if (!transmit && !receive) return calls::kEInvalidArg;
  std::string text = "AT";
  uint32_t mapped = 0;
  if (receive) {
    uint32_t level = AudioWord(in, 12) >> 24;
    // Scales 0..255 down to 0..250 so that the upper level meets a step of VolumeStep: 204 - 204 /
    // 51 = 200, which is step 4, and 255 - 5 = 250, which is step 5. The raw level is stored
    // beside the mapped one.
    mapped = level - level / 51;
    context.SetDownlinkLevel(level, mapped);
    context.SetDword(Hive::kCurrentUser, kKeyVolume, "MappedDownVolume", mapped);
    context.SetDword(Hive::kCurrentUser, kKeyVolume, "DownlinkPhoneVolume", level);
    text += "@VOLSET=" + std::to_string(VolumeStep(mapped));
    // The semicolon joins the two settings into one command line. With a receive level of 204 and
    // a transmit level of 128 the text is "AT@VOLSET=4;@UPVOLSET=128".
    if (transmit) text += ";";
  }
  uint32_t uplink = 0;
  if (transmit) {
    uplink = AudioWord(in, 8) >> 24;
    context.SetUplinkLevel(uplink);
    context.SetDword(Hive::kCurrentUser, kKeyVolume, "MappedUpVolume", uplink);
    context.SetDword(Hive::kCurrentUser, kKeyVolume, "UplinkPhoneVolume", uplink);
    text += "@UPVOLSET=" + std::to_string(uplink);
  }
  text += "\r";
  // The audio device is told before anything is queued. When it refuses, the client gets E_FAIL
  // and no command, but the levels written above stay stored.
  if (!context.WaveMessage(kWaveVolume, transmit ? uplink : mapped)) return calls::kEFail;
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, kOptNoOp, kApiSetAudioGain, nullptr, std::nullopt, id)) return calls::kEFail;
  return id;
}

uint32_t CallFamily::SetAudioDevices(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                     const uint8_t* in) {
  uint32_t params = AudioWord(in, 4);
  if (!(params & (kGainTransmit | kGainReceive))) return calls::kEInvalidArg;
  if (params & kGainTransmit) {
    // The helper's result is not checked: the modem is unmuted whatever the audio device says.
    if (AudioWord(in, 8) == 0) {
      // A transmit word of 0 also drops the user's mute mark, which SendDtmf consults before it
      // queues a mute of its own. Other values switch the path and leave the mark alone.
      context.PowerPolicyNotify(kPowerButtonPressed, 0);
      context.WaveMessage(kWaveTxPath, 0);
      muted_by_user_ = 0;
    } else {
      context.WaveMessage(kWaveTxPath, 1);
    }
  }
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT+CMUT=0\r", 0, kApiSetAudioDevices, nullptr, std::nullopt, id)) return calls::kEFail;
  return id;
}

uint32_t CallFamily::GetAudioMuting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  if (RadioResetPending(context.Now())) {
    // Inside the restart window the client is told "not muted" without asking the modem, and
    // muted_ keeps its last value. An id of 0 means that the answer could not be delivered.
    uint32_t id = context.AnswerAtOnce(handle, AudioDword(0));
    return id ? id : calls::kEFail;
  }
  uint32_t id = 0;
  auto parse = [this](const std::string& text, std::string& blob) {
    uint32_t muted = 0;
    if (uint32_t hr = calls::ParseAudioMuting(text, muted)) return hr;
    // The modem's answer replaces the remembered state, so SendDtmf decides from it whether it has
    // to mute.
    muted_ = muted;
    blob = AudioDword(muted);
    return calls::kOk;
  };
  if (!context.QueueCmd(handle, "AT+CMUT?\r", 0, kApiGetAudioMuting, parse, std::nullopt, id)) return calls::kEFail;
  return id;
}

uint32_t CallFamily::SetAudioMuting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                    uint32_t mute) {
  char text[32];
  std::snprintf(text, sizeof text, "AT+CMUT=%u\r", mute ? 1u : 0u);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, 0, kApiSetAudioMuting, nullptr, std::nullopt, id)) return calls::kEFail;
  // The mute words change once the queue has taken the command, without waiting for the modem's
  // answer. A refused command leaves them and the call-state bit as they were.
  muted_by_user_ = mute;
  muted_ = mute;
  if (mute & 1) context.ChangeCallState(0, kStateMuted);
  else context.ChangeCallState(kStateMuted, 0);
  return id;
}

}  // namespace ril
