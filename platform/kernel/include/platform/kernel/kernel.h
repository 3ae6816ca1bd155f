// The host kernel: the phone platform's kernel API on Linux.
//
// Handles. Every kernel object (event, mutex, semaphore, queue end, mapping, thread, process)
// lives in the device's shared object table (<device>/kernel/objects), so that named objects are
// shared by all processes of the device and any process can wait on them. A handle belongs to
// the process that got it; passing its value to another process gives nothing there. When a
// process ends, however it ends, its handles are closed for it: a name goes with its last handle,
// a mutex it owned is abandoned.
//
// Names. Events, mutexes, semaphores and file mappings share one namespace; queues have their
// own. Names are case-sensitive and at most MAX_PATH characters. A second create of a name
// returns a new handle to the same object and sets ERROR_ALREADY_EXISTS; a create of a name held
// by an object of another kind fails with ERROR_INVALID_HANDLE; an open of an absent name fails
// with ERROR_FILE_NOT_FOUND.
//
// Errors. A call that fails sets the thread's last error and changes nothing. A call that
// succeeds sets ERROR_SUCCESS unless it says otherwise (create of an existing name).
//
// Signalling another process: the window system, device manager and registry signal waiters in
// other processes through named events (CreateEvent with a name agreed on both sides).
//
// Threading: every function may be called from any thread.
#pragma once

#include "platform/kernel/types.h"

// ---- last error, handles --------------------------------------------------------------------
DWORD GetLastError();
void SetLastError(DWORD error);
BOOL CloseHandle(HANDLE handle);

// ---- events ---------------------------------------------------------------------------------
#define EVENT_ALL_ACCESS 0x001F0003u
#define EVENT_MODIFY_STATE 0x0002u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u

HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manual_reset, BOOL initial_state,
                   LPCWSTR name);
HANDLE OpenEvent(DWORD access, BOOL inherit, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Releases the waiters present now (all of them for a manual-reset event, one for an
// auto-reset event) and leaves the event non-signalled.
BOOL PulseEvent(HANDLE event);
// A 32-bit value carried by the event, read and written independently of its state.
BOOL SetEventData(HANDLE event, DWORD data);
DWORD GetEventData(HANDLE event);  // 0 with the last error set on failure

// ---- mutexes, semaphores ----------------------------------------------------------------------
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// Owned by a thread, recursive. When the owner thread or its process ends without releasing it,
// the next wait that takes it returns WAIT_ABANDONED_0 + n (and owns it).
HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initial_owner, LPCWSTR name);
HANDLE OpenMutex(DWORD access, BOOL inherit, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);  // ERROR_NOT_OWNER unless the calling thread owns it

HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial_count, LONG maximum_count,
                       LPCWSTR name);
HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCWSTR name);
// ERROR_TOO_MANY_POSTS when the count would pass the maximum (count unchanged).
BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LPLONG previous_count);

// ---- waits ----------------------------------------------------------------------------------
// Waitable: events, mutexes, semaphores, queue ends (a read end while a record is waiting, a
// write end while there is room), threads and processes (once ended). Returns WAIT_OBJECT_0 + n
// for the first signalled handle n (taking a mutex, a semaphore count, or resetting an
// auto-reset event), WAIT_ABANDONED_0 + n for an abandoned mutex, WAIT_TIMEOUT, or WAIT_FAILED
// at once for a bad handle, a count of 0 or above MAXIMUM_WAIT_OBJECTS (ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER). wait_all TRUE is not supported (ERROR_NOT_SUPPORTED).
DWORD WaitForSingleObject(HANDLE handle, DWORD timeout_ms);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD timeout_ms);

// ---- threads --------------------------------------------------------------------------------
using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u
// Relative priorities of SetThreadPriority; on the 0..255 scale (0 highest) they are 248 + n.
#define THREAD_PRIORITY_TIME_CRITICAL 0
#define THREAD_PRIORITY_HIGHEST 1
#define THREAD_PRIORITY_ABOVE_NORMAL 2
#define THREAD_PRIORITY_NORMAL 3
#define THREAD_PRIORITY_BELOW_NORMAL 4
#define THREAD_PRIORITY_LOWEST 5
#define THREAD_PRIORITY_ABOVE_IDLE 6
#define THREAD_PRIORITY_IDLE 7
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF
#define CE_THREAD_PRIORITY_NORMAL 251

HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, DWORD stack_size,
                    LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD thread_id);
// Returns the previous suspend count, or 0xFFFFFFFF on failure. Only a thread created with
// CREATE_SUSPENDED can be suspended; SuspendThread of a running thread fails with
// ERROR_NOT_SUPPORTED (the host cannot stop a thread at an arbitrary point safely).
DWORD ResumeThread(HANDLE thread);
DWORD SuspendThread(HANDLE thread);
// The priority is kept and reported; the host scheduler does not apply it.
BOOL CeSetThreadPriority(HANDLE thread, int priority);  // 0..255
int CeGetThreadPriority(HANDLE thread);  // THREAD_PRIORITY_ERROR_RETURN on failure
BOOL SetThreadPriority(HANDLE thread, int priority);  // THREAD_PRIORITY_* (0..7)
int GetThreadPriority(HANDLE thread);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD exit_code);  // STILL_ACTIVE while it runs
[[noreturn]] void ExitThread(DWORD exit_code);  // only on a thread made by CreateThread
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
// Pseudo-handles: valid only in the calling thread/process, never closed.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();

// ---- critical sections, interlocked ---------------------------------------------------------
// Recursive, in-process. A declared CRITICAL_SECTION is usable at once; Initialize/Delete are
// kept for callers that pair them.
struct CRITICAL_SECTION;
using LPCRITICAL_SECTION = CRITICAL_SECTION*;
void InitializeCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);

#include <mutex>
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
  DWORD OwnerThread = 0;  // thread id of the holder, 0 when free
  DWORD LockCount = 0;    // recursion depth of the holder
};

inline LONG InterlockedIncrement(LONG volatile* value) {
  return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* value) {
  return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when *target equals `comparand`; returns the old value either way.
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange,
                                               PVOID comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST,
                              __ATOMIC_SEQ_CST);
  return comparand;
}

// ---- point-to-point message queues ----------------------------------------------------------
#define MSGQUEUE_NOPRECOMMIT 0x00000001u
// A writer with no reader (or a reader with no writer) is not an error: a write is dropped at
// once (FALSE, ERROR_PIPE_NOT_CONNECTED) and a read waits for a writer to come. Without the
// flag a queue keeps records written before its reader opens, and a read of an empty queue that
// has no writer fails at once with ERROR_PIPE_NOT_CONNECTED.
#define MSGQUEUE_ALLOW_BROKEN 0x00000002u
#define MSGQUEUE_MSGALERT 0x00000001u  // WriteMsgQueue flag: record marked as an alert

// dwSize must be sizeof(MSGQUEUEOPTIONS) (20, the platform's size). dwMaxMessages 0 means no
// set limit (the host caps it at kMsgQueueUnboundedMessages, see kernel.md).
struct MSGQUEUEOPTIONS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  BOOL bReadAccess;
};
static_assert(sizeof(MSGQUEUEOPTIONS) == 20);
using LPMSGQUEUEOPTIONS = MSGQUEUEOPTIONS*;

struct MSGQUEUEINFO {
  DWORD dwSize;  // sizeof(MSGQUEUEINFO) = 28
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  DWORD dwCurrentMessages;
  DWORD dwMaxQueueMessages;  // highest count seen
  WORD wNumReaders;
  WORD wNumWriters;
};
static_assert(sizeof(MSGQUEUEINFO) == 28);
using LPMSGQUEUEINFO = MSGQUEUEINFO*;

// Returns the read end (bReadAccess TRUE) or the write end. `name` may be null: an unnamed
// queue, whose other end comes from OpenMsgQueue.
HANDLE CreateMsgQueue(LPCWSTR name, LPMSGQUEUEOPTIONS options);
// Opens the other end (by options->bReadAccess) of the queue of `queue`. `source_process` is
// the process that holds `queue`: GetCurrentProcess() (the host hands no handles across).
HANDLE OpenMsgQueue(HANDLE source_process, HANDLE queue, LPMSGQUEUEOPTIONS options);
// Waits up to timeout_ms for a record. A buffer shorter than the record fails with
// ERROR_INSUFFICIENT_BUFFER and leaves the record queued. ERROR_TIMEOUT on time-out.
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD buffer_size, LPDWORD bytes_read,
                  DWORD timeout_ms, DWORD* flags);
// A record larger than cbMaxMessage is refused (ERROR_INSUFFICIENT_BUFFER). Waits up to
// timeout_ms while the queue is full (ERROR_TIMEOUT).
BOOL WriteMsgQueue(HANDLE queue, LPVOID buffer, DWORD size, DWORD timeout_ms, DWORD flags);
BOOL GetMsgQueueInfo(HANDLE queue, LPMSGQUEUEINFO info);
BOOL CloseMsgQueue(HANDLE queue);

// ---- shared memory --------------------------------------------------------------------------
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define SEC_COMMIT 0x08000000u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// Only memory-backed mappings (file INVALID_HANDLE_VALUE); a file handle gives
// ERROR_NOT_SUPPORTED. Zero-filled. A second create of a name returns the existing mapping with
// its own size.
HANDLE CreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect,
                         DWORD size_high, DWORD size_low, LPCWSTR name);
HANDLE OpenFileMapping(DWORD access, BOOL inherit, LPCWSTR name);
// bytes 0 maps from the offset to the end. The view stays valid after the handle is closed,
// until UnmapViewOfFile, and while it is mapped the mapping keeps its name (OpenFileMapping
// finds it).
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low,
                     SIZE_T bytes);
// The same at `base` (page-aligned; null: anywhere). The range must be free: else null with
// ERROR_INVALID_PARAMETER and nothing mapped.
LPVOID MapViewOfFileEx(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes,
                       LPVOID base);
BOOL UnmapViewOfFile(LPCVOID view);

// ---- memory ---------------------------------------------------------------------------------
#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
using HLOCAL = void*;
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL memory);  // null on success

// ---- processes ------------------------------------------------------------------------------
struct STARTUPINFO {
  DWORD cb;
};
using LPSTARTUPINFO = STARTUPINFO*;
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;
#define PROCESS_ALL_ACCESS 0x001F0FFFu
#define PROCESS_TERMINATE 0x0001u

// Starts the program at CE path `application` (`\Windows\Sigcore.exe`, or `Sigcore.exe` for
// \Windows) with `command_line` (without the program name; may be null). The child gets the
// device in its environment, its command line from GetCommandLineW() and as argv[1..] split at
// spaces (double quotes group). ERROR_FILE_NOT_FOUND when there is no such program.
BOOL CreateProcess(LPCWSTR application, LPCWSTR command_line,
                   LPSECURITY_ATTRIBUTES process_attributes,
                   LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD flags,
                   LPVOID environment, LPCWSTR current_directory, LPSTARTUPINFO startup_info,
                   LPPROCESS_INFORMATION process_information);
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
// Gives this process its own handle to the object behind `source`, a handle of
// `source_process` (GetCurrentProcess() or a process handle). Only the calling process can be
// the target (ERROR_NOT_SUPPORTED otherwise). DUPLICATE_SAME_ACCESS keeps the source's access;
// DUPLICATE_CLOSE_SOURCE closes the source handle. ERROR_INVALID_HANDLE when `source` is not a
// live handle of that process.
#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL inherit, DWORD options);
// Switches the calling thread in or out of kernel mode; returns the previous mode. The host has
// one mode, so this only keeps the flag per thread.
BOOL SetKMode(BOOL kernel_mode);
// Kills the process at once (SIGKILL); waits on it then end and GetExitCodeProcess reads
// `exit_code`.
BOOL TerminateProcess(HANDLE process, UINT exit_code);
// STILL_ACTIVE while it runs. A process's code is the one it passed to ExitProcess, the one given
// to TerminateProcess, or the status its parent reaps; one that dies otherwise reads 0 after a
// normal exit, 0xC0000005 after a crash seen by its parent.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
[[noreturn]] void ExitProcess(UINT exit_code);
// The command line this process was started with (without the program name); empty if none.
LPCWSTR GetCommandLineW();

// Process enumeration.
#define TH32CS_SNAPPROCESS 0x00000002u
struct PROCESSENTRY32 {
  DWORD dwSize;  // set to sizeof(PROCESSENTRY32) before Process32First
  DWORD cntUsage;
  DWORD th32ProcessID;
  DWORD th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];  // image name only: `Sigcore.exe`
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;
// A snapshot of the device's live processes; close with CloseToolhelp32Snapshot or CloseHandle.
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);  // ERROR_NO_MORE_FILES at the end
BOOL CloseToolhelp32Snapshot(HANDLE snapshot);

// ---- modules --------------------------------------------------------------------------------
// `Radiolink.dll` or `\Windows\Radiolink.dll`: an ELF shared object in the device's \Windows.
// Loading the same module twice returns the same handle (counted).
HMODULE LoadLibrary(LPCWSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
// A module may export `extern "C" BOOL DllMain(HMODULE, DWORD reason, LPVOID)`: its first load
// calls it with DLL_PROCESS_ATTACH (outside the loader's lock) and refuses the module with
// ERROR_DLL_INIT_FAILED when it answers FALSE; its last FreeLibrary calls it with
// DLL_PROCESS_DETACH before unloading. No thread notifications are sent.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
using DllMainFn = BOOL (*)(HMODULE module, DWORD reason, LPVOID reserved);
BOOL DisableThreadLibraryCalls(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
FARPROC GetProcAddressW(HMODULE module, LPCWSTR name);
// null: the program. Otherwise a loaded module by image name or path.
HMODULE GetModuleHandle(LPCWSTR name);
// CE path of the module (`\Windows\Radiolink.dll`; null module: the program). Returns the
// characters copied without the NUL; truncates (and sets ERROR_INSUFFICIENT_BUFFER) when short.
DWORD GetModuleFileName(HMODULE module, LPWSTR buffer, DWORD size);

// ---- time -----------------------------------------------------------------------------------
void Sleep(DWORD ms);
DWORD GetTickCount();
BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);  // 1 000 000 per second
// System time is UTC: the host clock plus the device's own offset, which SetSystemTime changes
// for every process of the device. Local time applies the device's time zone.
void GetSystemTime(LPSYSTEMTIME time);
BOOL SetSystemTime(const SYSTEMTIME* time);
void GetLocalTime(LPSYSTEMTIME time);
BOOL SetLocalTime(const SYSTEMTIME* time);
DWORD GetTimeZoneInformation(LPTIME_ZONE_INFORMATION info);
BOOL SetTimeZoneInformation(const TIME_ZONE_INFORMATION* info);
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
BOOL FileTimeToLocalFileTime(const FILETIME* file_time, LPFILETIME local_time);
BOOL LocalFileTimeToFileTime(const FILETIME* local_time, LPFILETIME file_time);

// ---- debug output ---------------------------------------------------------------------------
void OutputDebugString(LPCWSTR text);
void OutputDebugStringW(LPCWSTR text);

// ---- data protection, random ----------------------------------------------------------------
struct DATA_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
#define CRYPTPROTECT_UI_FORBIDDEN 0x1u
#define CRYPTPROTECT_LOCAL_MACHINE 0x4u
#define CRYPTPROTECT_SYSTEM 0x20000000u
// Seals `in` with the device's key (AES-256-GCM; key in <device>/keys, never in the registry)
// and optional entropy. `out->pbData` comes from LocalAlloc; free it with LocalFree.
// Unprotect fails with ERROR_INVALID_DATA for a blob that was altered, sealed with other
// entropy or on another device. `description`, `reserved` and `prompt` are ignored (may be null;
// an unprotect's description out-parameter is set to null).
BOOL CryptProtectData(const DATA_BLOB* in, LPCWSTR description, const DATA_BLOB* entropy,
                      PVOID reserved, PVOID prompt, DWORD flags, DATA_BLOB* out);
BOOL CryptUnprotectData(const DATA_BLOB* in, LPWSTR* description, const DATA_BLOB* entropy,
                        PVOID reserved, PVOID prompt, DWORD flags, DATA_BLOB* out);
// Fills `buffer` with random bytes from the host OS.
BOOL CeGenRandom(DWORD length, PBYTE buffer);

// ---- host extensions ------------------------------------------------------------------------
namespace platform {

// The 4096-byte driver-globals block that drivers in every process of the device map; zeroed
// when the device is new. Same contents in every process (not the same address).
inline constexpr size_t kDriverGlobalsSize = 4096;
void* DriverGlobals();

// Stands for interrupt masking around drivers' atomic sections over shared words: one
// recursive lock shared by every process of the device. A holder that dies releases it.
class InterruptLock {
 public:
  static void Lock();
  static void Unlock();
};
class InterruptGuard {
 public:
  InterruptGuard() { InterruptLock::Lock(); }
  ~InterruptGuard() { InterruptLock::Unlock(); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

// Handles that another host library hands out (device files) in a range of its own: CloseHandle
// passes a value in [base, base + span) to `close` instead of the kernel's table. One range per
// base; registering the same base again replaces its closer.
using ForeignHandleCloser = BOOL (*)(HANDLE);
void RegisterHandleRange(uintptr_t base, uintptr_t span, ForeignHandleCloser close);

// Records beyond this many are refused as "full" in a queue made with dwMaxMessages 0.
inline constexpr DWORD kMsgQueueUnboundedMessages = 1024;

}  // namespace platform
