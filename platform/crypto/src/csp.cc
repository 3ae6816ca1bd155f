// The key provider: containers of RSA keys sealed in the device folder, hashes, signatures,
// decryption, imported AES-128 session keys, the private key of a stored certificate, and signed
// requests.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>

#include "platform/crypto/src/objects.h"
#include "platform/crypto/cert.h"
#include "platform/crypto/csp.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::crypto {
// CryptSignAndEncodeCertificate takes an empty result from this or from RequestInfoDer as an
// encoding failure.
Bytes AlgorithmDer(const CRYPT_ALGORITHM_IDENTIFIER& alg);
Bytes RequestInfoDer(const CERT_REQUEST_INFO& info);
Bytes Tlv(int tag, const Bytes& content);
}  // namespace platform::crypto

namespace {

using platform::crypto::Bytes;

// Leads the clear content, so Load can check it only after unsealing. With a different value here,
// containers already on disk would load as kBad.
constexpr char kMagic[4] = {'C', 'S', 'P', '1'};
// Used by CryptGenKey when the upper half of its flags gives no size.
constexpr DWORD kDefaultBits = 1024;
// The size field is 16 bits wide and could ask for up to 65535 bits, so it needs this cap.
constexpr DWORD kMaxBits = 16384;
constexpr const char16_t* kDefaultContainer = u"Default";

// A shared_ptr does not carry its deleter in its type, so this one must be passed wherever a Pkey
// is built from a raw pointer.
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::shared_ptr<EVP_PKEY>;
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// A null key or an empty certificate means that part is absent; Save writes it with length 0.
struct Slot {
  Pkey key;
  Bytes certificate;
};

// One container as loaded by a context; keys and hashes share it.
struct Container {
  std::u16string name;
  // Selects the "machine" or "user" folder, so the same name can exist once in each.
  bool machine = false;
  // Set for CRYPT_VERIFYCONTEXT; Save then reports success without writing, so generated keys live
  // only in memory.
  bool ephemeral = false;
  std::map<DWORD, Slot> slots;  // by key spec
};

// Holds the container by shared_ptr, so keys and hashes made from it go on working after
// CryptReleaseContext.
struct Provider {
  std::shared_ptr<Container> container;
  // Checked by CryptImportKey, which accepts AES keys only under PROV_RSA_AES.
  DWORD type = PROV_RSA_FULL;
};
// Doubles as the AES-128 key length, since both are 16 bytes; CryptImportKey checks the blob's
// size field against it.
constexpr size_t kAesBlock = 16;
// An imported AES-128 key (never kept in a container): its bytes and the CBC chaining value,
// which carries over between calls with final FALSE and starts again at zero after a final one.
struct SessionKey {
  Bytes secret;
  Bytes chain;
  ~SessionKey() {
    OPENSSL_cleanse(secret.data(), secret.size());
    OPENSSL_cleanse(chain.data(), chain.size());
  }
};
// An RSA handle stores no key of its own: it looks up slots[spec] on each use, so generating a new
// pair in the same container changes what existing handles work with.
struct Key {
  std::shared_ptr<Container> container;
  DWORD spec;
  // Non-null marks an imported AES key. Its spec is then 0 and names no slot, so code that indexes
  // slots must test this first.
  std::unique_ptr<SessionKey> session;
};
// Keeps the container because CryptSignHashW receives only the hash handle and finds the signing
// key through it.
struct Hash {
  std::shared_ptr<Container> container;
  ALG_ID algorithm;
  // Stays null for CALG_SSL3_SHAMD5, whose value can only be set directly.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md{nullptr, EVP_MD_CTX_free};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> md2{nullptr, EVP_MD_CTX_free};
  Bytes value;
  // Set by Finish or CryptSetHashParam; from then on value is fixed and CryptHashData refuses more
  // input.
  bool finished = false;
};

// Process-wide handle tables. The mutex guards the maps and also the containers, sessions and
// hashes reached through them. Add and Find do not lock, so callers must already hold mu, and it
// is not recursive.
class Csp {
 public:
  static Csp& Get() {
    static Csp csp;
    return csp;
  }
  std::mutex mu;
  std::map<ULONG_PTR, std::unique_ptr<Provider>> providers;
  std::map<ULONG_PTR, std::unique_ptr<Key>> keys;
  std::map<ULONG_PTR, std::unique_ptr<Hash>> hashes;

  template <typename T>
  ULONG_PTR Add(std::map<ULONG_PTR, std::unique_ptr<T>>& table, std::unique_ptr<T> object) {
    // The handle is the object's address, read before the move empties the pointer. The unique_ptr
    // keeps the object at that address while the map changes, and a live object's handle is never
    // 0.
    const auto handle = reinterpret_cast<ULONG_PTR>(object.get());
    table[handle] = std::move(object);
    return handle;
  }
  template <typename T>
  T* Find(std::map<ULONG_PTR, std::unique_ptr<T>>& table, ULONG_PTR handle) {
    // A handle is looked up, never cast back, so a stale value or one of another kind that is not
    // in this table gives null. The result is usable only while mu is held, as another thread
    // could erase the entry.
    auto it = table.find(handle);
    return it == table.end() ? nullptr : it->second.get();
  }
};

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL Done() {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Hex-encodes the UTF-8 name, so slashes and dots in it cannot alter the path: "Ab" becomes
// "4162.key". Names that differ only in case get different files.
std::filesystem::path ContainerPath(const std::u16string& name, bool machine) {
  static const char* kDigits = "0123456789abcdef";
  std::string file;
  // The unsigned type matters: a negative char would give a negative index into kDigits for bytes
  // above 0x7F.
  for (unsigned char c : platform::ToUtf8(name)) {
    file.push_back(kDigits[c >> 4]);
    file.push_back(kDigits[c & 15]);
  }
  return platform::Device::Current().Folder() / "crypto" / "keys" / (machine ? "machine" : "user") /
         (file + ".key");
}

void PutU32(Bytes* out, size_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<BYTE>(v >> (8 * i)));
}

bool GetU32(const Bytes& in, size_t* pos, DWORD* v) {
  // Requires *pos not to exceed the size, or the unsigned subtraction would wrap; Load checks each
  // length before it advances.
  if (in.size() - *pos < 4) return false;
  *v = 0;
  for (int i = 0; i < 4; ++i) *v |= static_cast<DWORD>(in[*pos + i]) << (8 * i);
  *pos += 4;
  return true;
}

// Uses the container name as extra entropy, so a file moved to another container's path does not
// unseal. An empty result means failure, which is distinct because Save passes at least the magic.
Bytes Seal(const Bytes& clear, const std::u16string& name) {
  const std::string entropy_text = platform::ToUtf8(name);
  DATA_BLOB in{static_cast<DWORD>(clear.size()), const_cast<BYTE*>(clear.data())};
  DATA_BLOB entropy{static_cast<DWORD>(entropy_text.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text.data()))};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out)) return {};
  Bytes sealed(out.pbData, out.pbData + out.cbData);
  // CryptProtectData allocates its output and leaves the caller to release it with LocalFree.
  LocalFree(out.pbData);
  return sealed;
}

std::optional<Bytes> Unseal(const Bytes& sealed, const std::u16string& name) {
  const std::string entropy_text = platform::ToUtf8(name);
  DATA_BLOB in{static_cast<DWORD>(sealed.size()), const_cast<BYTE*>(sealed.data())};
  DATA_BLOB entropy{static_cast<DWORD>(entropy_text.size()),
                    reinterpret_cast<BYTE*>(const_cast<char*>(entropy_text.data()))};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out)) return std::nullopt;
  Bytes clear(out.pbData, out.pbData + out.cbData);
  // This buffer holds private keys in the clear, so it is wiped before it is freed.
  OPENSSL_cleanse(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return clear;
}

// Seals the whole container and replaces its file. After the magic each slot is written as spec,
// key length, key DER, certificate length, certificate, which is the order Load reads. A container
// without slots is just the 4-byte magic, and that is enough to mark it as existing.
bool Save(const Container& c) {
  if (c.ephemeral) return true;
  Bytes clear(kMagic, kMagic + 4);
  for (const auto& [spec, slot] : c.slots) {
    unsigned char* der = nullptr;
    // A null der makes OpenSSL allocate the buffer. A slot without a key gives n = 0 and leaves
    // der null, which the insert and the free below both accept.
    const int n = slot.key ? i2d_PrivateKey(slot.key.get(), &der) : 0;
    if (n < 0) return false;
    PutU32(&clear, spec);
    PutU32(&clear, static_cast<size_t>(n));
    clear.insert(clear.end(), der, der + n);
    OPENSSL_clear_free(der, static_cast<size_t>(n));
    PutU32(&clear, slot.certificate.size());
    clear.insert(clear.end(), slot.certificate.begin(), slot.certificate.end());
  }
  const Bytes sealed = Seal(clear, c.name);
  // The plain copy of the keys is wiped before the result is examined, so a failed seal does not
  // leave it behind.
  OPENSSL_cleanse(clear.data(), clear.size());
  if (sealed.empty()) return false;
  const auto path = ContainerPath(c.name, c.machine);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  ::chmod(path.parent_path().parent_path().c_str(), 0700);
  // The new content goes to a temporary file beside the target, so an interrupted write leaves the
  // old container whole. The process id keeps two processes from writing the same temporary file.
  const auto temp = path.string() + "." + std::to_string(::getpid());
  {
    // The stream lives in an inner block so that it is closed, and its buffer flushed, before the
    // rename puts the file in place.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    if (!out) return false;
  }
  ::chmod(temp.c_str(), 0600);
  // Renaming within one folder replaces the old file in a single step, so a reader finds either
  // the old content or the new.
  std::filesystem::rename(temp, path, ec);
  return !ec;
}

// Reads a container file; nullopt when it is missing, false-y content when it does not open.
enum class LoadResult { kMissing, kBad, kOk };
// Fills c->slots from the file chosen by c->name and c->machine, which must be set first. On kBad
// some slots may already be filled, so the caller must discard the container.
LoadResult Load(Container* c) {
  const auto path = ContainerPath(c->name, c->machine);
  std::ifstream in(path, std::ios::binary);
  if (!in) return LoadResult::kMissing;
  const Bytes sealed((std::istreambuf_iterator<char>(in)), {});
  auto clear = Unseal(sealed, c->name);
  if (!clear || clear->size() < 4 || std::memcmp(clear->data(), kMagic, 4) != 0) {
    return LoadResult::kBad;
  }
  size_t pos = 4;
  bool ok = true;
  // A file holding only the magic skips the loop and gives kOk with no slots: a container that
  // exists but has no keys yet.
  while (ok && pos < clear->size()) {
    DWORD spec = 0;
    DWORD key_length = 0;
    DWORD cert_length = 0;
    // The stored length is compared with what is left before it is used, which keeps pos within
    // the buffer and the later subtractions from wrapping.
    ok = GetU32(*clear, &pos, &spec) && GetU32(*clear, &pos, &key_length) &&
         clear->size() - pos >= key_length;
    if (!ok) break;
    Slot slot;
    if (key_length != 0) {
      // The decoder moves the pointer it is given, so it gets a copy; pos advances by the stored
      // length instead.
      const unsigned char* p = clear->data() + pos;
      EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(key_length));
      ok = key != nullptr;
      slot.key = Pkey(key, PkeyDeleter());
    }
    pos += key_length;
    // Testing ok first stops here when the key did not decode.
    ok = ok && GetU32(*clear, &pos, &cert_length) && clear->size() - pos >= cert_length;
    if (!ok) break;
    slot.certificate.assign(clear->begin() + static_cast<long>(pos),
                            clear->begin() + static_cast<long>(pos + cert_length));
    pos += cert_length;
    c->slots[spec] = std::move(slot);
  }
  // The breaks above also arrive here, so the clear text is wiped whether or not the entries
  // parsed.
  OPENSSL_cleanse(clear->data(), clear->size());
  return ok ? LoadResult::kOk : LoadResult::kBad;
}

Bytes PublicKeyDer(EVP_PKEY* key) {
  // RSAPublicKey (PKCS #1), as the certificate's subject public key holds it.
  unsigned char* der = nullptr;
  const int n = i2d_PublicKey(key, &der);
  if (n <= 0) return {};
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

// Null for CALG_SSL3_SHAMD5: CryptCreateHash then makes no digest context and CryptSignHashW signs
// the bare value.
const EVP_MD* DigestOf(ALG_ID algorithm) {
  switch (algorithm) {
    case CALG_SHA1: return EVP_sha1();
    case CALG_MD5: return EVP_md5();
    default: return nullptr;
  }
}

// 36 is a 16-byte MD5 and a 20-byte SHA-1 together. The final 20 stands for SHA-1, the only other
// algorithm CryptCreateHash admits.
size_t HashSize(ALG_ID algorithm) { return algorithm == CALG_SSL3_SHAMD5 ? 36 : algorithm == CALG_MD5 ? 16 : 20; }

// Closes the digest once and keeps the result, because an EVP context cannot be finalized twice.
// Reading the value and then signing, or signing twice, therefore uses the same bytes. Call it
// with the lock held.
void Finish(Hash* h) {
  if (h->finished) return;
  h->finished = true;
  if (!h->md) return;  // value set directly
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(h->md.get(), out, &n);
  h->value.assign(out, out + n);
}

// PKCS #1 v1.5 signature, big-endian; `md` null signs the bare value.
std::optional<Bytes> RsaSign(EVP_PKEY* key, const Bytes& value, const EVP_MD* md) {
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::nullopt;
  }
  // With a digest set, OpenSSL wraps the value in a DigestInfo naming the algorithm and requires
  // the value to have that digest's length. Without one the value is padded as it is.
  if (md != nullptr && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) return std::nullopt;
  size_t n = 0;
  // The first call, with a null output, only reports the largest size; the second signs and sets n
  // to the real length, hence the resize.
  if (EVP_PKEY_sign(ctx.get(), nullptr, &n, value.data(), value.size()) != 1) return std::nullopt;
  Bytes sig(n);
  if (EVP_PKEY_sign(ctx.get(), sig.data(), &n, value.data(), value.size()) != 1) return std::nullopt;
  sig.resize(n);
  return sig;
}

// Returns null both for a missing slot and for one without a key. It uses find because operator[]
// would add an empty slot that the next Save would write out. The pointer is borrowed from the
// container.
EVP_PKEY* KeyOf(const Container& c, DWORD spec) {
  auto it = c.slots.find(spec);
  return it == c.slots.end() ? nullptr : it->second.key.get();
}

// Accepts either a key spec or the matching algorithm id; 0 means neither and is never used as an
// RSA slot.
DWORD SpecOf(ALG_ID algorithm) {
  switch (algorithm) {
    case AT_SIGNATURE:
    case CALG_RSA_SIGN:
      return AT_SIGNATURE;
    case AT_KEYEXCHANGE:
    case CALG_RSA_KEYX:
      return AT_KEYEXCHANGE;
    default:
      return 0;
  }
}

}  // namespace

// Opens, creates or deletes a container, or with CRYPT_VERIFYCONTEXT makes a temporary one without
// touching the disk.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR /*provider*/, DWORD type,
                          DWORD flags) {
  // Only a delete may leave out prov, since it returns no handle.
  if (prov == nullptr && (flags & CRYPT_DELETEKEYSET) == 0) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // Cleared up front so that every later failure leaves 0 and not an old handle.
  if (prov != nullptr) *prov = 0;
  if (type != PROV_RSA_FULL && type != PROV_RSA_AES) return Fail(NTE_PROV_TYPE_NOT_DEF);
  constexpr DWORD kKnown = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET |
                           CRYPT_MACHINE_KEYSET | CRYPT_SILENT;
  if (flags & ~kKnown) return Fail(NTE_BAD_FLAGS);
  auto state = std::make_shared<Container>();
  state->machine = (flags & CRYPT_MACHINE_KEYSET) != 0;
  const std::u16string_view name = platform::WideView(container);
  // An empty name selects the default container.
  state->name = name.empty() ? std::u16string(kDefaultContainer) : std::u16string(name);
  if (name.size() > MAX_PATH) return Fail(NTE_BAD_KEYSET);
  auto& csp = Csp::Get();
  // Held across Load and Save, so two threads cannot both find a name missing and create it.
  std::lock_guard lock(csp.mu);
  if (flags & CRYPT_VERIFYCONTEXT) {
    state->ephemeral = true;
  } else if (flags & CRYPT_DELETEKEYSET) {
    std::error_code ec;
    // Also fails when there is no such file, so deleting an unknown container reports
    // NTE_BAD_KEYSET. Contexts already open keep their loaded copy.
    if (!std::filesystem::remove(ContainerPath(state->name, state->machine), ec)) {
      return Fail(NTE_BAD_KEYSET);
    }
    return Done();
  } else {
    const LoadResult loaded = Load(state.get());
    if (flags & CRYPT_NEWKEYSET) {
      // A file that exists but does not unseal or parse counts as existing too, so creating a key
      // set does not overwrite it.
      if (loaded != LoadResult::kMissing) return Fail(NTE_EXISTS);
      // The empty container is written at once, so a later plain open finds it even if no key was
      // generated.
      if (!Save(*state)) return Fail(NTE_FAIL);
    } else if (loaded != LoadResult::kOk) {
      return Fail(NTE_BAD_KEYSET);
    }
  }
  auto p = std::make_unique<Provider>();
  p->container = std::move(state);
  p->type = type;
  *prov = csp.Add(csp.providers, std::move(p));
  return Done();
}

// Drops only the handle. The container lives on while keys or hashes made from it still share it.
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD /*flags*/) {
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  if (csp.providers.erase(prov) == 0) return Fail(NTE_BAD_UID);
  return Done();
}

// Generates a pair into the slot for its spec, saves the container and returns a handle. The lock
// is taken twice, around the lookup and around the store, so other calls can run during the
// generation.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key) {
  if (key == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *key = 0;
  const DWORD spec = SpecOf(algorithm);
  if (spec == 0) return Fail(NTE_BAD_ALGID);
  // The upper 16 bits of flags carry the key size: 0x08000001 gives 0x0800, or 2048 bits. The
  // lower bits are not used here.
  DWORD bits = flags >> 16;
  if (bits == 0) bits = kDefaultBits;
  // Sizes must be whole bytes: 1032 passes, while 1028 leaves a remainder of 4 and is refused.
  if (bits < 512 || bits > kMaxBits || bits % 8 != 0) return Fail(NTE_BAD_FLAGS);
  std::shared_ptr<Container> container;
  {
    auto& csp = Csp::Get();
    std::lock_guard lock(csp.mu);
    Provider* p = csp.Find(csp.providers, prov);
    if (p == nullptr) return Fail(NTE_BAD_UID);
    // This copy keeps the container alive if another thread releases the provider while the key is
    // being generated.
    container = p->container;
  }
  // Generated outside the lock: it takes a while.
  EVP_PKEY* generated = EVP_RSA_gen(bits);
  if (generated == nullptr) return Fail(NTE_FAIL);
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  // Replaces the whole slot, so the certificate of a previous pair goes with it; it would not
  // match the new key.
  container->slots[spec] = Slot{Pkey(generated, PkeyDeleter()), {}};
  // The handle is created only after the save succeeds, so a failure here leaves *key at 0.
  if (!Save(*container)) return Fail(NTE_FAIL);
  *key = csp.Add(csp.keys, std::make_unique<Key>(Key{container, spec, nullptr}));
  return Done();
}

// Takes the spec as it is, without SpecOf, so algorithm ids are not accepted here. Each call
// returns a new handle that must be destroyed separately.
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD key_spec, HCRYPTKEY* key) {
  if (key == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *key = 0;
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Provider* p = csp.Find(csp.providers, prov);
  if (p == nullptr) return Fail(NTE_BAD_UID);
  if (KeyOf(*p->container, key_spec) == nullptr) return Fail(NTE_NO_KEY);
  *key = csp.Add(csp.keys, std::make_unique<Key>(Key{p->container, key_spec, nullptr}));
  return Done();
}

// For an RSA key only the handle goes, and the pair stays in its container. An imported AES key
// exists nowhere else, so it is wiped and lost.
BOOL CryptDestroyKey(HCRYPTKEY key) {
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  if (csp.keys.erase(key) == 0) return Fail(NTE_BAD_KEY);
  return Done();
}

// Stores a certificate beside the key it belongs to and saves the container. The caller must
// supply a complete DER certificate, since its own header decides how far the buffer is read.
BOOL CryptSetKeyParam(HCRYPTKEY key, DWORD param, const BYTE* data, DWORD /*flags*/) {
  if (param != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Key* k = csp.Find(csp.keys, key);
  if (k == nullptr) return Fail(NTE_BAD_KEY);
  if (k->session) return Fail(NTE_BAD_TYPE);
  if (data == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  // The certificate's length comes from its DER header (the call passes none); it must decode
  // and carry this key.
  if (data[0] != 0x30) return Fail(CRYPT_E_ASN1_BADTAG);
  // Short form: the second byte is the content length itself, so 30 0A means 2 + 10 = 12 bytes.
  size_t total = 2 + data[1];
  // Long form: the low seven bits count the length bytes that follow. For 30 82 03 10, n = 2 and
  // content = 0x0310 = 784, which makes total 788.
  if (data[1] & 0x80) {
    const size_t n = data[1] & 0x7F;
    // n = 0 is the indefinite form, which DER does not allow; the limit of 3 length bytes keeps
    // the content below 16 MiB.
    if (n == 0 || n > 3) return Fail(CRYPT_E_ASN1_CORRUPT);
    size_t content = 0;
    for (size_t i = 0; i < n; ++i) content = content << 8 | data[2 + i];
    total = 2 + n + content;
  }
  // d2i_X509 moves p to the end of what it decoded, so the range from data to p used below is
  // exactly the certificate.
  const unsigned char* p = data;
  platform::crypto::X509Ptr x(d2i_X509(nullptr, &p, static_cast<long>(total)));
  if (!x) return Fail(CRYPT_E_ASN1_CORRUPT);
  // EVP_PKEY_eq returns 0 or a negative value for different keys, different types or unsupported
  // operations, so anything but 1 is a refusal.
  if (EVP_PKEY_eq(X509_get0_pubkey(x.get()), KeyOf(*k->container, k->spec)) != 1) {
    return Fail(NTE_BAD_PUBLIC_KEY);
  }
  k->container->slots[k->spec].certificate.assign(data, p);
  if (!Save(*k->container)) return Fail(NTE_FAIL);
  return Done();
}

BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* length, DWORD /*flags*/) {
  if (param != KP_CERTIFICATE) return Fail(NTE_BAD_TYPE);
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Key* k = csp.Find(csp.keys, key);
  if (k == nullptr) return Fail(NTE_BAD_KEY);
  // An AES key has spec 0, and indexing slots with it below would add an empty slot to the
  // container.
  if (k->session) return Fail(NTE_BAD_TYPE);
  const Bytes& cert = k->container->slots[k->spec].certificate;
  if (cert.empty()) return Fail(CRYPT_E_NOT_FOUND);
  return platform::crypto::CopyOut(cert.data(), cert.size(), data, length);
}

// Accepts just a plaintext AES-128 blob: an 8-byte header, a 4-byte key size and 16 key bytes, 28
// in total. Bytes after that are ignored.
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD length, HCRYPTKEY public_key, DWORD flags,
                    HCRYPTKEY* key) {
  if (key == nullptr || data == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *key = 0;
  // A non-zero public_key would mean an encrypted blob, which is not supported. CRYPT_EXPORTABLE
  // is accepted but not recorded.
  if (public_key != 0 || (flags & ~CRYPT_EXPORTABLE) != 0) return Fail(NTE_BAD_FLAGS);
  PUBLICKEYSTRUC head{};
  DWORD size = 0;
  if (length < sizeof head + sizeof size) return Fail(NTE_BAD_DATA);
  // Copied out because the caller's bytes may not be aligned for these types.
  std::memcpy(&head, data, sizeof head);
  std::memcpy(&size, data + sizeof head, sizeof size);
  if (head.bType != PLAINTEXTKEYBLOB) return Fail(NTE_BAD_TYPE);
  if (head.bVersion != CUR_BLOB_VERSION) return Fail(NTE_BAD_VER);
  if (head.aiKeyAlg != CALG_AES_128) return Fail(NTE_BAD_ALGID);
  // The earlier length test guarantees that this subtraction cannot wrap.
  if (size != kAesBlock || length - sizeof head - sizeof size < size) return Fail(NTE_BAD_DATA);
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Provider* p = csp.Find(csp.providers, prov);
  if (p == nullptr) return Fail(NTE_BAD_UID);
  if (p->type != PROV_RSA_AES) return Fail(NTE_BAD_ALGID);
  auto session = std::make_unique<SessionKey>();
  const BYTE* secret = data + sizeof head + sizeof size;
  session->secret.assign(secret, secret + size);
  // The first block is chained with zeros, the same state that a final decrypt restores.
  session->chain.assign(kAesBlock, 0);
  *key = csp.Add(csp.keys, std::make_unique<Key>(Key{p->container, 0, std::move(session)}));
  return Done();
}

namespace {

// AES-128-CBC in place, whole blocks only; a final call checks and strips the PKCS #7 padding.
BOOL AesDecrypt(SessionKey* key, BOOL final, BYTE* data, DWORD* length) {
  // The test for an empty final call matters because the padding byte is read from plain[out - 1].
  if (*length % kAesBlock != 0 || (final && *length == 0)) return Fail(NTE_BAD_DATA);
  std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // One spare block, since OpenSSL may ask for room for the input plus a block.
  Bytes plain(*length + kAesBlock);
  int n = 0;
  int tail = 0;
  // OpenSSL's own padding is switched off because it would hold back the last block of every call.
  // Here a non-final call must return all its blocks, and only a final one strips padding.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key->secret.data(),
                                            key->chain.data()) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), plain.data(), &n, data, static_cast<int>(*length)) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain.data() + n, &tail) == 1;
  if (!ok) return Fail(NTE_FAIL);
  size_t out = static_cast<size_t>(n + tail);
  if (final) {
    // The last byte gives the padding length, and that many bytes must all equal it: 32 bytes
    // ending in five 05s leave 27. A full block of 16s is valid too, and since at least one block
    // is present the loop stays inside the buffer.
    const BYTE pad = plain[out - 1];
    bool padded = pad >= 1 && pad <= kAesBlock;
    for (size_t i = 0; padded && i < pad; ++i) padded = plain[out - 1 - i] == pad;
    if (!padded) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return Fail(NTE_BAD_DATA);
    }
    out -= pad;
    key->chain.assign(kAesBlock, 0);
  } else if (*length != 0) {
    // CBC needs the last ciphertext block to decrypt the next call's first block. It must be saved
    // before the memcpy below overwrites data with plaintext. An empty non-final call leaves the
    // chain as it was.
    key->chain.assign(data + *length - kAesBlock, data + *length);
  }
  std::memcpy(data, plain.data(), out);
  OPENSSL_cleanse(plain.data(), plain.size());
  *length = static_cast<DWORD>(out);
  return Done();
}

}  // namespace

// Decrypts in place and sets *length to the plaintext size. Session keys go to AesDecrypt; RSA
// keys take a single PKCS #1 v1.5 block, for which final makes no difference.
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data,
                  DWORD* length) {
  if (data == nullptr || length == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  if (hash != 0 || flags != 0) return Fail(NTE_BAD_FLAGS);
  Pkey pkey;
  {
    auto& csp = Csp::Get();
    std::lock_guard lock(csp.mu);
    Key* k = csp.Find(csp.keys, key);
    if (k == nullptr) return Fail(NTE_BAD_KEY);
    // Runs with the lock held because it changes the session's chaining value, and the session
    // must not be destroyed meanwhile.
    if (k->session) return AesDecrypt(k->session.get(), final, data, length);
    // The shared pointer keeps the RSA key alive, so the slow private-key operation can run
    // outside the lock.
    pkey = k->container->slots[k->spec].key;
  }
  const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(pkey.get()));
  // The input must be exactly one modulus long, 128 bytes for a 1024-bit key.
  if (*length != modulus) return Fail(NTE_BAD_LEN);
  Bytes cipher(data, data + *length);
  // CryptoAPI passes RSA ciphertext lowest byte first, while OpenSSL expects the highest byte
  // first. The recovered plaintext is not reversed.
  std::reverse(cipher.begin(), cipher.end());
  PkeyCtx ctx(EVP_PKEY_CTX_new(pkey.get(), nullptr));
  Bytes plain(modulus);
  size_t n = plain.size();
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), plain.data(), &n, cipher.data(), cipher.size()) != 1) {
    return Fail(NTE_BAD_DATA);
  }
  // Fits the caller's buffer, since PKCS #1 v1.5 padding takes at least 11 bytes of the block.
  std::memcpy(data, plain.data(), n);
  OPENSSL_cleanse(plain.data(), plain.size());
  *length = static_cast<DWORD>(n);
  return Done();
}

// Returns the public key as one block: the struct, the OID text, the algorithm parameters and the
// key DER. The pointers in the struct point into the same buffer, so it must not be moved while
// they are in use.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV prov, DWORD key_spec, DWORD /*encoding*/,
                              CERT_PUBLIC_KEY_INFO* info, DWORD* length) {
  if (length == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  Bytes key;
  {
    auto& csp = Csp::Get();
    std::lock_guard lock(csp.mu);
    Provider* p = csp.Find(csp.providers, prov);
    if (p == nullptr) return Fail(NTE_BAD_UID);
    EVP_PKEY* k = KeyOf(*p->container, key_spec);
    if (k == nullptr) return Fail(NTE_NO_KEY);
    // Encoded into a local copy under the lock, so the layout work below needs no access to the
    // container.
    key = PublicKeyDer(k);
  }
  static const char kOid[] = szOID_RSA_RSA;
  static const BYTE kNull[] = {0x05, 0x00};
  // sizeof kOid includes its terminator. For a 1024-bit key with exponent 65537 the DER is 140
  // bytes, so the data after the struct takes 21 + 2 + 140 = 163.
  const size_t size = sizeof(CERT_PUBLIC_KEY_INFO) + sizeof kOid + sizeof kNull + key.size();
  // Saved before *length is overwritten with the needed size, which the caller gets even when the
  // buffer is too small.
  const DWORD given = *length;
  *length = static_cast<DWORD>(size);
  if (info == nullptr) return Done();
  if (given < size) return Fail(ERROR_MORE_DATA);
  auto* base = reinterpret_cast<BYTE*>(info + 1);
  std::memcpy(base, kOid, sizeof kOid);
  std::memcpy(base + sizeof kOid, kNull, sizeof kNull);
  std::memcpy(base + sizeof kOid + sizeof kNull, key.data(), key.size());
  info->Algorithm.pszObjId = reinterpret_cast<LPSTR>(base);
  info->Algorithm.Parameters = {sizeof kNull, base + sizeof kOid};
  info->PublicKey = {static_cast<DWORD>(key.size()), base + sizeof kOid + sizeof kNull, 0};
  return Done();
}

// Starts a hash tied to the provider's container, whose keys CryptSignHashW will use.
BOOL CryptCreateHash(HCRYPTPROV prov, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) {
  if (hash == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *hash = 0;
  if (key != 0 || flags != 0) return Fail(NTE_BAD_FLAGS);
  if (algorithm != CALG_SHA1 && algorithm != CALG_MD5 && algorithm != CALG_SSL3_SHAMD5) {
    return Fail(NTE_BAD_ALGID);
  }
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Provider* p = csp.Find(csp.providers, prov);
  if (p == nullptr) return Fail(NTE_BAD_UID);
  auto h = std::make_unique<Hash>();
  h->container = p->container;
  h->algorithm = algorithm;
  // For CALG_SSL3_SHAMD5 no digest context is made, and later calls recognise that case by the
  // null md.
  if (const EVP_MD* md = DigestOf(algorithm)) {
    h->md.reset(EVP_MD_CTX_new());
    if (!h->md || EVP_DigestInit_ex(h->md.get(), md, nullptr) != 1) return Fail(NTE_FAIL);
  }
  *hash = csp.Add(csp.hashes, std::move(h));
  return Done();
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD /*flags*/) {
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Hash* h = csp.Find(csp.hashes, hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  if (!h->md) return Fail(NTE_BAD_ALGID);  // the 36-byte SSL3 hash only takes a value
  if (h->finished) return Fail(NTE_BAD_HASH_STATE);
  // A null pointer is fine for zero bytes, which leave the digest unchanged.
  if (length != 0 && data == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  EVP_DigestUpdate(h->md.get(), data, length);
  return Done();
}

// Reading the hash value closes the hash to further data; the algorithm, the sizes and a query
// with null data leave it open.
BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD /*flags*/) {
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Hash* h = csp.Find(csp.hashes, hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  switch (param) {
    case HP_ALGID:
      return platform::crypto::CopyOut(&h->algorithm, sizeof(DWORD), data, length);
    case HP_HASHSIZE: {
      const DWORD size = static_cast<DWORD>(HashSize(h->algorithm));
      return platform::crypto::CopyOut(&size, sizeof size, data, length);
    }
    case HP_HASHVAL:
      // The SSL3 hash has nothing to return until CryptSetHashParam has supplied its value.
      if (!h->md && h->value.empty()) return Fail(NTE_BAD_HASH_STATE);
      if (data != nullptr) Finish(h);
      if (data == nullptr) {
        // The size comes from the algorithm because value is still empty while the hash is open.
        const size_t size = HashSize(h->algorithm);
        if (length == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
        *length = static_cast<DWORD>(size);
        return Done();
      }
      return platform::crypto::CopyOut(h->value.data(), h->value.size(), data, length);
    default:
      return Fail(NTE_BAD_TYPE);
  }
}

// Installs a digest computed elsewhere, usually for signing. The call carries no length, so data
// must hold HashSize bytes: 16, 20 or 36.
BOOL CryptSetHashParam(HCRYPTHASH hash, DWORD param, const BYTE* data, DWORD /*flags*/) {
  if (param != HP_HASHVAL) return Fail(NTE_BAD_TYPE);
  if (data == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  Hash* h = csp.Find(csp.hashes, hash);
  if (h == nullptr) return Fail(NTE_BAD_HASH);
  h->value.assign(data, data + HashSize(h->algorithm));
  // Makes Finish return early, so a digest already in progress cannot replace the value just set.
  h->finished = true;
  return Done();
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  auto& csp = Csp::Get();
  std::lock_guard lock(csp.mu);
  if (csp.hashes.erase(hash) == 0) return Fail(NTE_BAD_HASH);
  return Done();
}

// Signs the hash with the container's key for key_spec. Key, value and algorithm are copied under
// the lock and the signing runs outside it. A null signature asks only for the size and leaves the
// hash open.
BOOL CryptSignHashW(HCRYPTHASH hash, DWORD key_spec, LPCWSTR /*description*/, DWORD flags,
                    BYTE* signature, DWORD* length) {
  if (length == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  Pkey key;
  Bytes value;
  ALG_ID algorithm = 0;
  {
    auto& csp = Csp::Get();
    std::lock_guard lock(csp.mu);
    Hash* h = csp.Find(csp.hashes, hash);
    if (h == nullptr) return Fail(NTE_BAD_HASH);
    auto it = h->container->slots.find(key_spec);
    if (it == h->container->slots.end() || !it->second.key) return Fail(NTE_NO_KEY);
    key = it->second.key;
    if (!h->md && h->value.empty()) return Fail(NTE_BAD_HASH_STATE);
    // Happens before the buffer size is checked, so a call that ends in ERROR_MORE_DATA has
    // already closed the hash. The value is kept, and a retry with a larger buffer signs the same
    // bytes.
    if (signature != nullptr) Finish(h);
    value = h->value;
    algorithm = h->algorithm;
  }
  const DWORD size = static_cast<DWORD>(EVP_PKEY_get_size(key.get()));
  if (signature == nullptr) {
    *length = size;
    return Done();
  }
  if (*length < size) {
    *length = size;
    return Fail(ERROR_MORE_DATA);
  }
  // Bare means padded without a DigestInfo. The 36-byte SSL3 value always goes this way because it
  // joins two digests and no single algorithm id fits it.
  const bool bare = (flags & CRYPT_NOHASHOID) != 0 || algorithm == CALG_SSL3_SHAMD5;
  auto sig = RsaSign(key.get(), value, bare ? nullptr : DigestOf(algorithm));
  if (!sig) return Fail(NTE_BAD_SIGNATURE);
  // CryptoAPI returns signatures lowest byte first, the reverse of what OpenSSL produces.
  std::reverse(sig->begin(), sig->end());
  std::memcpy(signature, sig->data(), sig->size());
  *length = static_cast<DWORD>(sig->size());
  return Done();
}

// Follows the certificate's key provider property to its container and opens it. The CSP lock must
// not be held here, since the calls below take it themselves.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* /*reserved*/,
                                       HCRYPTPROV* prov, DWORD* key_spec, BOOL* caller_free) {
  if (prov == nullptr) return Fail(static_cast<DWORD>(E_INVALIDARG));
  *prov = 0;
  DWORD n = 0;
  // Asks for the size first. A certificate without the property is reported as
  // CRYPT_E_NO_KEY_PROPERTY; other errors pass through unchanged.
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
    return Fail(GetLastError() == CRYPT_E_NOT_FOUND ? CRYPT_E_NO_KEY_PROPERTY : GetLastError());
  }
  // The strings in info point into this buffer, so it has to stay alive and unresized until the
  // container is open.
  std::vector<BYTE> buffer(n);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buffer.data(), &n)) {
    return Fail(CRYPT_E_NO_KEY_PROPERTY);
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buffer.data());
  HCRYPTPROV opened = 0;
  // A stored provider type of 0 falls back to PROV_RSA_FULL. Only the machine flag is passed on,
  // so stored flags cannot create or delete a container.
  if (!CryptAcquireContextW(&opened, info->pwszContainerName, info->pwszProvName,
                            info->dwProvType == 0 ? PROV_RSA_FULL : info->dwProvType,
                            info->dwFlags & CRYPT_MACHINE_KEYSET)) {
    return FALSE;
  }
  // Without this flag the container is opened but nothing checks that it holds the key.
  if (flags & CRYPT_ACQUIRE_COMPARE_KEY_FLAG) {
    DWORD size = 0;
    std::vector<BYTE> key;
    bool same = CryptExportPublicKeyInfo(opened, info->dwKeySpec, X509_ASN_ENCODING, nullptr, &size);
    if (same) {
      key.resize(size);
      auto* exported = reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key.data());
      same = CryptExportPublicKeyInfo(opened, info->dwKeySpec, X509_ASN_ENCODING, exported, &size) &&
             CertComparePublicKeyInfo(X509_ASN_ENCODING, exported,
                                      &cert->pCertInfo->SubjectPublicKeyInfo);
    }
    if (!same) {
      // The caller never sees this handle on failure, so it must be released here.
      CryptReleaseContext(opened, 0);
      return Fail(NTE_BAD_PUBLIC_KEY);
    }
  }
  *prov = opened;
  if (key_spec != nullptr) *key_spec = info->dwKeySpec;
  // Each call opens a new context, so the caller has to release it.
  if (caller_free != nullptr) *caller_free = TRUE;
  return Done();
}

// Builds a signed certificate request: a SEQUENCE of the request info, the algorithm and the
// signature as a BIT STRING. The encoded buffer is looked at only in the final CopyOut, so a size
// query does the whole signing as well.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD key_spec, DWORD /*encoding*/, LPCSTR type,
                                   const void* info, const CRYPT_ALGORITHM_IDENTIFIER* algorithm,
                                   const void* /*extra*/, BYTE* encoded, DWORD* length) {
  if (info == nullptr || algorithm == nullptr || algorithm->pszObjId == nullptr || length == nullptr) {
    return Fail(static_cast<DWORD>(E_INVALIDARG));
  }
  // Compares the pointer itself, because these structure types are small integers cast to a string
  // pointer and must not be read as text.
  if (type != X509_CERT_REQUEST_TO_BE_SIGNED) return Fail(ERROR_FILE_NOT_FOUND);
  const std::string oid = algorithm->pszObjId;
  // The OID selects the digest here and is also written into the output through AlgorithmDer, so a
  // new entry must pair it with the digest that a verifier will use.
  const EVP_MD* md = oid == "1.3.14.3.2.29" || oid == szOID_RSA_SHA1RSA ? EVP_sha1()
                     : oid == "1.2.840.113549.1.1.11"                  ? EVP_sha256()
                     : oid == "1.2.840.113549.1.1.4"                   ? EVP_md5()
                                                                       : nullptr;
  if (md == nullptr) return Fail(NTE_BAD_ALGID);
  const Bytes tbs = platform::crypto::RequestInfoDer(*static_cast<const CERT_REQUEST_INFO*>(info));
  const Bytes alg = platform::crypto::AlgorithmDer(*algorithm);
  if (tbs.empty() || alg.empty()) return Fail(CRYPT_E_BAD_ENCODE);
  Pkey key;
  {
    auto& csp = Csp::Get();
    std::lock_guard lock(csp.mu);
    Provider* p = csp.Find(csp.providers, prov);
    if (p == nullptr) return Fail(NTE_BAD_UID);
    auto it = p->container->slots.find(key_spec);
    if (it == p->container->slots.end() || !it->second.key) return Fail(NTE_NO_KEY);
    key = it->second.key;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  EVP_Digest(tbs.data(), tbs.size(), digest, &digest_length, md, nullptr);
  // RsaSign expects a finished digest, not the message; passing md as well adds the matching
  // DigestInfo.
  auto sig = RsaSign(key.get(), Bytes(digest, digest + digest_length), md);
  if (!sig) return Fail(NTE_BAD_SIGNATURE);
  // The BIT STRING content starts with a count of unused bits, so a 128-byte signature takes 129
  // bytes. Unlike in CryptSignHashW the signature is not reversed, as X.509 structures hold it
  // highest byte first.
  Bytes bits(sig->size() + 1, 0);  // no unused bits
  std::memcpy(bits.data() + 1, sig->data(), sig->size());
  // The exact bytes that were hashed are reused; the signature covers this encoding and no other.
  Bytes body = tbs;
  body.insert(body.end(), alg.begin(), alg.end());
  const Bytes bit_string = platform::crypto::Tlv(0x03, bits);
  body.insert(body.end(), bit_string.begin(), bit_string.end());
  const Bytes der = platform::crypto::Tlv(0x30, body);
  return platform::crypto::CopyOut(der.data(), der.size(), encoded, length);
}
