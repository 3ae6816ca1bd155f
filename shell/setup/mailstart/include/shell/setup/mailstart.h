// Mailstart: started from the StartUp folder with "RUN", it asks the messaging application
// (tmail.exe) to open its new e-mail account wizard once the SIM is unlocked, and deletes its own
// StartUp shortcut once the request has been accepted (5 attempts a second apart; after the fifth
// failure the shortcut stays for the next boot).
//
// The request protocol: the page-file block "MAILAPP_SB_FILE_%x" and the manual-reset event
// "MAILAPP_EVT_%x" (the requesting thread's id in hexadecimal); the block holds the result
// (0x80004005 until the application writes its own), the code, seven strings, a string list and
// five values, every number a little-endian u32 and every string its u32 length and UTF-16
// characters. Without an `Inbox.MainWnd` window the application is started with
// "APICL: <thread id> <block size>"; with one, it gets message 0x800F (thread id, block size),
// posted for the new-account code 0x80000 and sent with a 10 s limit for any other. The
// application sets the event when it has written the result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"
#include "shell/setup/setup.h"

namespace shell::setup {

inline constexpr uint32_t kMailNewAccount = 0x80000;
inline constexpr uint32_t kMailRequestMessage = 0x800F;
inline constexpr uint32_t kMailFailure = 0x80004005;
inline constexpr char16_t kMailWindowClass[] = u"Inbox.MainWnd";
inline constexpr char16_t kMailProgram[] = u"tmail.exe";

struct MailAppRequest {
  uint32_t code = 0;
  std::array<std::u16string, 7> strings;
  std::vector<std::u16string> list;
  std::array<uint32_t, 5> values{};
};

// The block's bytes, its result word already 0x80004005.
std::vector<uint8_t> BuildMailAppBlock(const MailAppRequest& request);
// The request a block holds; nullopt when the bytes do not hold exactly one (the application's
// side, and the tests').
std::optional<MailAppRequest> ParseMailAppBlock(const uint8_t* data, size_t size);

// One request: 0 when the application accepted it, its result otherwise, kMailFailure when it could
// not be reached or did not answer within 10 s.
uint32_t SendMailAppRequest(const MailAppRequest& request, const Starter& start = StartProgram);

struct MailstartContext {
  std::u16string startup_folder;
  Starter start = StartProgram;
  // The SIM manager's locked state (1 ready); nullopt when the query fails.
  std::function<std::optional<DWORD>()> sim_locked_state;
};

// The locked state through a SIM manager session of its own (initialise, query, de-initialise);
// nullopt when the session cannot be opened or the query fails.
std::optional<DWORD> SimManagerLockedState();

// The run for `command_line`: 0 always.
int RunMailstart(const std::u16string& command_line, const MailstartContext& context);

}  // namespace shell::setup
