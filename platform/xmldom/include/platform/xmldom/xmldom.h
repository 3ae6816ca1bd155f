// The XML DOM document class of the platform's parser, as an in-process COM server
// (\Windows\xmldom.dll over libxml2): load a file, its root element, child nodes, names and
// attributes. Only the members the phone's skin readers call are here; every interface derives
// from IUnknown (no IDispatch), and attributes travel as BSTR rather than VARIANT.
//
// Files are read whole (at most 16 MB) without network access, external entities or DTD loading.
// A node keeps its document alive. Threading: an object is used by one thread at a time.
#pragma once

#include "platform/com/com.h"
#include "platform/com/oleauto.h"

// {F6D90F11-9C73-11D3-B32E-00C04F990BB4}
inline constexpr CLSID CLSID_DOMDocument = {0xF6D90F11, 0x9C73, 0x11D3, {0xB3, 0x2E, 0x00, 0xC0, 0x4F, 0x99, 0x0B, 0xB4}};
// {2933BF80..86-7B36-11D2-B20E-00C04F983E60}
inline constexpr IID IID_IXMLDOMNode = {0x2933BF80, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMDocument = {0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMNodeList = {0x2933BF82, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
inline constexpr IID IID_IXMLDOMElement = {0x2933BF86, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

enum DOMNodeType : LONG {
  NODE_INVALID = 0,
  NODE_ELEMENT = 1,
  NODE_ATTRIBUTE = 2,
  NODE_TEXT = 3,
  NODE_CDATA_SECTION = 4,
  NODE_PROCESSING_INSTRUCTION = 7,
  NODE_COMMENT = 8,
  NODE_DOCUMENT = 9,
};

class IXMLDOMNodeList;

class IXMLDOMNode : public IUnknown {
 public:
  virtual HRESULT get_nodeName(BSTR* name) = 0;
  virtual HRESULT get_nodeType(DOMNodeType* type) = 0;
  // S_FALSE and null when there is none.
  virtual HRESULT get_firstChild(IXMLDOMNode** child) = 0;
  virtual HRESULT get_nextSibling(IXMLDOMNode** sibling) = 0;
  virtual HRESULT get_childNodes(IXMLDOMNodeList** children) = 0;
  // `path`: child element names separated by '/' (a leading '/' starts at the document). S_FALSE
  // and null when nothing matches.
  virtual HRESULT selectSingleNode(BSTR path, IXMLDOMNode** node) = 0;

 protected:
  ~IXMLDOMNode() = default;
};

class IXMLDOMNodeList : public IUnknown {
 public:
  virtual HRESULT get_length(LONG* length) = 0;
  // S_FALSE and null past the end.
  virtual HRESULT get_item(LONG index, IXMLDOMNode** node) = 0;
  virtual HRESULT nextNode(IXMLDOMNode** node) = 0;
  virtual HRESULT reset() = 0;

 protected:
  ~IXMLDOMNodeList() = default;
};

class IXMLDOMElement : public IXMLDOMNode {
 public:
  // The attribute's text; S_FALSE and a null string when the element has no such attribute.
  virtual HRESULT getAttribute(BSTR name, BSTR* value) = 0;

 protected:
  ~IXMLDOMElement() = default;
};

class IXMLDOMDocument : public IXMLDOMNode {
 public:
  virtual HRESULT put_async(VARIANT_BOOL async) = 0;
  virtual HRESULT put_validateOnParse(VARIANT_BOOL validate) = 0;
  virtual HRESULT put_resolveExternals(VARIANT_BOOL resolve) = 0;
  // `path` is a CE path. S_OK with VARIANT_TRUE when the document was read, S_FALSE with
  // VARIANT_FALSE when the file is missing, too large or not well-formed (the previous content is
  // dropped either way).
  virtual HRESULT load(BSTR path, VARIANT_BOOL* loaded) = 0;
  // S_FALSE and null while nothing is loaded.
  virtual HRESULT get_documentElement(IXMLDOMElement** root) = 0;

 protected:
  ~IXMLDOMDocument() = default;
};

namespace platform::xmldom {

// A new, empty document (what CoCreateInstance of CLSID_DOMDocument gives).
HRESULT CreateDocument(REFIID iid, void** object);
// Objects of this library alive in the process (for DllCanUnloadNow and leak checks).
LONG LiveObjects();

}  // namespace platform::xmldom
