// A client context whose answers a test sets; it counts what the methods asked.
#pragma once

#include <optional>
#include <string>

#include "wlan/supplicant/eap/client.h"
#include "wlan/supplicant/eap/methods.h"

// Answers an EAP method's questions from public fields, so a test sets up a case by assigning them
// and reads the counters afterwards. The password and both hashes come from one optional, and
// clearing it makes all three fail together. Hashes are computed on each call, so a new password
// shows at once.
struct FakeContext : ybrelonClientAuthContext {
  std::string user = "user", windows = "user";
  std::optional<std::string> password = "secret";
  bool saved = true;
  bool answers_challenges = false;
  std::string challenge_answer;
  std::string last_challenge;
  int challenge_prompts = 0, credential_prompts = 0, successes = 0;
  std::optional<std::pair<std::string, std::string>> credentials;
  ybSecureString stored;

  std::string GetUserName() override { return user; }
  std::string GetChallengeName() override { return user; }
  std::string GetWindowsName() override { return windows; }
  // The pointer leads to a member that each successful call fills again, so an earlier result
  // changes with it and must not outlive the context.
  const ybSecureString* GetPassword() override {
    if (!password) return nullptr;
    stored.Assign(*password);
    return &stored;
  }
  bool GetLmHash(uint8_t out[16]) override {
    if (!password) return false;
    ybLmPasswordHash(*password, out);
    return true;
  }
  bool GetNtHash(uint8_t out[16]) override {
    if (!password) return false;
    ybNtPasswordHash(*password, out);
    return true;
  }
  // Count and text are recorded before the answer is chosen, so a declined prompt still shows what
  // was asked.
  std::optional<ybSecureString> PromptChallenge(const uint8_t* text, size_t length) override {
    ++challenge_prompts;
    last_challenge.assign(reinterpret_cast<const char*>(text), length);
    if (!answers_challenges) return std::nullopt;
    return ybSecureString(challenge_answer);
  }
  std::optional<ybSecureString> PromptToken() override { return std::nullopt; }
  // When credentials is empty, the call is counted but both outputs stay untouched.
  bool PromptCredentials(std::string_view, ybSecureString& first, ybSecureString& second) override {
    ++credential_prompts;
    if (!credentials) return false;
    first.Assign(credentials->first);
    second.Assign(credentials->second);
    return true;
  }
  bool IsPasswordSaved() override { return saved; }
  void ReportSuccess() override { ++successes; }
  void ReportNotification(std::string_view) override {}
  std::unique_ptr<ybrelonEapClient> CreateEapClient(uint8_t, const bool*) override { return nullptr; }
};
