/*
 * Carries pushes between processes as flat records in named message queues. SubmitPush packs a
 * message and writes it to the router's queue; the router's thread, in Run, decodes it, looks up
 * its application id and either calls a handler or writes the same bytes to the client's queue,
 * where Receive decodes them again. The number of readers on a queue decides whether a router or
 * client is the only one. Writers never wait for room, so a full queue fails at once. The handler
 * map and the drop count are shared with other threads under mutex_.
 */
#include "platform/push/push_router.h"

#include <algorithm>
#include <cstring>

namespace platform::push {
namespace {

// When this many records are waiting, a further write fails: SubmitPush then returns E_FAIL, and
// Run counts the push as dropped.
constexpr DWORD kQueueRecords = 16;

// Both ends use the same limits and differ only in access. The record limit equals the read
// buffers in Receive and Run, so a record of a queue made here fits them.
MSGQUEUEOPTIONS QueueOptions(bool read) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = kQueueRecords;
  options.cbMaxMessage = kMaxSubmission;
  options.bReadAccess = read ? TRUE : FALSE;
  return options;
}

void PutWord(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// Copies instead of casting, since the pointer need not be aligned.
uint32_t GetWord(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Folds ASCII letters only, independent of the locale; other bytes stay as they are. Map keys,
// queue names and header names all go through it, which makes them comparable.
std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return out;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::u16string ClientQueueName(std::string_view application_id) {
  std::u16string name = u"PushRouter:";
  // The cast keeps a byte above 0x7F from being sign-extended. "EMN.UA" gives "PushRouter:emn.ua";
  // the colon keeps even an empty id apart from the router's own queue name.
  for (char c : Lower(application_id)) name.push_back(static_cast<unsigned char>(c));
  return name;
}

std::unique_ptr<PushClient> PushClient::Register(std::string_view application_id) {
  MSGQUEUEOPTIONS options = QueueOptions(true);
  const std::u16string name = ClientQueueName(application_id);
  UniqueHandle queue(CreateMsgQueue(name.c_str(), &options));
  if (!queue) return nullptr;
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // Opening a named queue also succeeds when another client has it, so the reader count decides.
  // It includes the handle just opened: 1 means alone, and otherwise the handle closes on return.
  if (!GetMsgQueueInfo(queue.get(), &info) || info.wNumReaders != 1) return nullptr;
  return std::unique_ptr<PushClient>(new PushClient(std::move(queue)));
}

std::optional<Push> PushClient::Receive(DWORD timeout_ms) {
  std::string buffer(kMaxSubmission, '\0');
  DWORD read = 0, flags = 0;
  if (!ReadMsgQueue(queue_.get(), buffer.data(), kMaxSubmission, &read, timeout_ms, &flags)) return std::nullopt;
  // A record that does not decode also gives nothing, just like a time-out.
  return DecodeSubmission(reinterpret_cast<const BYTE*>(buffer.data()), read);
}

HRESULT SubmitPush(const PushMessage* message) {
  if (message == nullptr || message->size != kPushMessageSize || message->header == nullptr ||
      (message->body == nullptr && message->body_size != 0)) {
    return E_INVALIDARG;
  }
  std::u16string source;
  if (message->source != nullptr) {
    // The limit stops the scan of an overlong source. A source cut at 4096 characters still counts
    // 8192 bytes below, so it is refused and never sent shortened.
    for (LPCWSTR p = message->source; *p && source.size() < kMaxSubmission; ++p) source.push_back(*p);
  }
  // Summed in 64 bits: two sizes of 0x80000000 would wrap to a total of 12 in 32 bits and pass the
  // check.
  const uint64_t total = 12 + uint64_t{message->header_size} + message->body_size + 2 * source.size();
  if (total > kMaxSubmission) return E_INVALIDARG;
  std::string record;
  record.reserve(total);
  PutWord(record, message->header_size);
  PutWord(record, message->body_size);
  PutWord(record, static_cast<uint32_t>(source.size()));
  record.append(reinterpret_cast<const char*>(message->header), message->header_size);
  if (message->body_size) record.append(reinterpret_cast<const char*>(message->body), message->body_size);
  // Low byte first, the order in which DecodeSubmission puts the characters together.
  for (char16_t ch : source) {
    record.push_back(static_cast<char>(ch & 0xFF));
    record.push_back(static_cast<char>(ch >> 8));
  }
  MSGQUEUEOPTIONS options = QueueOptions(false);
  UniqueHandle queue(CreateMsgQueue(kRouterQueueName, &options));
  if (!queue) return kNoRouter;
  // S_OK means the record is queued, not that a handler or client has taken it.
  if (WriteMsgQueue(queue.get(), record.data(), static_cast<DWORD>(record.size()), 0, 0)) return S_OK;
  // No reader: the router is not running (the queue made just now goes with the handle).
  return GetLastError() == ERROR_PIPE_NOT_CONNECTED ? kNoRouter : E_FAIL;
}

std::optional<std::string> Push::HeaderValue(std::string_view name) const {
  const std::string wanted = Lower(name);
  std::string_view rest = header;
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    // A last line without a line break is still examined, and then nothing is left.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 2);
    if (line.empty()) break;
    size_t colon = line.find(':');
    // Splits at the first colon, so "X-Wap-Application-Id: x-wap-application:emn.ua" yields
    // "x-wap-application:emn.ua". Lines without a colon are skipped, and the first matching line
    // wins.
    if (colon != std::string_view::npos && Lower(Trim(line.substr(0, colon))) == wanted) {
      return std::string(Trim(line.substr(colon + 1)));
    }
  }
  return std::nullopt;
}

std::optional<Push> DecodeSubmission(const BYTE* data, DWORD size) {
  if (data == nullptr || size < 12) return std::nullopt;
  const uint64_t header = GetWord(data), body = GetWord(data + 4), source = GetWord(data + 8);
  // The lengths must account for every byte, which keeps the copies below inside the record.
  // Header 2, body 1 and source 1 need 12 + 2 + 1 + 2 = 17 bytes. The 64-bit operands keep large
  // lengths from wrapping.
  if (12 + header + body + 2 * source != size) return std::nullopt;
  Push push;
  const char* p = reinterpret_cast<const char*>(data + 12);
  push.header.assign(p, header);
  push.body.assign(p + header, body);
  const BYTE* s = data + 12 + header + body;
  // Built from single bytes because the source can start at an odd offset, 15 in the example
  // above.
  for (uint64_t i = 0; i < source; ++i) push.source.push_back(static_cast<char16_t>(s[2 * i] | s[2 * i + 1] << 8));
  return push;
}

std::unique_ptr<PushRouter> PushRouter::Start() {
  MSGQUEUEOPTIONS options = QueueOptions(true);
  UniqueHandle queue(CreateMsgQueue(kRouterQueueName, &options));
  if (!queue) return nullptr;
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // As in PushClient::Register, a count other than 1 means another reader, here a running router.
  if (!GetMsgQueueInfo(queue.get(), &info) || info.wNumReaders != 1) return nullptr;
  // Manual-reset, so once set it stays set until the thread sees it.
  UniqueHandle stop(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  if (!stop) return nullptr;
  return std::unique_ptr<PushRouter>(new PushRouter(std::move(queue), std::move(stop)));
}

PushRouter::PushRouter(UniqueHandle queue, UniqueHandle stop) : queue_(std::move(queue)), stop_(std::move(stop)) {
  // Started in the body, when all members that Run uses are constructed.
  thread_ = std::thread([this] { Run(); });
}

// Waits for a handler that is still running, so the router must not be destroyed from one of its
// own handlers.
PushRouter::~PushRouter() {
  SetEvent(stop_.get());
  if (thread_.joinable()) thread_.join();
}

void PushRouter::RegisterHandler(const std::string& application_id, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[Lower(application_id)] = std::move(handler);
}

// Run calls a copy of the handler outside the lock, so a call already under way may continue after
// this returns.
void PushRouter::UnregisterHandler(const std::string& application_id) {
  std::lock_guard lock(mutex_);
  handlers_.erase(Lower(application_id));
}

uint32_t PushRouter::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void PushRouter::Run() {
  std::string buffer(kMaxSubmission, '\0');
  // Stop comes first because the lowest signalled index is reported: on shutdown, pushes still
  // queued are left unread.
  const HANDLE waits[] = {stop_.get(), queue_.get()};
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    DWORD read = 0, flags = 0;
    if (!ReadMsgQueue(queue_.get(), buffer.data(), kMaxSubmission, &read, 0, &flags)) continue;
    std::optional<Push> push = DecodeSubmission(reinterpret_cast<const BYTE*>(buffer.data()), read);
    std::optional<std::string> id;
    if (push) id = push->HeaderValue("X-Wap-Application-Id");
    Handler handler;
    {
      std::lock_guard lock(mutex_);
      auto it = id ? handlers_.find(Lower(*id)) : handlers_.end();
      // Copied under the lock and called after it is released, so a handler can register or
      // unregister handlers without deadlocking.
      if (it != handlers_.end()) handler = it->second;
    }
    if (handler) {
      handler(*push);
      continue;
    }
    // A client of another process, when one registered the id: the submission as it came.
    bool passed = false;
    if (id) {
      MSGQUEUEOPTIONS options = QueueOptions(false);
      const std::u16string name = ClientQueueName(*id);
      UniqueHandle client(CreateMsgQueue(name.c_str(), &options));
      // The time-out of 0 keeps a client with a full queue from holding up the router; such a push
      // counts as dropped.
      passed = client && WriteMsgQueue(client.get(), buffer.data(), read, 0, 0);
    }
    if (!passed) {
      std::lock_guard lock(mutex_);
      ++dropped_;
    }
  }
}

}  // namespace platform::push
