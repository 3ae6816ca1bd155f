// In-process COM: per-thread initialisation, class objects of in-process servers found in the
// registry, the task allocator, GUID text and new GUIDs, global memory (HGLOBAL), a stream over
// it, and the data object through which a shell extension's site hands over data.
//
// A server is a module in \Windows named by the default value of
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32. It exports DllGetClassObject and
// DllCanUnloadNow, and DllRegisterServer/DllUnregisterServer, which write and remove that key
// (platform::com::RegisterInprocServer does the writing for them). A server stays loaded until
// CoFreeUnusedLibraries (or the process's last CoUninitialize) finds that its DllCanUnloadNow
// answers S_OK.
//
// Apartments are only bookkeeping here: every object is called directly on the caller's thread,
// whatever model the thread chose. A thread must call CoInitializeEx before it creates objects.
//
// Threading: every function may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

using REFGUID = const GUID&;

#define CLASS_E_NOAGGREGATION static_cast<HRESULT>(0x80040110u)
#define CLASS_E_CLASSNOTAVAILABLE static_cast<HRESULT>(0x80040111u)
#define REGDB_E_CLASSNOTREG static_cast<HRESULT>(0x80040154u)
#define SELFREG_E_CLASS static_cast<HRESULT>(0x80040201u)
#define CO_E_NOTINITIALIZED static_cast<HRESULT>(0x800401F0u)
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define CO_E_DLLNOTFOUND static_cast<HRESULT>(0x800401F8u)
#define CO_E_ERRORINDLL static_cast<HRESULT>(0x800401F9u)
#define RPC_E_CHANGED_MODE static_cast<HRESULT>(0x80010106u)
#define STG_E_INVALIDFUNCTION static_cast<HRESULT>(0x80030001u)
#define STG_E_INVALIDPOINTER static_cast<HRESULT>(0x80030009u)
#define STG_E_MEDIUMFULL static_cast<HRESULT>(0x80030070u)
#define STG_E_INVALIDPARAMETER static_cast<HRESULT>(0x80030057u)

#define COINIT_MULTITHREADED 0x0u
#define COINIT_APARTMENTTHREADED 0x2u

#define CLSCTX_INPROC_SERVER 0x1u
#define CLSCTX_INPROC_HANDLER 0x2u
#define CLSCTX_LOCAL_SERVER 0x4u
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

// {00000000-0000-0000-C000-000000000046} and its neighbours.
inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_ISequentialStream = {0x0C733A30, 0x2A1C, 0x11CE,
                                              {0xAD, 0xE5, 0x00, 0xAA, 0x00, 0x44, 0x77, 0x3D}};
inline constexpr IID IID_IStream = {0x0000000C, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The exports of an in-process server.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID iid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();

// ---- initialisation ---------------------------------------------------------------------------
// S_OK for the thread's first call, S_FALSE for a nested one of the same model, RPC_E_CHANGED_MODE
// for one of another model (not counted). Each successful call needs a CoUninitialize.
HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit);
void CoUninitialize();

// ---- objects ----------------------------------------------------------------------------------
// CO_E_NOTINITIALIZED on a thread without CoInitializeEx; REGDB_E_CLASSNOTREG for a class without
// an in-process server (or a context without CLSCTX_INPROC_SERVER); CO_E_DLLNOTFOUND when the
// module cannot be loaded; CO_E_ERRORINDLL when it lacks DllGetClassObject; otherwise what the
// server answers. `*object` is null on failure.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID server_info, REFIID iid,
                         void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object);
// Unloads the servers whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

// ---- task allocator ---------------------------------------------------------------------------
LPVOID CoTaskMemAlloc(SIZE_T bytes);
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes);
void CoTaskMemFree(LPVOID memory);  // null is allowed

// ---- GUID text: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" ---------------------------------------
// Characters written with the NUL (39), or 0 when `size` is below 39.
int StringFromGUID2(REFGUID guid, LPWSTR buffer, int size);
// `*text` from CoTaskMemAlloc (free it with CoTaskMemFree).
HRESULT StringFromCLSID(REFCLSID clsid, LPWSTR* text);
HRESULT StringFromIID(REFIID iid, LPWSTR* text);
// CO_E_CLASSSTRING (CLSIDFromString) / E_INVALIDARG (IIDFromString) for text of another form.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
HRESULT IIDFromString(LPCWSTR text, IID* iid);
BOOL IsEqualGUID(REFGUID a, REFGUID b);

// ---- global memory ----------------------------------------------------------------------------
// Fixed blocks: the handle is the block's address, which GlobalLock returns. Every call checks
// that the handle is a live block of this process (ERROR_INVALID_HANDLE otherwise).
using HGLOBAL = void*;
#define GMEM_FIXED 0x0000u
#define GMEM_MOVEABLE 0x0002u
#define GMEM_ZEROINIT 0x0040u
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// A block of `bytes` with the old contents (zero-filled beyond them with GMEM_ZEROINIT); the old
// handle is gone. Null with the old block kept on failure.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags);
LPVOID GlobalLock(HGLOBAL memory);
BOOL GlobalUnlock(HGLOBAL memory);  // FALSE once the lock count is 0 (ERROR_SUCCESS then)
SIZE_T GlobalSize(HGLOBAL memory);
HGLOBAL GlobalFree(HGLOBAL memory);  // null on success, the handle on failure

// ---- streams ----------------------------------------------------------------------------------
#define STREAM_SEEK_SET 0u
#define STREAM_SEEK_CUR 1u
#define STREAM_SEEK_END 2u
#define STGTY_STREAM 2u
#define STATFLAG_DEFAULT 0u
#define STATFLAG_NONAME 1u

struct STATSTG {
  LPWSTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

class ISequentialStream : public IUnknown {
 public:
  virtual HRESULT Read(void* buffer, ULONG bytes, ULONG* read) = 0;
  virtual HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) = 0;

 protected:
  ~ISequentialStream() = default;
};

class IStream : public ISequentialStream {
 public:
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                         ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER bytes, DWORD type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** stream) = 0;

 protected:
  ~IStream() = default;
};

// A stream over `memory` (null: a new, empty block), its size the block's size, its position 0.
// With `delete_on_release` the block is freed when the stream and its clones are released.
// Writes past the end grow the block (GlobalReAlloc: GetHGlobalFromStream gives the current one).
HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream);
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory);

// ---- GUIDs ------------------------------------------------------------------------------------
// A random (version 4) GUID; E_FAIL when the system's random source cannot be read.
HRESULT CoCreateGuid(GUID* guid);

// ---- data objects -----------------------------------------------------------------------------
// {0000010E-0000-0000-C000-000000000046}
inline constexpr IID IID_IDataObject = {0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
#define DVASPECT_CONTENT 1u
#define TYMED_NULL 0u
#define TYMED_HGLOBAL 1u
#define DV_E_FORMATETC static_cast<HRESULT>(0x80040064u)
#define DV_E_TYMED static_cast<HRESULT>(0x80040069u)

using CLIPFORMAT = WORD;
struct DVTARGETDEVICE;
struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
// Only the global-memory medium is served here.
struct STGMEDIUM {
  DWORD tymed;
  HGLOBAL hGlobal;
  IUnknown* pUnkForRelease;
};
// Frees the medium's block (or releases pUnkForRelease when set) and empties it.
void ReleaseStgMedium(STGMEDIUM* medium);

class IEnumFORMATETC;
class IAdviseSink;
class IEnumSTATDATA;

class IDataObject : public IUnknown {
 public:
  // The caller owns the medium filled (ReleaseStgMedium).
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
  virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
  virtual HRESULT DUnadvise(DWORD connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;

 protected:
  ~IDataObject() = default;
};

namespace platform::com {

// "{...}" text of a GUID, upper-case hex.
std::u16string GuidText(const GUID& guid);
// Writes HKEY_CLASSES_ROOT\CLSID\{clsid} (default value `name`), its InprocServer32 (default
// value `module`, ThreadingModel `threading_model` unless empty). For DllRegisterServer.
HRESULT RegisterInprocServer(const CLSID& clsid, std::u16string_view name,
                             std::u16string_view module, std::u16string_view threading_model);
// Removes HKEY_CLASSES_ROOT\CLSID\{clsid} with its subkeys. For DllUnregisterServer.
HRESULT UnregisterInprocServer(const CLSID& clsid);
// Loads `module` and calls its DllRegisterServer (or DllUnregisterServer); CO_E_DLLNOTFOUND,
// CO_E_ERRORINDLL (no such export) or the export's answer.
HRESULT RegisterServerModule(std::u16string_view module);
HRESULT UnregisterServerModule(std::u16string_view module);
// Servers this process has loaded and not yet unloaded.
size_t LoadedServers();

}  // namespace platform::com
