// The client side of device files: this process's table of device handles and the routes to
// the managers that serve them.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "platform/devices/src/manager_core.h"
#include "platform/devices/src/wire.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace platform::devices {
namespace {

// Device handles: values that no kernel handle or heap pointer takes.
constexpr uintptr_t kFileHandleBase = 0x444500000000ull;
// File handles end just below 0x444600000000, where activation handles begin, so the two kinds
// never share a value and neither table can be searched with the other's handle by accident.
constexpr uintptr_t kDeviceHandleBase = 0x444600000000ull;
constexpr uintptr_t kHandleSpan = 0x100000000ull;

// Connections to one manager process. A call takes an idle connection or opens one, so that a
// call blocked in a driver does not hold up other threads. Connections stay open for the life
// of the process: their closing is how the manager learns that the process ended.
class Route {
 public:
  explicit Route(ManagerKind kind) : kind_(kind) {}

  // False when the manager cannot be reached or the exchange broke; `response` is then unset.
  bool Call(const wire::Request& request, wire::Response& response) {
    // The descriptor is out of the idle list for the whole exchange, so no other thread can mix
    // its frames with this request and its reply.
    int fd = Acquire();
    if (fd < 0) return false;
    std::vector<uint8_t> frame;
    std::optional<wire::Response> decoded;
    if (wire::SendFrame(fd, wire::Encode(request)) && wire::ReceiveFrame(fd, frame))
      decoded = wire::DecodeResponse(frame, request);
    // After a failed send, receive or decode the position in the stream is unknown, so the
    // connection is closed instead of going back to the pool. The request is not sent again,
    // because the manager may already have carried it out.
    if (!decoded) {
      ::close(fd);
      return false;
    }
    Release(fd);
    response = std::move(*decoded);
    return true;
  }

 private:
  // Takes the most recently released live connection, or opens a new one when none is left; -1
  // means that no connection could be made. The lock is released before connecting, so a slow
  // connect does not hold up threads that release or take idle connections.
  int Acquire() {
    {
      std::lock_guard guard(lock_);
      if (owner_ != ::getpid()) {
        // A forked child: the inherited connections belong to the parent.
        for (int fd : idle_) ::close(fd);
        // Closing in the child drops only the child's copies of the descriptors; the parent's
        // connections stay open.
        idle_.clear();
        owner_ = ::getpid();
      }
      while (!idle_.empty()) {
        int fd = idle_.back();
        idle_.pop_back();
        if (!PeerGone(fd)) return fd;
        ::close(fd);
      }
    }
    std::string path = ManagerSocketPath(kind_).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well, hence >=: with a 108-byte sun_path the longest path
    // accepted has 107 characters.
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Close-on-exec matters because a descriptor that survived an exec would keep the connection
    // open, and the manager would not see this process end.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  // An idle connection whose manager ended (a device manager that stopped, or the manager of a
  // device this process used before) reads as closed: it is dropped before a request is sent on
  // it, so the request goes to the manager there is now. A manager sends nothing unasked.
  static bool PeerGone(int fd) {
    // With a zero timeout poll returns at once. 0 means a quiet, usable connection; a hang-up,
    // pending data (1) or a poll error (-1) all count as gone.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
  }
  // Nothing trims the list, so it can grow to as many connections as there were calls running at
  // once.
  void Release(int fd) {
    std::lock_guard guard(lock_);
    idle_.push_back(fd);
  }

  const ManagerKind kind_;
  std::mutex lock_;
  // The process that opened the connections in idle_. Acquire compares it with the current process
  // id to detect a fork.
  pid_t owner_ = ::getpid();
  std::vector<int> idle_;
};

// An open file whose driver runs in a manager process. Each operation becomes one request that
// carries the manager's handle, and the reply brings back data, result and last error. The route
// is held by reference, which works because the routes live in the ClientState that is never
// destroyed.
class RemoteFile final : public DeviceFile {
 public:
  RemoteFile(Route& route, uint64_t id) : route_(route), id_(id) {}
  // The manager closes the driver's context on this request. The outcome is dropped, since a
  // destructor has no caller to report it to.
  ~RemoteFile() override {
    wire::Request request;
    request.op = wire::Op::kClose;
    request.handle = id_;
    wire::Response response;
    route_.Call(request, response);
  }

  // The byte count is the size of the data that came back. When the exchange fails, *read is not
  // touched here; ReadFile has already set it to 0.
  BOOL Read(void* buffer, DWORD length, DWORD* read) override {
    wire::Request request;
    request.op = wire::Op::kRead;
    request.handle = id_;
    request.out_length = length;
    wire::Response response;
    if (!Exchange(request, response)) return FALSE;
    if (!response.out.empty()) std::memcpy(buffer, response.out.data(), response.out.size());
    if (read) *read = static_cast<DWORD>(response.out.size());
    return Finish(response);
  }
  BOOL Write(const void* buffer, DWORD length, DWORD* written) override {
    wire::Request request;
    request.op = wire::Op::kWrite;
    request.handle = id_;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // The caller's bytes are copied into the request, so the buffer is not needed once the frame
    // is encoded.
    request.in.assign(p, p + length);
    wire::Response response;
    if (!Exchange(request, response)) return FALSE;
    if (written) *written = response.actual;
    return Finish(response);
  }
  DWORD Seek(LONG amount, DWORD method) override {
    wire::Request request;
    request.op = wire::Op::kSeek;
    request.handle = id_;
    // The signed distance travels as its 32-bit pattern: -1 is sent as 0xFFFFFFFF.
    request.arg0 = static_cast<uint32_t>(amount);
    request.arg1 = method;
    wire::Response response;
    if (!Exchange(request, response)) return INVALID_SET_FILE_POINTER;
    // Called only to set the last error; the return value comes from the reply's position.
    Finish(response);
    return response.result ? static_cast<DWORD>(response.value) : INVALID_SET_FILE_POINTER;
  }
  // Moves a control call across the process boundary: the input record, the output buffer and the
  // memory that pointers inside the record refer to are copied into the request, and what the
  // driver changed is copied back afterwards.
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                 DWORD* returned) override {
    wire::Request request;
    request.op = wire::Op::kIoControl;
    request.handle = id_;
    request.arg0 = code;
    request.out_length = out_length;
    auto* in_bytes = static_cast<uint8_t*>(in);
    // A null input is flagged rather than sent as an empty buffer, and its length goes separately,
    // so the pair the caller passed, even null with a non-zero length, is kept.
    if (in == nullptr) {
      request.flags |= wire::kInNull;
      request.in_null_length = in_length;
    } else {
      request.in.assign(in_bytes, in_bytes + in_length);
    }
    if (out == nullptr) {
      request.flags |= wire::kOutNull;
    } else {
      request.flags |= wire::kOutBytes;
      const auto* out_bytes = static_cast<const uint8_t*>(out);
      // The present contents of the output buffer go along too, so what the caller put there
      // reaches the manager.
      request.out.assign(out_bytes, out_bytes + out_length);
    }
    std::vector<PointerRegion> regions;
    // The control code and the record decide which pointers need carrying. If they cannot be
    // worked out, the call ends here with nothing sent. A null input has no record to search.
    if (in != nullptr && !FindPointerRegions(code, in_bytes, in_length, regions)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    for (const PointerRegion& region : regions) {
      wire::Region r;
      r.slot_offset = region.slot_offset;
      r.direction = static_cast<uint32_t>(region.direction);
      const auto* p = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(region.pointer));
      // For a region that is output only, zeros of the right length are sent and the caller's
      // memory is not read. Other directions send the real bytes.
      if (region.direction == PointerDirection::kOut)
        r.bytes.assign(region.length, 0);
      else
        r.bytes.assign(p, p + region.length);
      request.regions.push_back(std::move(r));
    }
    wire::Response response;
    if (!Exchange(request, response)) return FALSE;
    // The output goes back before the input record. The input test below compares with the copy in
    // the request, not with the caller's memory, which this copy may just have overwritten when
    // both buffers are the same.
    if (out != nullptr && !response.out.empty())
      std::memcpy(out, response.out.data(), response.out.size());
    // The input record comes back as the driver left it; only a record the driver changed is
    // written, so a caller's read-only input stays untouched and an input that shares the
    // output buffer keeps the output.
    if (in != nullptr && response.in.size() == in_length &&
        std::memcmp(request.in.data(), response.in.data(), in_length) != 0)
      std::memcpy(in, response.in.data(), in_length);
    // The reply holds only the regions with an output direction, in request order, so this index
    // moves on only for those. With regions in, out and in-out, reply entry 0 belongs to the
    // second region and entry 1 to the third.
    size_t next = 0;
    for (const PointerRegion& region : regions) {
      // The direction is tested as a bit, so a region that is both input and output is copied back
      // as well.
      if ((static_cast<uint32_t>(region.direction) &
           static_cast<uint32_t>(PointerDirection::kOut)) == 0)
        continue;
      const auto& bytes = response.regions[next++];
      std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(region.pointer)), bytes.data(),
                  bytes.size());
    }
    if (returned) *returned = response.actual;
    return Finish(response);
  }

 private:
  bool Exchange(const wire::Request& request, wire::Response& response) {
    // Buffers larger than a frame carries are refused here; the connection stays usable.
    if (wire::EncodedSize(request) > wire::kMaxFrame) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    // A broken exchange is reported as a broken pipe, which tells it apart from an oversized
    // request, where nothing was sent.
    if (route_.Call(request, response)) return true;
    SetLastError(ERROR_BROKEN_PIPE);
    return false;
  }
  // The driver set its last error in another process, so it has to be set again on this thread.
  // Callers do this as the final step, after the copying, so that nothing in between replaces the
  // value.
  static BOOL Finish(const wire::Response& response) {
    SetLastError(response.last_error);
    return response.result;
  }

  Route& route_;
  const uint64_t id_;
};

// An open file served by a manager core in this same process. Buffers are handed to the driver
// directly instead of being copied, and the shared pointer keeps the core alive for as long as the
// file exists, even after another core is installed.
class LocalFile final : public DeviceFile {
 public:
  LocalFile(std::shared_ptr<ManagerCore> core, uint64_t id) : core_(std::move(core)), id_(id) {}
  // The core finds a file only by its id together with the process id that opened it, so each call
  // here passes both.
  ~LocalFile() override { core_->Close(GetCurrentProcessId(), id_); }

  BOOL Read(void* buffer, DWORD length, DWORD* read) override {
    CallResult r = core_->Read(GetCurrentProcessId(), id_, buffer, length);
    // The count is stored on failure too; a failed core call reports 0.
    if (read) *read = r.actual;
    return Finish(r);
  }
  BOOL Write(const void* buffer, DWORD length, DWORD* written) override {
    CallResult r = core_->Write(GetCurrentProcessId(), id_, buffer, length);
    if (written) *written = r.actual;
    return Finish(r);
  }
  DWORD Seek(LONG amount, DWORD method) override {
    CallResult r = core_->Seek(GetCurrentProcessId(), id_, amount, method);
    Finish(r);
    return r.ok ? static_cast<DWORD>(r.value) : INVALID_SET_FILE_POINTER;
  }
  BOOL IoControl(DWORD code, void* in, DWORD in_length, void* out, DWORD out_length,
                 DWORD* returned) override {
    std::vector<PointerRegion> regions;
    if (in != nullptr &&
        !FindPointerRegions(code, static_cast<const uint8_t*>(in), in_length, regions)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The driver can reach the caller's memory directly, so embedded pointers are not copied.
    // Their addresses and lengths are passed on instead, and the core makes them part of the scope
    // of the call.
    std::vector<CallerRange> ranges;
    for (const PointerRegion& region : regions)
      ranges.push_back({static_cast<uintptr_t>(region.pointer), region.length});
    CallResult r = core_->IoControl(GetCurrentProcessId(), id_, code, in, in_length, out,
                                    out_length, std::move(ranges));
    if (returned) *returned = r.actual;
    return Finish(r);
  }

 private:
  static BOOL Finish(const CallResult& r) {
    SetLastError(r.error);
    return r.ok;
  }
  std::shared_ptr<ManagerCore> core_;
  const uint64_t id_;
};

// The state shared by all client calls of this process. The lock covers the local manager, the
// providers, both handle tables and the counters; the two routes have locks of their own and are
// used without it.
struct ClientState {
  std::mutex lock;
  std::shared_ptr<ManagerCore> local;
  std::vector<DeviceProvider> providers;
  std::map<uintptr_t, std::shared_ptr<DeviceFile>> files;
  std::map<uintptr_t, std::pair<Route*, uint64_t>> devices;  // activated: route (null: local)
  // Both counters start at 1 and only go up, so a base value is never handed out and a closed
  // handle's value is not given to a later file or device.
  uintptr_t next_file = 1;
  uintptr_t next_device = 1;
  Route drivers{ManagerKind::kDrivers};
  Route services{ManagerKind::kServices};
};

ClientState& State() {
  static ClientState* state = new ClientState;  // lives to the end: used from atexit paths
  return *state;
}

HANDLE AddFile(std::shared_ptr<DeviceFile> file) {
  // The static initialiser runs once, on the first open, before the first handle is returned, so
  // closing a handle in this range can reach DeviceCloseHandle.
  static const bool registered = [] {
    platform::RegisterHandleRange(kFileHandleBase, kHandleSpan, DeviceCloseHandle);
    return true;
  }();
  (void)registered;
  ClientState& s = State();
  std::lock_guard guard(s.lock);
  // The first file of a process gets 0x444500000001.
  uintptr_t value = kFileHandleBase + s.next_file++;
  s.files[value] = std::move(file);
  return reinterpret_cast<HANDLE>(value);
}

// Returns a shared pointer rather than a reference, so a close on another thread cannot destroy
// the file while a call is using it. An unknown or closed handle gives null.
std::shared_ptr<DeviceFile> Lookup(HANDLE handle) {
  ClientState& s = State();
  std::lock_guard guard(s.lock);
  auto it = s.files.find(reinterpret_cast<uintptr_t>(handle));
  return it == s.files.end() ? nullptr : it->second;
}

// A manager that cannot be reached is reported as file not found, the one error that lets OpenAny
// go on to the next place. A refusal by a running manager keeps its own error.
std::shared_ptr<DeviceFile> OpenRemote(Route& route, std::u16string_view name, DWORD access,
                                       DWORD share, DWORD* error) {
  wire::Request request;
  request.op = wire::Op::kOpen;
  request.name = name;
  request.arg0 = access;
  request.arg1 = share;
  wire::Response response;
  if (!route.Call(request, response)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!response.result) {
    *error = response.last_error;
    return nullptr;
  }
  return std::make_shared<RemoteFile>(route, response.value);
}

}  // namespace

// Replaces the core used by later opens; null takes it away. Files already open hold their own
// reference and go on using the earlier core.
void InstallLocalManager(std::shared_ptr<ManagerCore> core) {
  ClientState& s = State();
  std::lock_guard guard(s.lock);
  s.local = std::move(core);
}

// Providers are asked in the order in which they were registered.
void RegisterDeviceProvider(DeviceProvider provider) {
  ClientState& s = State();
  std::lock_guard guard(s.lock);
  s.providers.push_back(std::move(provider));
}

std::shared_ptr<DeviceFile> LookupDeviceFile(HANDLE handle) { return Lookup(handle); }

namespace {

// Looks for the device in the local manager, then the providers, then the driver manager and last
// the service manager. The first file ends the search, and so does the first error other than file
// not found.
std::shared_ptr<DeviceFile> OpenAny(std::u16string_view name, DWORD access, DWORD share,
                                    DWORD* error) {
  ClientState& s = State();
  std::shared_ptr<ManagerCore> local;
  std::vector<DeviceProvider> providers;
  {
    // Copies are taken so that driver and provider code runs without the lock. The mutex is not
    // recursive, so a driver that opened another device from its own Open would otherwise
    // deadlock.
    std::lock_guard guard(s.lock);
    local = s.local;
    providers = s.providers;
  }
  // Once the local manager has a device of this name its answer is final: a failed open is not
  // tried elsewhere.
  if (local && local->Serves(name)) {
    CallResult r = local->Open(GetCurrentProcessId(), name, access, share);
    if (!r.ok) {
      *error = r.error;
      return nullptr;
    }
    return std::make_shared<LocalFile>(local, r.value);
  }
  // The error is reset before each attempt, so a provider that returns null without setting one
  // counts as not having the device.
  for (const DeviceProvider& provider : providers) {
    *error = ERROR_FILE_NOT_FOUND;
    if (auto file = provider(name, access, share, error)) return file;
    if (*error != ERROR_FILE_NOT_FOUND) return nullptr;
  }
  // If the driver manager answers file not found, the service manager is asked; if it answers
  // access denied, that error is returned at once.
  for (Route* route : {&s.drivers, &s.services}) {
    *error = ERROR_FILE_NOT_FOUND;
    if (auto file = OpenRemote(*route, name, access, share, error)) return file;
    if (*error != ERROR_FILE_NOT_FOUND) return nullptr;
  }
  return nullptr;
}

}  // namespace

std::filesystem::path ManagerSocketPath(ManagerKind kind) {
  return platform::Device::Current().Folder() /
         (kind == ManagerKind::kDrivers ? "devmgr.sock" : "svchost.sock");
}

// Tells the local manager first and then both manager processes. The replies are ignored, so a
// manager that is not running does not keep the others from being told.
void SetPowerState(bool up) {
  ClientState& s = State();
  std::shared_ptr<ManagerCore> local;
  {
    std::lock_guard guard(s.lock);
    local = s.local;
  }
  if (local) local->Power(up);
  for (Route* route : {&s.drivers, &s.services}) {
    wire::Request request;
    request.op = wire::Op::kPower;
    request.arg0 = up ? 1 : 0;
    wire::Response response;
    route->Call(request, response);
  }
}

}  // namespace platform::devices

using platform::devices::DeviceFile;
using platform::devices::Lookup;
using platform::devices::State;

HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, LPVOID, DWORD, DWORD, HANDLE) {
  // "\Vol:" is the root-relative form of the device name "Vol:".
  if (name != nullptr && name[0] == u'\\' && platform::IsDeviceName(name + 1)) ++name;
  // A null name is an invalid parameter. A name that is not a device name is reported as not
  // found, because only devices are opened here.
  if (name == nullptr || !platform::IsDeviceName(name)) {
    SetLastError(name == nullptr ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = ERROR_FILE_NOT_FOUND;
  auto file = platform::devices::OpenAny(name, access, share, &error);
  if (!file) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return platform::devices::AddFile(std::move(file));
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD length, LPDWORD read, LPVOID) {
  // Cleared before the checks, so a caller that looks only at the count sees 0 after an early
  // failure.
  if (read) *read = 0;
  auto file = Lookup(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A null buffer is accepted when the length is 0, and the driver still gets the call.
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return file->Read(buffer, length, read);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD written, LPVOID) {
  if (written) *written = 0;
  auto file = Lookup(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return file->Write(buffer, length, written);
}

// Only the 32-bit distance is passed on; the high half is set to 0 for the caller.
DWORD SetFilePointer(HANDLE handle, LONG distance, LPLONG distance_high, DWORD method) {
  auto file = Lookup(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance_high) *distance_high = 0;
  return file->Seek(distance, method);
}

BOOL DeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_length, LPVOID out,
                     DWORD out_length, LPDWORD returned, LPVOID) {
  auto file = Lookup(handle);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The count goes through a local variable, so the file object has a place to write it even when
  // the caller passed null, and the caller gets 0 when the call fails early.
  DWORD actual = 0;
  BOOL ok = file->IoControl(code, in, in_length, out, out_length, &actual);
  if (returned) *returned = actual;
  return ok;
}

// Checks the range alone, not the table: a closed file handle still gives true, and a handle from
// ActivateDeviceEx gives false.
bool IsDeviceHandle(HANDLE handle) {
  auto value = reinterpret_cast<uintptr_t>(handle);
  return value >= platform::devices::kFileHandleBase &&
         value < platform::devices::kFileHandleBase + platform::devices::kHandleSpan;
}

BOOL DeviceCloseHandle(HANDLE handle) {
  std::shared_ptr<DeviceFile> file;
  {
    auto& s = State();
    std::lock_guard guard(s.lock);
    auto it = s.files.find(reinterpret_cast<uintptr_t>(handle));
    if (it != s.files.end()) {
      // The entry leaves the table under the lock, but the file is destroyed after the lock is
      // released, because that runs the driver's Close or a round trip to the manager. A second
      // close of the same handle finds nothing.
      file = std::move(it->second);
      s.files.erase(it);
    }
  }
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs even while another thread is still inside a call on this file, in which case the reset
  // below does not yet destroy it.
  file->Closing();
  file.reset();  // the last holder closes the driver's open context
  // Set after the reset, because closing a local file runs driver code on this thread and changes
  // the last error.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE ActivateDeviceEx(LPCWSTR key, LPCVOID reg_entries, DWORD reg_count, LPVOID param) {
  using namespace platform::devices;
  // Extra registry entries are not supported, so passing any is refused rather than ignored.
  if (key == nullptr || reg_entries != nullptr || reg_count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  ClientState& s = State();
  std::shared_ptr<ManagerCore> local;
  {
    std::lock_guard guard(s.lock);
    local = s.local;
  }
  Route* route = nullptr;
  uint64_t id = 0;
  // An installed local manager takes the activation; without one it goes to the driver manager
  // process, never to the service manager.
  if (local) {
    CallResult r = local->Activate(key, param);
    if (!r.ok) {
      SetLastError(r.error);
      return nullptr;
    }
    id = r.value;
  } else {
    wire::Request request;
    request.op = wire::Op::kActivate;
    request.name = key;
    // The parameter travels as a plain 32-bit number: 5 arrives as 5, but memory it might point to
    // is not carried over.
    request.arg0 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(param));
    wire::Response response;
    if (!s.drivers.Call(request, response)) {
      SetLastError(ERROR_BROKEN_PIPE);
      return nullptr;
    }
    if (!response.result) {
      SetLastError(response.last_error);
      return nullptr;
    }
    route = &s.drivers;
    id = response.value;
  }
  std::lock_guard guard(s.lock);
  // The manager's id is hidden behind a handle of this process. The route is stored with it so
  // that DeactivateDevice goes back to the same manager; a null route stands for the local one.
  uintptr_t value = kDeviceHandleBase + s.next_device++;
  s.devices[value] = {route, id};
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(value);
}

BOOL DeactivateDevice(HANDLE device) {
  using namespace platform::devices;
  ClientState& s = State();
  std::pair<Route*, uint64_t> entry;
  std::shared_ptr<ManagerCore> local;
  {
    std::lock_guard guard(s.lock);
    auto it = s.devices.find(reinterpret_cast<uintptr_t>(device));
    if (it == s.devices.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    entry = it->second;
    // Removed before the manager is asked, so only one of two simultaneous calls gets through. The
    // handle is spent even if the deactivation then fails.
    s.devices.erase(it);
    local = s.local;
  }
  if (entry.first == nullptr) {
    // The device came from a local manager, but that one may have been uninstalled since.
    if (!local) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    CallResult r = local->Deactivate(entry.second);
    SetLastError(r.error);
    return r.ok;
  }
  wire::Request request;
  request.op = wire::Op::kDeactivate;
  request.handle = entry.second;
  wire::Response response;
  if (!entry.first->Call(request, response)) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  SetLastError(response.last_error);
  return response.result;
}
