// What the plug-in does with each engine notification: prompts, messages, recordings kept or
// deleted, and the automatic share call started when video share comes up.

#include "share/plugins/common.h"
#include "share/plugins/sharepad/src/plugin.h"

namespace share::plugins::sharepad {
namespace {

using engine::VSENotifyBlock;

// Stands for "no string": the id pickers below return it when nothing should be shown, and their
// callers test for it before building a message.
constexpr UINT kNone = 0;

// Filters out notifications about another call. The stored id comes from OnInvite or OnMoStart, so
// those two handlers run without this test.
bool Matches(const VSENotifyBlock& block) { return block.callID == State().call.call_id; }

// The wide string of a block from byte `offset` of its parameters, bounded by the block.
std::u16string_view BlockText(const VSENotifyBlock& block, size_t offset) {
  // `offset` counts bytes while the bound passed to FieldText counts char16_t units, hence the
  // division of the remaining bytes by two.
  const auto* start = reinterpret_cast<const char16_t*>(block.PARAM.bytes + offset);
  return FieldText(start, (sizeof block.PARAM.bytes - offset) / sizeof(char16_t));
}

// Depends on vs_type being set already, by OnInvite or PPG_VS_StartZovadUharing. A live share
// starts as recording or not recording according to auto_record; a clip or a received share gets
// REC_NOT_OFFERED.
void RecordStateAtConnecting() {
  const auto& plugin = State();
  uint32_t state = REC_NOT_OFFERED;
  if (plugin.call.vs_type == VST_LIVE_SENT) state = plugin.auto_record ? REC_RECORDING : REC_NOT_RECORDING;
  SetRecordState(state);
}

// Shared end of both connecting paths. A no cancels the share unless the call data is already back
// to idle, in which case there is nothing left to cancel. A yes counts only while the voice call
// is still active; otherwise the share is cancelled too.
void ContinueAfterWaitPrompt(bool answer) {
  if (!answer) {
    if (State().call.call_state != ZYL_IDLE) PPG_VS_CancelZovadUharing();
    return;
  }
  CallStatusBlock status{};
  Host(HN_CALL_STATUS, &status);
  if (status.Word(kCsVoiceActive) != 0) {
    Host(HN_CONNECTED_CALL_UP, &State().call.vs_type);
  } else {
    PPG_VS_CancelZovadUharing();
  }
}

// Reads vs_type and record_state, so it must run before ResetCallData. For example, status 2 on a
// live share that is recording gives IDS_VS_PEER_STOPPED_SAVE, which BuildMessage turns into a
// question; the same status on a received share gives the plain IDS_VS_PEER_STOPPED.
UINT DisconnectedStringId(uint32_t status) {
  const auto& call = State().call;
  if (status == 1) return call.vs_type == VST_LIVE_SENT && call.record_state == REC_RECORDING ? IDS_VS_STOPPED_SAVE : kNone;
  if (status != 2) return kNone;
  if (call.vs_type == VST_LIVE_SENT) {
    return call.record_state == REC_RECORDING ? IDS_VS_PEER_STOPPED_SAVE : IDS_VS_PEER_STOPPED;
  }
  return call.vs_type == VST_CLIP_SENT || call.vs_type == VST_RECEIVED ? IDS_VS_PEER_STOPPED : kNone;
}

// Not a pure lookup: errors 9 and 10 also end a running recording state, so a later disconnect
// does not offer to save it. Error 1 leaves the recording state alone.
UINT ErrorStringId(uint32_t error) {
  if (error == 1) return IDS_VS_OUT_OF_COVERAGE;
  if (error != 9 && error != 10) return kNone;
  if (State().call.record_state == REC_RECORDING) SetRecordState(REC_NOT_RECORDING);
  return error == 9 ? IDS_VS_RECORD_WRITE_FAILED : IDS_VS_STORAGE_FULL;
}

void OnInvite(const VSENotifyBlock& block) {
  auto& call = State().call;
  // The state must be ZYL_ANSWER before the prompt, because PPG_VS_AcceptVSInvite and
  // PPG_VS_RejectVSInvite both return VSE_FAILED in any other state.
  call.call_state = ZYL_ANSWER;
  call.call_id = block.callID;
  CopyField(call.remote_number, BlockText(block, 0));
  call.vs_type = VST_RECEIVED;
  Host(HN_BEFORE_PROMPT);
  if (!InvitationPrompt()) {
    PPG_VS_RejectVSInvite();
    return;
  }
  // The voice call is checked after the prompt, since it may have ended while the user was
  // deciding.
  CallStatusBlock status{};
  Host(HN_CALL_STATUS, &status);
  if (status.Word(kCsVoiceActive) == 0) {
    PPG_VS_RejectVSInvite();
    return;
  }
  PPG_VS_AcceptVSInvite();
  Host(HN_INVITE_ACCEPTED_1);
  Host(HN_INVITE_ACCEPTED_2);
}

void OnMoConnecting(const VSENotifyBlock& block) {
  auto& call = State().call;
  if (!Matches(block) || call.vs_type == VST_RECEIVED) return;
  call.call_state = ZYL_CONNECTING;
  RecordStateAtConnecting();
  Host(HN_MO_CONNECTING);
}

void OnMtConnecting(const VSENotifyBlock& block) {
  auto& call = State().call;
  if (!Matches(block) || call.vs_type != VST_RECEIVED) return;
  call.call_state = ZYL_CONNECTING;
  RecordStateAtConnecting();
  Host(HN_BEFORE_PROMPT);
  ContinueAfterWaitPrompt(WaitPrompt(PROMPT_WAIT_INCOMING));
}

// Picks a message only for reason 1 on a connected share or reason 2 on one not yet connected. The
// record is built before ResetCallData clears the call, and OnTimer shows it a second later.
void OnAbort(const VSENotifyBlock& block) {
  auto& plugin = State();
  if (!Matches(block)) return;
  Host(HN_ABORT);
  const uint32_t type = block.PARAM.vsAbort.reason;
  if (type == 1 || type == 2) {
    Host(HN_END_KEY);
    UINT id = kNone;
    if (type == 1 && plugin.call.call_state == ZYL_CONNECTED) id = IDS_VS_UNABLE;
    if (type == 2 && plugin.call.call_state != ZYL_CONNECTED) {
      id = plugin.call.vs_type == VST_RECEIVED ? IDS_VS_PEER_STOPPED : IDS_VS_DECLINED;
    }
    if (id != kNone) {
      plugin.abort_message = BuildMessage(id);
      SetTimer(plugin.worker, kAbortTimer, 1000, nullptr);
    }
  }
  ResetCallData();
}

void OnConnected(const VSENotifyBlock& block) {
  if (!Matches(block)) return;
  Host(HN_SHARE_CONNECTED);
  State().call.call_state = ZYL_CONNECTED;
}

void OnDisconnected(const VSENotifyBlock& block) {
  auto& plugin = State();
  if (!Matches(block)) return;
  // The path is copied out now because the block is freed when this handler returns, while the
  // save question is asked later from the timer.
  if (plugin.call.record_state == REC_RECORDING) FillRecData(&plugin.saved_recording, BlockText(block, 4));
  // Read before the host is told: the host handles the notification synchronously and could call
  // back into the plug-in.
  const bool was_connected = plugin.call.call_state == ZYL_CONNECTED;
  Host(HN_DISCONNECTED);
  if (was_connected) Host(HN_ENDED_CONNECTED);
  const UINT id = DisconnectedStringId(block.PARAM.stopVSInd.respStatus);
  if (id != kNone) {
    plugin.disconnect_message = BuildMessage(id);
    SetTimer(plugin.worker, kDisconnectTimer, 100, nullptr);
  }
  ResetCallData();
}

// Outgoing counterpart of OnInvite: the engine's id for the call is first learned here, so there
// is no earlier id to match.
void OnMoStart(const VSENotifyBlock& block) {
  auto& call = State().call;
  call.call_state = ZYL_MO_STARTED;
  call.call_id = block.callID;
  Host(HN_BEFORE_PROMPT);
  ContinueAfterWaitPrompt(WaitPrompt(PROMPT_WAIT_OUTGOING));
}

void OnError(const VSENotifyBlock& block) {
  if (!Matches(block)) return;
  const UINT id = ErrorStringId(block.PARAM.vsError.errorNum);
  if (id != kNone) ShowNotice(id);
}

// Status 0 means available and anything else unavailable. The notice about the peer is limited to
// status 1 with an automatic call armed.
void OnCapabilityStatusChange(const VSENotifyBlock& block) {
  const uint32_t status = block.PARAM.vsCapability.status;
  const bool came_up = SetServiceState(status == 0 ? engine::VS_STATE_AVAILABLE : engine::VS_STATE_UNAVAILABLE);
  if (status == 1 && fnIsAutoMakeVSCall()) ShowNotice(IDS_VS_NOT_SUPPORTED_PEER);
  HandleAutoMakeCall(came_up);
}

void OnStopRecord(const VSENotifyBlock& block) {
  if (!Matches(block) || State().call.vs_type != VST_LIVE_SENT) return;
  // Set before the question is shown, so that a disconnect after this point does not offer to save
  // the same recording again.
  SetRecordState(REC_NOT_RECORDING);
  RecData recording{};
  FillRecData(&recording, BlockText(block, 4));
  MessageRecord message =
      BuildMessage(block.PARAM.vsrecordInfo.result == 3 ? IDS_VS_STORAGE_FULL_SAVE : IDS_VS_RECORD_STOPPED_SAVE);
  const uint32_t answer = ShowMessage(&message);
  PPG_VS_SaveRecordVideo(answer != 0 ? TRUE : FALSE, recording);
}

void OnStartRecord(const VSENotifyBlock& block) {
  if (!Matches(block) || State().call.vs_type != VST_LIVE_SENT) return;
  SetRecordState(REC_RECORDING);
}

void OnStatusChange(const VSENotifyBlock& block) {
  auto& plugin = State();
  const uint32_t state = block.PARAM.vsStatus.state;
  // An unchanged state is skipped, which avoids a repeated registry write and host notification.
  if (state != plugin.service_state) {
    const bool came_up = SetServiceState(state);
    Host(HN_SERVICE_STATE, state);
    HandleAutoMakeCall(came_up);
  }
  if (block.PARAM.vsStatus.stage != plugin.stage) plugin.stage = block.PARAM.vsStatus.stage;
}

}  // namespace

void OnPPGVSNotify(uint32_t code, const VSENotifyBlock* block) {
  if (block == nullptr) return;
  using Handler = void (*)(const VSENotifyBlock&);
  // The notification code is the index, so the order of the entries is part of the engine's
  // protocol: code 0 runs OnInvite, 5 OnDisconnected and 11 OnStatusChange. Codes from 12 up are
  // ignored.
  static constexpr Handler kHandlers[] = {
      OnInvite, OnMoConnecting, OnMtConnecting, OnAbort, OnConnected, OnDisconnected,
      OnMoStart, OnError, OnCapabilityStatusChange, OnStopRecord, OnStartRecord, OnStatusChange,
  };
  if (code < std::size(kHandlers)) kHandlers[code](*block);
}

void OnTimer(UINT_PTR id) {
  auto& plugin = State();
  if (id == kAbortTimer) {
    // Shows a copy, so the answer written by the host does not land in the stored record.
    MessageRecord message = plugin.abort_message;
    ShowMessage(&message);
  } else if (id == kDisconnectTimer) {
    MessageRecord message = plugin.disconnect_message;
    const uint32_t answer = ShowMessage(&message);
    // Only a question's answer decides about the recording; after a plain notice nothing is saved
    // or deleted.
    if (message.kind == MSG_QUESTION) PPG_VS_SaveRecordVideo(answer != 0 ? TRUE : FALSE, plugin.saved_recording);
  }
}

void HandleAutoMakeCall(bool came_up) {
  if (!came_up || !fnIsAutoMakeVSCall()) return;
  VSAutoCallData data{};
  fnInitAndGetVSAutoVSCallData(&data);
  if (data.VS_TYPE == 0 || data.VS_SOURCE == 0) return;
  VSStartRecord start{};
  // Live video is accepted from sources 1, 2 and 4, a clip with a path from 1 to 4. Source 3 with
  // PPG_VST_LIVE therefore ends in the last branch, while source 3 with PPG_VST_RECORDEDWITHPATH
  // starts as type 1.
  if (data.VS_SOURCE >= 1 && data.VS_SOURCE <= 4 && data.VS_SOURCE != 3 && data.VS_TYPE == PPG_VST_LIVE) {
    start.VSType = 0;
  } else if (data.VS_SOURCE >= 1 && data.VS_SOURCE <= 4 && data.VS_TYPE == PPG_VST_RECORDEDWITHPATH) {
    start.VSType = 1;
  } else {
    // Sources outside 1 to 4 are the dialer's own: such a call is left armed, like an unknown type.
    Log("automatic share call not started: source or type not accepted");
    return;
  }
  RemotePartyBlock party{};
  Host(HN_REMOTE_PARTY, &party);
  CopyField(start.szPhoneNumber, FieldText(party.szNumber));
  if (start.VSType == 1) CopyField(start.szFilePath, FieldText(data.szFilePath));
  // Disarmed before the start, so the request is used up even if the start fails, and the next
  // time the service comes up does not repeat it.
  fnSetAutoMakeVSCall(PPG_VSA_NONE);
  PPG_VS_StartZovadUharing(start);
}

}  // namespace share::plugins::sharepad
