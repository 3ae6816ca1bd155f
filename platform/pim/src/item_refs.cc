/*
 * Packs item references into a flat byte block and offers such a block as a COM data object with
 * one clipboard format. ItemRefBlock builds the bytes, and CreateItemRefDataObject moves them into
 * an ItemRefData. The bytes never change after that, and each successful GetData copies them into
 * a new global memory block.
 */
#include "platform/pim/item_refs.h"

#include <atomic>
#include <cstring>
#include <new>

namespace platform::pim {
namespace {

class ItemRefData final : public IDataObject {
 public:
  ItemRefData(UINT format, std::vector<uint8_t> bytes) : format_(format), bytes_(std::move(bytes)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // Decide on the value this decrement returned: reading references_ again could see another
    // thread's change, or touch a deleted object.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
    const HRESULT hr = QueryGetData(format);
    if (hr != S_OK) return hr;
    if (medium == nullptr) return E_INVALIDARG;
    // The receiver must free this block, because the medium goes out with a null pUnkForRelease.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes_.size());
    if (block == nullptr) return E_OUTOFMEMORY;
    // A movable block of size zero may have no memory to lock, so the copy is skipped.
    if (!bytes_.empty()) {
      std::memcpy(GlobalLock(block), bytes_.data(), bytes_.size());
      GlobalUnlock(block);
    }
    *medium = STGMEDIUM{TYMED_HGLOBAL, block, nullptr};
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* format) override {
    if (format == nullptr) return E_INVALIDARG;
    if (format->cfFormat != format_ || format->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    if ((format->tymed & TYMED_HGLOBAL) == 0) return DV_E_TYMED;
    return S_OK;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

 private:
  // Private, so that only Release can end the object.
  ~ItemRefData() = default;
  UINT format_;
  std::vector<uint8_t> bytes_;
  // Starts at one: the creator holds the first reference without calling AddRef.
  std::atomic<ULONG> references_{1};
};

}  // namespace

std::vector<uint8_t> ItemRefBlock(const std::vector<ItemRef>& items) {
  // Two items take 4 + 2 * 8 = 20 bytes: the count at 0, kinds at 4 and 12, oids at 8 and 16, in
  // the host's byte order.
  std::vector<uint8_t> bytes(4 + items.size() * 8);
  const auto count = static_cast<uint32_t>(items.size());
  std::memcpy(bytes.data(), &count, 4);
  for (size_t i = 0; i < items.size(); ++i) {
    std::memcpy(bytes.data() + 4 + i * 8, &items[i].kind, 4);
    std::memcpy(bytes.data() + 8 + i * 8, &items[i].oid, 4);
  }
  return bytes;
}

HRESULT CreateItemRefDataObject(UINT format, std::vector<uint8_t> block_bytes, IDataObject** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = new (std::nothrow) ItemRefData(format, std::move(block_bytes));
  return *object != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace platform::pim
