/*
 * Parses an XML file with libxml2 and exposes the resulting tree through read-only COM objects.
 * CreateDocument makes an empty Document, and its load must succeed before the root, the children
 * or a path lead anywhere. From there NodeBase follows libxml2's own node links, and MakeNode
 * wraps each node reached in a fresh Element, so asking twice for one node gives two objects.
 * Document, Element and NodeList share ownership of the tree through a DocPtr, which frees it when
 * the last holder goes.
 */
#include "platform/xmldom/xmldom.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/kernel/device.h"
#include "platform/kernel/text.h"

namespace platform::xmldom {
namespace {

// A file of exactly 16 << 20 = 16,777,216 bytes still loads; one byte more is refused. The limit
// also keeps the length within the int that xmlReadMemory takes.
constexpr std::uintmax_t kMaxFileBytes = 16u << 20;

std::atomic<LONG> g_live{0};

using DocPtr = std::shared_ptr<xmlDoc>;

// Null text becomes an empty string, so a null result means that the allocation failed, which
// callers report as E_OUTOFMEMORY. The caller owns the BSTR.
BSTR ToBstr(const xmlChar* text) {
  const std::u16string wide = platform::ToUtf16(text != nullptr ? reinterpret_cast<const char*>(text) : "");
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return platform::ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

DOMNodeType TypeOf(const xmlNode* n) {
  switch (n->type) {
    case XML_ELEMENT_NODE: return NODE_ELEMENT;
    case XML_ATTRIBUTE_NODE: return NODE_ATTRIBUTE;
    case XML_TEXT_NODE: return NODE_TEXT;
    case XML_CDATA_SECTION_NODE: return NODE_CDATA_SECTION;
    case XML_PI_NODE: return NODE_PROCESSING_INSTRUCTION;
    case XML_COMMENT_NODE: return NODE_COMMENT;
    case XML_DOCUMENT_NODE: return NODE_DOCUMENT;
    default: return NODE_INVALID;
  }
}

// The nodes a DOM shows as children: elements, text, CDATA, comments, processing instructions.
bool Shown(const xmlNode* n) { return n != nullptr && TypeOf(n) != NODE_INVALID && n->type != XML_ATTRIBUTE_NODE; }
// Passes over siblings that TypeOf has no DOM type for, such as a DOCTYPE or an entity reference,
// so they never surface as children or siblings.
const xmlNode* FirstShown(const xmlNode* n) {
  while (n != nullptr && !Shown(n)) n = n->next;
  return n;
}

// The count starts at 1: whoever calls new already owns a reference and hands it out without
// AddRef. The constructor and destructor keep g_live, which DllCanUnloadNow reads through
// LiveObjects.
template <typename Self, typename... Interfaces>
class Object : public Interfaces... {
 public:
  Object() { ++g_live; }
  virtual ~Object() { --g_live; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    // Decides on the value this decrement returned rather than reading refs_ again, so of two
    // threads releasing at once only one sees 0 and deletes.
    const LONG left = --refs_;
    if (left == 0) delete static_cast<Self*>(this);
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<LONG> refs_{1};
};

// Declared ahead because NodeList and NodeBase call it, while its body needs Element, which
// derives from NodeBase.
HRESULT MakeNode(DocPtr doc, const xmlNode* node, IXMLDOMNode** out);

// Walks `path` below `from` (or from the document for a leading '/').
const xmlNode* Select(const xmlDoc* doc, const xmlNode* from, const std::string& path) {
  // Each round cuts one name off the path. "/Tunetile/image" starts at the document with at = 1,
  // takes "Tunetile" up to the slash at 9, sets at = 10 and ends with "image".
  std::size_t at = 0;
  const xmlNode* here = from;
  if (!path.empty() && path[0] == '/') {
    // xmlDoc and xmlNode begin with the same fields in libxml2, so the children of a document can
    // be read through a node pointer.
    here = reinterpret_cast<const xmlNode*>(doc);
    at = 1;
  }
  while (here != nullptr && at <= path.size()) {
    const std::size_t slash = path.find('/', at);
    const std::string step = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // An empty path, "/" alone, a doubled slash and a trailing slash all come here and find
    // nothing.
    if (step.empty()) return nullptr;
    const xmlNode* found = nullptr;
    // Takes the first child of that name and never goes back: with two image elements,
    // "image/PLAY" searches only the first.
    for (const xmlNode* c = here->children; c != nullptr && found == nullptr; c = c->next)
      if (c->type == XML_ELEMENT_NODE && c->name != nullptr && step == reinterpret_cast<const char*>(c->name)) found = c;
    here = found;
    if (slash == std::string::npos) return here;
    at = slash + 1;
  }
  return nullptr;
}

class NodeList final : public Object<NodeList, IXMLDOMNodeList> {
 public:
  NodeList(DocPtr doc, std::vector<const xmlNode*> nodes) : doc_(std::move(doc)), nodes_(std::move(nodes)) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IXMLDOMNodeList) {
      *object = static_cast<IXMLDOMNodeList*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT get_length(LONG* length) override {
    if (length == nullptr) return E_POINTER;
    *length = static_cast<LONG>(nodes_.size());
    return S_OK;
  }
  HRESULT get_item(LONG index, IXMLDOMNode** node) override {
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    // An index out of range is S_FALSE with a null node, not an error; nextNode signals its end
    // the same way.
    if (index < 0 || static_cast<std::size_t>(index) >= nodes_.size()) return S_FALSE;
    return MakeNode(doc_, nodes_[static_cast<std::size_t>(index)], node);
  }
  HRESULT nextNode(IXMLDOMNode** node) override {
    const HRESULT hr = get_item(next_, node);
    // Moves on only after a node was delivered, so calls past the end keep answering S_FALSE until
    // reset.
    if (hr == S_OK) ++next_;
    return hr;
  }
  HRESULT reset() override {
    next_ = 0;
    return S_OK;
  }

 private:
  DocPtr doc_;
  // Borrowed pointers into the tree that doc_ keeps alive, gathered once when the list is made.
  std::vector<const xmlNode*> nodes_;
  LONG next_ = 0;
};

// The node members shared by elements, other nodes and the document.
template <typename Self, typename Interface>
class NodeBase : public Object<Self, Interface> {
 public:
  HRESULT get_nodeName(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    const xmlNode* n = Node();
    // Node kinds without a name of their own get the DOM's fixed names; elements and processing
    // instructions fall through to libxml2's name. A null node is a Document with nothing loaded,
    // which still answers "#document".
    const char* fixed = n == nullptr ? "#document"
                        : n->type == XML_TEXT_NODE ? "#text"
                        : n->type == XML_CDATA_SECTION_NODE ? "#cdata-section"
                        : n->type == XML_COMMENT_NODE ? "#comment"
                        : n->type == XML_DOCUMENT_NODE ? "#document"
                                                       : nullptr;
    *name = fixed != nullptr ? ToBstr(reinterpret_cast<const xmlChar*>(fixed)) : ToBstr(n->name);
    return *name != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT get_nodeType(DOMNodeType* type) override {
    if (type == nullptr) return E_POINTER;
    *type = Node() != nullptr ? TypeOf(Node()) : NODE_DOCUMENT;
    return S_OK;
  }
  HRESULT get_firstChild(IXMLDOMNode** child) override {
    if (child == nullptr) return E_POINTER;
    *child = nullptr;
    const xmlNode* n = Node();
    const xmlNode* first = n != nullptr ? FirstShown(n->children) : nullptr;
    return first != nullptr ? MakeNode(Doc(), first, child) : S_FALSE;
  }
  HRESULT get_nextSibling(IXMLDOMNode** sibling) override {
    if (sibling == nullptr) return E_POINTER;
    *sibling = nullptr;
    const xmlNode* n = Node();
    const xmlNode* next = n != nullptr && n->type != XML_DOCUMENT_NODE ? FirstShown(n->next) : nullptr;
    return next != nullptr ? MakeNode(Doc(), next, sibling) : S_FALSE;
  }
  HRESULT get_childNodes(IXMLDOMNodeList** children) override {
    if (children == nullptr) return E_POINTER;
    std::vector<const xmlNode*> nodes;
    if (const xmlNode* n = Node())
      for (const xmlNode* c = FirstShown(n->children); c != nullptr; c = FirstShown(c->next)) nodes.push_back(c);
    *children = new (std::nothrow) NodeList(Doc(), std::move(nodes));
    return *children != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT selectSingleNode(BSTR path, IXMLDOMNode** node) override {
    if (node == nullptr) return E_POINTER;
    *node = nullptr;
    if (Doc() == nullptr) return S_FALSE;
    const xmlNode* found = Select(Doc().get(), Node(), FromBstr(path));
    return found != nullptr ? MakeNode(Doc(), found, node) : S_FALSE;
  }

 protected:
  // Null only from a Document without a tree; an Element returns the node it was built with.
  virtual const xmlNode* Node() const = 0;
  virtual DocPtr Doc() const = 0;
};

class Element final : public NodeBase<Element, IXMLDOMElement> {
 public:
  Element(DocPtr doc, const xmlNode* node) : doc_(std::move(doc)), node_(node) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // This class also wraps text, comments and processing instructions, so IXMLDOMElement is
    // granted only when the node really is an element.
    const bool element = node_->type == XML_ELEMENT_NODE;
    if (iid == IID_IUnknown || iid == IID_IXMLDOMNode || (element && iid == IID_IXMLDOMElement)) {
      *object = static_cast<IXMLDOMElement*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT getAttribute(BSTR name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    *value = nullptr;
    if (node_->type != XML_ELEMENT_NODE) return E_FAIL;
    const std::string key = FromBstr(name);
    // libxml2 returns a copy, which has to go back through xmlFree. Null means there is no such
    // attribute and gives S_FALSE, whereas one that is present but empty gives S_OK and an empty
    // string.
    xmlChar* text = xmlGetNoNsProp(const_cast<xmlNode*>(node_), reinterpret_cast<const xmlChar*>(key.c_str()));
    if (text == nullptr) return S_FALSE;
    *value = ToBstr(text);
    xmlFree(text);
    return *value != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  const xmlNode* Node() const override { return node_; }
  DocPtr Doc() const override { return doc_; }

 private:
  DocPtr doc_;
  const xmlNode* node_;
};

HRESULT MakeNode(DocPtr doc, const xmlNode* node, IXMLDOMNode** out) {
  auto* made = new (std::nothrow) Element(std::move(doc), node);
  if (made == nullptr) return E_OUTOFMEMORY;
  *out = made;
  return S_OK;
}

class Document final : public NodeBase<Document, IXMLDOMDocument> {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IXMLDOMNode || iid == IID_IXMLDOMDocument) {
      *object = static_cast<IXMLDOMDocument*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // The three settings are accepted and ignored: load parses the whole file before it returns and
  // does not ask for validation.
  HRESULT put_async(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_validateOnParse(VARIANT_BOOL) override { return S_OK; }
  HRESULT put_resolveExternals(VARIANT_BOOL) override { return S_OK; }
  HRESULT load(BSTR path, VARIANT_BOOL* loaded) override {
    if (loaded != nullptr) *loaded = VARIANT_FALSE;
    // Drops the old tree before any check, so every failure below leaves the document empty. Nodes
    // and lists handed out earlier hold their own DocPtr and stay usable.
    doc_.reset();
    if (SysStringLen(path) == 0) return S_FALSE;
    const auto host = platform::Device::Current().MapPath(std::u16string_view(path, SysStringLen(path)));
    std::error_code ec;
    if (!host || !std::filesystem::is_regular_file(*host, ec)) return S_FALSE;
    const auto size = std::filesystem::file_size(*host, ec);
    // Checked before reading, so that an oversized file is not first pulled into memory.
    if (ec || size > kMaxFileBytes) return S_FALSE;
    std::ifstream in(*host, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Without XML_PARSE_NOENT entity references are not replaced by their content, and
    // XML_PARSE_NONET bars network access. Text that is not well-formed gives null, as no recovery
    // is asked for.
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) return S_FALSE;
    doc_ = DocPtr(doc, xmlFreeDoc);
    if (loaded != nullptr) *loaded = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT get_documentElement(IXMLDOMElement** root) override {
    if (root == nullptr) return E_POINTER;
    *root = nullptr;
    const xmlNode* r = doc_ ? xmlDocGetRootElement(doc_.get()) : nullptr;
    if (r == nullptr) return S_FALSE;
    *root = new (std::nothrow) Element(doc_, r);
    return *root != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 protected:
  const xmlNode* Node() const override { return doc_ ? reinterpret_cast<const xmlNode*>(doc_.get()) : nullptr; }
  DocPtr Doc() const override { return doc_; }

 private:
  DocPtr doc_;
};

}  // namespace

HRESULT CreateDocument(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  auto* doc = new (std::nothrow) Document;
  if (doc == nullptr) return E_OUTOFMEMORY;
  // QueryInterface raises the count from 1 to 2 and Release brings it back to 1, the caller's
  // reference. For an unsupported interface the count stays 1, so Release deletes the document and
  // the caller gets null.
  const HRESULT hr = doc->QueryInterface(iid, object);
  doc->Release();
  return hr;
}

LONG LiveObjects() { return g_live.load(); }

}  // namespace platform::xmldom
