// The XML index, navigation, attributes and element writing.
#include <gtest/gtest.h>

#include <string>

#include "messaging/voicemail/content/xml_document.h"

namespace messaging::voicemail {
namespace {

// These tests check an XML document class that indexes elements by text offset and moves a current
// position through them. SetDoc builds the index or leaves it empty. FindElem, IntoElem and
// OutOfElem then move the position, and the tag name, offsets and attributes are read from the
// element it stands on, so a find has to come before any read. Adding an element rewrites the text
// and moves the position to the new element.
TEST(XmlDocumentTest, WhatParsesAndWhatDoesNot) {
  struct Case {
    std::string text;
    bool parses;
    size_t elements;
  } cases[] = {
      {"<a/>", true, 1},
      {"<?xml version=\"1.0\"?><!-- c --><!DOCTYPE smil><a><b/><c x=\"1\">t</c></a> trailing <d/>", true, 3},
      {"<a><![CDATA[<b>]]><b></b></a>", true, 2},
      {"<a><b></a>", false, 0},          // b never closed
      {"<par></PAR>", false, 0},         // names are case-sensitive
      {"<a></a", false, 0},
      {"<a>", false, 0},
      {"<\"a\"/>", false, 0},
      {"text only", false, 0},
      {"", false, 0},
      {"</a>", false, 0},
      {"<a><!-- open", false, 0},
      {"<a>\0<b/></a>", false, 0},       // the text ends at its NUL
  };
  for (const auto& c : cases) {
    XmlDocument xml;
    EXPECT_EQ(xml.SetDoc(std::string_view(c.text)), c.parses) << c.text;
    EXPECT_EQ(xml.ElementCount(), c.elements) << c.text;
  }
}

TEST(XmlDocumentTest, NestingAndNamesAreBounded) {
  // Opens and closes the same number of elements, so depth is the only reason such a text can
  // fail.
  auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<p>";
    for (int i = 0; i < depth; ++i) text += "</p>";
    return text;
  };
  XmlDocument xml;
  EXPECT_TRUE(xml.SetDoc(nested(kXmlMaxDepth)));
  EXPECT_FALSE(xml.SetDoc(nested(kXmlMaxDepth + 1)));
  // A failed SetDoc also discards the document that parsed before it.
  EXPECT_TRUE(xml.Empty());
  EXPECT_FALSE(xml.SetDoc(nested(100000)));  // deep input from outside fails cleanly
  const std::string name(kXmlMaxName, 'n');
  EXPECT_TRUE(xml.SetDoc("<" + name + "/>"));
  // One character over the limit refuses the whole document; the name is not cut short.
  EXPECT_FALSE(xml.SetDoc("<" + name + "n/>"));
}

TEST(XmlDocumentTest, TheIndexHoldsOffsets) {
  XmlDocument xml;
  const std::string text = "<r><e/> <f>x</f></r>";
  ASSERT_TRUE(xml.SetDoc(text));
  ASSERT_TRUE(xml.FindElem("r"));
  // Copied, because the position moves on below. Offsets are inclusive: the closing bracket of the
  // start tag is at 2, and the end tag runs from 16 to 19.
  const ElementPos r = *xml.Found();
  EXPECT_EQ(r.start_tag_begin, 0);
  EXPECT_EQ(r.start_tag_end, 2);
  EXPECT_EQ(r.end_tag_begin, 16);
  EXPECT_EQ(r.end_tag_end, 19);
  // Steps inside r without choosing a child; the next FindElem stops at the first one.
  ASSERT_TRUE(xml.IntoElem());
  ASSERT_TRUE(xml.FindElem());
  const ElementPos e = *xml.Found();
  EXPECT_EQ(e.end_tag_begin, 5);  // the "/" of "/>"
  // An element closed in its own start tag has one shared end, here offset 6.
  EXPECT_EQ(e.end_tag_end, e.start_tag_end);
  EXPECT_EQ(e.reserved, 8);       // the next "<"
  EXPECT_NE(e.next_sibling, 0);
  ASSERT_TRUE(xml.FindElem());
  EXPECT_EQ(xml.GetTagName(), "f");
  // A search that finds nothing leaves the position on the last element.
  EXPECT_FALSE(xml.FindElem());
  EXPECT_EQ(xml.GetTagName(), "f");
  ASSERT_TRUE(xml.OutOfElem());
  EXPECT_EQ(xml.GetTagName(), "r");
  // At the top level there is no parent to return to.
  EXPECT_FALSE(xml.OutOfElem());
}

TEST(XmlDocumentTest, Attributes) {
  XmlDocument xml;
  ASSERT_TRUE(xml.SetDoc("<img src='single' alt=\"a &lt;b&gt; &amp; &apos;c&quot; &x;\" region = \"Image\" "
                         "bare=plain dur=\"2s\" long=\"" + std::string(300, 'v') + "\"/>"));
  ASSERT_TRUE(xml.FindElem());
  // Only values in double quotes are found, with blanks around the equals sign allowed; names are
  // case-sensitive and a 300-character value counts as absent. Known entities are decoded, while
  // an unknown one such as &x; stays as written.
  struct Case {
    const char* name;
    bool found;
    const char* value;
  } cases[] = {{"src", false, ""},  {"alt", true, "a <b> & 'c\" &x;"}, {"region", true, "Image"},
               {"bare", false, ""}, {"dur", true, "2s"},                 {"DUR", false, ""},
               {"long", false, ""}, {"img", false, ""}};
  for (const auto& c : cases) {
    std::string value;
    EXPECT_EQ(xml.GetAttrib(c.name, &value), c.found) << c.name;
    if (c.found) EXPECT_EQ(value, c.value) << c.name;
  }
}

TEST(XmlDocumentTest, AddingElements) {
  XmlDocument xml;
  xml.NewSmil();
  EXPECT_EQ(xml.Doc(), "<smil>\r\n<head/>\r\n<body/>\r\n</smil>\r\n");
  ASSERT_TRUE(xml.FindElem("smil"));
  ASSERT_TRUE(xml.IntoElem());
  ASSERT_TRUE(xml.FindElem("body"));
  // The empty body tag is opened into a pair to take the child, and the position moves to par, so
  // the next child goes inside it.
  ASSERT_TRUE(xml.AddChildElem("par"));
  EXPECT_EQ(xml.GetTagName(), "par");
  ASSERT_TRUE(xml.AddChildElem("text", "a<b & c>"));
  // Adds a sibling after the current text element, not a child of it; that is why OutOfElem leads
  // to par below.
  ASSERT_TRUE(xml.AddElem("img"));
  EXPECT_EQ(xml.Doc(),
            "<smil>\r\n<head/>\r\n<body>\r\n<par>\r\n<text>a&lt;b &amp; c&gt;</text>\r\n<img/>\r\n</par>\r\n</body>\r\n"
            "</smil>\r\n");
  EXPECT_EQ(xml.GetTagName(), "img");
  ASSERT_TRUE(xml.OutOfElem());
  EXPECT_EQ(xml.GetTagName(), "par");
  EXPECT_FALSE(xml.AddElem("bad name"));
  XmlDocument empty;
  // With no document there is no place to insert, so the call fails.
  EXPECT_FALSE(empty.AddElem("x"));
}

}  // namespace
}  // namespace messaging::voicemail
