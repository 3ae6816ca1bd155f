#include "radio/ril/driver/src/family_context.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace ril {
namespace {

Root RootOf(Hive hive) { return hive == Hive::kCurrentUser ? Root::kCurrentUser : Root::kLocalMachine; }

}  // namespace

bool DriverFamilyContext::QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                                   uint32_t api_id, ResponseParser parse,
                                   std::optional<NotificationData> notification, uint32_t& id) {
  return driver_.QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id);
}

bool DriverFamilyContext::QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                        ResponseParser parse) {
  return driver_.QueueInternalCmd(api_id, std::move(text), options, timeout_ms, std::move(parse), std::nullopt, 0, 0,
                                  0);
}

void DriverFamilyContext::Broadcast(uint32_t code, std::string_view data) { driver_.Broadcast(code, data); }

std::optional<uint32_t> DriverFamilyContext::GetDword(Hive hive, const std::string& key, const std::string& name) {
  return driver_.Settings().GetDword(RootOf(hive), key, name);
}

std::optional<std::string> DriverFamilyContext::GetString(Hive hive, const std::string& key, const std::string& name) {
  return driver_.Settings().GetString(RootOf(hive), key, name);
}

bool DriverFamilyContext::SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  return driver_.Settings().SetDword(RootOf(hive), key, name, value);
}

void DriverFamilyContext::Trace(std::string_view line) { driver_.TraceLine(line); }

uint32_t DriverFamilyContext::Now() { return platform::TickCount(); }

std::string DriverFamilyContext::CurrentImsi() { return driver_.CurrentImsi(); }

bool DriverFamilyContext::ImsiMatched() { return driver_.ImsiMatched(); }

void DriverFamilyContext::SetNamedEvent(const std::u16string& name) {
  if (HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name.c_str())) {
    SetEvent(event);
    CloseHandle(event);
  }
}

}  // namespace ril
