// The document class through CoCreateInstance: the module found by its registration, a file
// loaded by CE path, the root, child elements in order, names, attributes and paths; files that
// are missing, not well-formed or too large load nothing.
#include "platform/xmldom/xmldom.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// Releases a COM pointer at the end of its scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p != nullptr) p->Release();
  }
  // Does not release what p already holds, so a Ref is meant to receive one pointer in its life.
  T** out() { return &p; }
  void** vout() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
};

struct Bstr {
  BSTR s = nullptr;
  // Empty text gives a null BSTR rather than an allocated empty one, so the u"" case below passes
  // load a null path.
  explicit Bstr(std::u16string_view text = {}) : s(text.empty() ? nullptr : SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(s); }
  BSTR* out() { return &s; }
  std::string Utf8() const { return s == nullptr ? std::string() : platform::ToUtf8(std::u16string_view(s, SysStringLen(s))); }
};

// Each test starts COM, imports the registration that lets CoCreateInstance find the module, and
// then makes the device's file root, where Write puts the files that load reaches by paths such as
// "\skin.xml".
class XmlDomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_EQ(RegImportFile(platform::testing::WindowsFolder() / "xmldom.reg"), ERROR_SUCCESS);
    root_ = device_.device().FileRoot();
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { CoUninitialize(); }
  static LONG RegImportFile(const std::filesystem::path& p) { return platform::reg::ImportFile(p); }

  // The temporary stream closes at the end of the statement, so the content is on disk before a
  // load follows. Binary mode keeps the line breaks as given.
  void Write(const char* name, const std::string& text) { std::ofstream(root_ / name, std::ios::binary) << text; }

  Ref<IXMLDOMDocument> NewDocument() {
    Ref<IXMLDOMDocument> doc;
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void; the
    // caller has to check p itself.
    EXPECT_EQ(CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, doc.vout()), S_OK);
    return doc;
  }
  static std::string NameOf(IXMLDOMNode* node) {
    Bstr name;
    EXPECT_EQ(node->get_nodeName(name.out()), S_OK);
    return name.Utf8();
  }

  platform::testing::TestDevice device_;
  std::filesystem::path root_;
};

TEST_F(XmlDomTest, LoadsRootChildrenAndAttributes) {
  Write("skin.xml",
        "<?xml version=\"1.0\"?>\n<Tunetile>\n  <!-- controls -->\n  <image>\n"
        "    <PLAY img=\"play.bmp\" x=\"10\" y=\"-3\"/>\n    <PAUSE img=\"p&#xE9;.bmp\"/>\n  </image>\n"
        "  <text><TITLE1 x=\"1\"><L0409 fname=\"Tahoma\"/></TITLE1></text>\n</Tunetile>\n");
  Ref<IXMLDOMDocument> doc = NewDocument();
  ASSERT_NE(doc.p, nullptr);
  EXPECT_EQ(doc->put_async(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc->put_validateOnParse(VARIANT_FALSE), S_OK);
  EXPECT_EQ(doc->put_resolveExternals(VARIANT_FALSE), S_OK);
  Bstr path(u"\\skin.xml");
  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(doc->load(path.s, &ok), S_OK);
  EXPECT_EQ(ok, VARIANT_TRUE);

  Ref<IXMLDOMElement> root;
  ASSERT_EQ(doc->get_documentElement(root.out()), S_OK);
  EXPECT_EQ(NameOf(root.p), "Tunetile");

  // Children in document order, comments and text included; elements by their type.
  Ref<IXMLDOMNodeList> children;
  ASSERT_EQ(root->get_childNodes(children.out()), S_OK);
  LONG length = 0;
  children->get_length(&length);
  std::vector<std::string> elements;
  // The root has seven children: four stretches of white space, the comment, and the elements
  // image and text at indexes 3 and 5. Only those two pass the type filter.
  for (LONG i = 0; i < length; ++i) {
    Ref<IXMLDOMNode> child;
    ASSERT_EQ(children->get_item(i, child.out()), S_OK);
    DOMNodeType type = NODE_INVALID;
    child->get_nodeType(&type);
    if (type == NODE_ELEMENT) elements.push_back(NameOf(child.p));
  }
  EXPECT_EQ(elements, (std::vector<std::string>{"image", "text"}));
  Ref<IXMLDOMNode> past;
  EXPECT_EQ(children->get_item(length, past.out()), S_FALSE);

  // Paths from the document and from a node; attributes, present and missing.
  Ref<IXMLDOMNode> play;
  Bstr p1(u"/Tunetile/image/PLAY");
  ASSERT_EQ(doc->selectSingleNode(p1.s, play.out()), S_OK);
  Ref<IXMLDOMElement> el;
  // selectSingleNode hands out the plain node interface, and attributes need the element one. This
  // takes a second reference to the same object, which el releases separately.
  ASSERT_EQ(play->QueryInterface(IID_IXMLDOMElement, el.vout()), S_OK);
  Bstr x(u"x"), y(u"y"), none(u"w"), vx, vy, vnone;
  EXPECT_EQ(el->getAttribute(x.s, vx.out()), S_OK);
  EXPECT_EQ(vx.Utf8(), "10");
  EXPECT_EQ(el->getAttribute(y.s, vy.out()), S_OK);
  EXPECT_EQ(vy.Utf8(), "-3");
  EXPECT_EQ(el->getAttribute(none.s, vnone.out()), S_FALSE);
  EXPECT_EQ(vnone.s, nullptr);

  Ref<IXMLDOMNode> pause;
  ASSERT_EQ(play->get_nextSibling(pause.out()), S_OK);
  DOMNodeType t = NODE_INVALID;
  pause->get_nodeType(&t);
  EXPECT_EQ(t, NODE_TEXT);  // the line break between them
  Ref<IXMLDOMNode> lang;
  // Without a leading slash the search starts among the children of root, so the path does not
  // name Tunetile.
  Bstr p2(u"text/TITLE1/L0409");
  ASSERT_EQ(root->selectSingleNode(p2.s, lang.out()), S_OK);
  EXPECT_EQ(NameOf(lang.p), "L0409");
  Ref<IXMLDOMNode> missing;
  Bstr p3(u"text/TITLE9");
  EXPECT_EQ(root->selectSingleNode(p3.s, missing.out()), S_FALSE);
  EXPECT_EQ(missing.p, nullptr);

  // A node outlives the document object that made it.
  Ref<IXMLDOMElement> root2;
  doc->get_documentElement(root2.out());
  // Gives up the test's reference by hand; p is then cleared so that the destructor of Ref does
  // not release it a second time. The name can still be read because root2 shares the tree.
  doc.p->Release();
  doc.p = nullptr;
  EXPECT_EQ(NameOf(root2.p), "Tunetile");
}

TEST_F(XmlDomTest, BadFilesLoadNothing) {
  // The end tag closes Tunetile while image is still open, which makes the text not well-formed.
  Write("broken.xml", "<Tunetile><image></Tunetile>");
  Write("good.xml", "<Tunetile/>");
  Write("entity.xml", "<!DOCTYPE t [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><t a=\"&e;\">&e;</t>");
  // Seeking to 16,777,217 and writing one byte gives a file of 16,777,218 bytes, two over the
  // limit, without writing the rest.
  std::ofstream(root_ / "huge.xml", std::ios::binary).seekp((16 << 20) + 1) << ' ';
  Ref<IXMLDOMDocument> doc = NewDocument();
  const struct {
    const char16_t* path;
    HRESULT status;
  } cases[] = {{u"\\broken.xml", S_FALSE}, {u"\\none.xml", S_FALSE}, {u"\\huge.xml", S_FALSE}, {u"", S_FALSE}};
  for (const auto& c : cases) {
    // Each failed load drops what a good one read before.
    Bstr good(u"\\good.xml");
    VARIANT_BOOL ok = VARIANT_FALSE;
    // Besides filling the document, this sets ok to VARIANT_TRUE, so the check after the second
    // load shows that load itself cleared it.
    ASSERT_EQ(doc->load(good.s, &ok), S_OK);
    Bstr path(c.path);
    EXPECT_EQ(doc->load(path.s, &ok), c.status);
    EXPECT_EQ(ok, VARIANT_FALSE);
    Ref<IXMLDOMElement> root;
    EXPECT_EQ(doc->get_documentElement(root.out()), S_FALSE);
  }
  // External entities are not fetched.
  Bstr entity(u"\\entity.xml");
  VARIANT_BOOL ok = VARIANT_FALSE;
  // Success is not required: XML forbids a reference to an external entity in an attribute value,
  // so the parser may refuse the file. Only when it loads is the attribute examined.
  if (doc->load(entity.s, &ok) == S_OK) {
    Ref<IXMLDOMElement> root;
    ASSERT_EQ(doc->get_documentElement(root.out()), S_OK);
    Bstr a(u"a"), v;
    root->getAttribute(a.s, v.out());
    // "root:" is how a Unix password file usually begins, so finding it would mean that the
    // entity's file had been read into the attribute.
    EXPECT_EQ(v.Utf8().find("root:"), std::string::npos);
  }
}

}  // namespace
