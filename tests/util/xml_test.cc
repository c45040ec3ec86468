/*
 * Runs XML through two layers: the streaming Parser, which calls a Handler for each token, and
 * Decode, which uses binders to put element text into C++ fields. For the parser, Recorder turns
 * the calls into one string, and Tokens feeds a document in pieces of a chosen size, so that one
 * expected string serves for different chunkings. Input goes in through Feed and must be closed
 * with Finish, since errors may surface only there. For the decoder, nested binders choose by
 * element name what happens to the content.
 */
#include "util/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace util::xml {
namespace {

using ::testing::HasSubstr;

// Writes the tokens as one line: <{ns}name >name "text" ! (other).
class Recorder : public Handler {
 public:
  std::string out;
  Status OnStart(const Name& n) override {
    out.append("<{").append(n.space).append("}").append(n.local).append(" ");
    return {};
  }
  Status OnEnd(const Name& n) override {
    out.append(">").append(n.local).append(" ");
    return {};
  }
  Status OnText(std::string_view t) override {
    out.append("\"").append(t).append("\" ");
    return {};
  }
  // The token tables show this mark for comments and processing instructions, but none for the XML
  // declaration or the DOCTYPE.
  Status OnOther() override {
    out += "! ";
    return {};
  }
};

// Returns the recorded line, or the first error from Feed or Finish. A chunk of 0 means the whole
// document at once; the + 1 keeps the step above zero. An empty document is never fed and reaches
// the parser through Finish alone.
Expected<std::string> Tokens(std::string_view doc, bool allow_empty = false, std::size_t chunk = 0) {
  Recorder r;
  Parser p(r, allow_empty);
  if (chunk == 0) chunk = doc.size() + 1;
  for (std::size_t i = 0; i < doc.size(); i += chunk) {
    if (auto st = p.Feed(doc.substr(i, chunk)); !st) return std::unexpected(st.error());
  }
  if (auto st = p.Finish(); !st) return std::unexpected(st.error());
  return r.out;
}

TEST(XmlParser, Tokens) {
  struct Case {
    const char* doc;
    const char* want;
  } cases[] = {
      {"<a>  x \n\t</a>", "<{}a \"  x \n\t\" >a "},
      {"<a>x<![CDATA[<y>&amp;]]>z</a>", "<{}a \"x<y>&amp;z\" >a "},
      {"<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x20AC;</a>", "<{}a \"&<>\"'AB\xE2\x82\xAC\" >a "},
      {"<a>\r\nx\ry</a>", "<{}a \"\nx\ny\" >a "},  // line ends normalised as XML requires
      {"<s:E xmlns:s=\"urn:env\"><b/></s:E>", "<{urn:env}E <{}b >b >E "},
      {"<E xmlns=\"urn:d\"><b/></E>", "<{urn:d}E <{urn:d}b >b >E "},
      {"<a x=\"1\">t<!-- c -->u<?pi data?></a>", "<{}a \"t\" ! \"u\" ! >a "},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", "<{}a >a "},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<{}a >a "},
      {"<?xml version=\"1.0\"?><a/>", "<{}a >a "},
      {"\xEF\xBB\xBF<a/>", "<{}a >a "},
      {"<!DOCTYPE a [<!ENTITY e \"ee\">]><a>&e;</a>", "<{}a \"ee\" >a "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tokens(c.doc).value_or("error"), c.want) << c.doc;
    // Single bytes cut through tags, references, CDATA ends and multi-byte characters, and text
    // must still come out as one joined token.
    EXPECT_EQ(Tokens(c.doc, false, 1).value_or("error"), c.want) << "byte by byte: " << c.doc;
  }
}

// Declared encodings other than UTF-8 are refused by name, even US-ASCII, whose bytes would be
// valid UTF-8. The UTF-16 row needs its explicit length of 10 because it contains NUL bytes.
TEST(XmlParser, Refused) {
  struct Case {
    std::string doc;
    const char* want;
  } cases[] = {
      {"", "no element found"},
      {"  \n", "no element found"},
      {"<a><b></a>", "mismatched tag"},
      {"<a>", "no element found"},
      {"<a/><b/>", "junk after document element"},
      {"<html><br></html>", "mismatched tag"},
      {"<a>&nbsp;</a>", "undefined entity"},
      {"<u:a/>", "unbound prefix"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE4</a>", "unsupported encoding \"ISO-8859-1\""},
      {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>", "unsupported encoding \"US-ASCII\""},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a/>", "unsupported encoding \"UTF-16\""},
      {std::string("\xFF\xFE<\0a\0/\0>\0", 10), "XML syntax error"},
      {"<a>\xC3\x28</a>", "not well-formed"},
  };
  for (const auto& c : cases) {
    auto r = Tokens(c.doc);
    ASSERT_FALSE(r) << c.doc;
    EXPECT_THAT(r.error().message, HasSubstr(c.want)) << c.doc;
    EXPECT_THAT(r.error().message, ::testing::StartsWith("XML syntax error on line ")) << c.doc;
  }
}

// The permission covers input without any element, blanks included; once a tag has been opened,
// the usual errors apply.
TEST(XmlParser, EmptyInputAllowedWhenAsked) {
  EXPECT_EQ(Tokens("", true).value_or("error"), "");
  EXPECT_EQ(Tokens(" \n", true).value_or("error"), "");
  EXPECT_FALSE(Tokens("<a>", true));
  EXPECT_FALSE(Tokens("<a><b></a>", true));
}

// Either outcome passes: the document is refused, or the reference yields no token at all.
TEST(XmlParser, ExternalEntitiesNeverLoaded) {
  auto r = Tokens("<!DOCTYPE a [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><a>&x;</a>");
  if (r) {
    EXPECT_EQ(*r, "<{}a >a ");
  }
}

// Each level names the one below ten times, so e9 would expand to 10^9 copies of e0 from a
// document of very modest size. The parse has to fail before that.
TEST(XmlParser, EntityAmplificationBounded) {
  std::string doc = "<!DOCTYPE a [<!ENTITY e0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 10; ++i) {
    std::string prev = "&e" + std::to_string(i - 1) + ";";
    std::string body;
    for (int k = 0; k < 10; ++k) body += prev;
    // Appended: GCC 12 warns falsely (-Wrestrict) about "..." + std::to_string() on 32-bit targets.
    doc.append("<!ENTITY e").append(std::to_string(i)).append(" \"").append(body).append("\">");
  }
  doc += "]><a>&e9;</a>";
  auto r = Tokens(doc);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message, HasSubstr("amplification"));
}

TEST(XmlParser, HandlerErrorStopsTheParse) {
  struct Failing : Recorder {
    Status OnStart(const Name& n) override {
      if (n.local == "b") return Fail("stop at b");
      return Recorder::OnStart(n);
    }
  } h;
  Parser p(h);
  // A short input reaches expat only at its end.
  EXPECT_TRUE(p.Feed("<a><b/><c/></a>"));
  // The handler's own message comes back unchanged, without the syntax error prefix.
  EXPECT_EQ(p.Finish().error().message, "stop at b");
  // Neither c nor the end tags were reported after the failure.
  EXPECT_EQ(h.out, "<{}a ");
  // The error is kept, so later input is answered with it.
  EXPECT_EQ(p.Feed("<d/>").error().message, "stop at b");
}

// Tokens longer than the transfer's chunks: whatever the chunking, the
// same tokens, and an error past the first pieces is still found (and then
// returned by every later call).
TEST(XmlParser, LongTokensAcrossChunks) {
  const std::string name(300'000, 'n');
  const std::string text(200'000, 't');
  const std::string doc = "<a><" + name + " x=\"" + std::string(100'000, 'v') + "\">" + text + "</" + name +
                          "><b>&amp;" + text + "</b></a>";
  const std::string want = "<{}a <{}" + name + " \"" + text + "\" >" + name + " <{}b \"&" + text + "\" >b >a ";
  for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{0}}) {
    EXPECT_EQ(Tokens(doc, false, chunk).value_or("error"), want) << "chunks of " << chunk;
  }

  // The stray < lands inside the first long text, which spans offsets 400010 to 600010. The t's
  // after it then read as a tag name, and the error shows only at the < of the closing tag, some
  // 100000 bytes later but far from the end.
  const std::string broken = doc.substr(0, 500'000) + "<" + doc.substr(500'000);
  Recorder r;
  Parser p(r);
  Status st;
  std::size_t fed = 0;
  // A default Status is a success, so the loop starts. fed already includes the failing piece when
  // it ends.
  for (; fed < broken.size() && st; fed += 16384) st = p.Feed(std::string_view(broken).substr(fed, 16384));
  ASSERT_FALSE(st);
  EXPECT_LT(fed, broken.size()) << "found before the end of input";
  EXPECT_THAT(st.error().message, HasSubstr("not well-formed"));
  EXPECT_EQ(p.Finish().error().message, st.error().message);
}

struct Item {
  std::string name, kind;
};
struct Doc {
  std::string title;
  std::vector<Item> items;
};

// Accepts any root element and hands its children to nested binders: Text collects into a string,
// Record descends, Skip drops the element with all it contains. The lambdas refer to the caller's
// Doc, which must outlive the decoding.
Binder DocBinder(Doc& d) {
  return [&d](const Name&) -> Expected<Bind> {
    return Record([&d](const Name& n) -> Expected<Bind> {
      if (n.local == "title") return Text(&d.title);
      if (n.local == "items") {
        return Record([&d](const Name& n) -> Expected<Bind> {
          if (n.local != "item") return Skip();
          d.items.emplace_back();
          // The next emplace_back may move the items and leave this reference dangling. That is
          // harmless here because items are siblings: one is finished before the next is appended,
          // and an item nested in another is skipped.
          Item& it = d.items.back();
          return Record([&it](const Name& n) -> Expected<Bind> {
            if (n.local == "name") return Text(&it.name);
            if (n.local == "kind") return Text(&it.kind);
            return Skip();
          });
        });
      }
      return Skip();
    });
  };
}

// Namespaces and prefixes are ignored, so p:title counts as a title, and the later title replaces
// the earlier. Text inside a skipped child is left out, giving "ac", and a name below x does not
// overwrite n1. A second items element adds to the same list.
TEST(XmlDecoder, FieldsByLocalName) {
  Doc d;
  ASSERT_TRUE(Decode(
      "<anyroot xmlns=\"urn:a\" xmlns:p=\"urn:b\">"
      "<p:title> first </p:title><title>a<b>skipped</b>c</title>"
      "<unknown><title>not mine</title></unknown>"
      "<items><item><name>n1</name><kind>k1</kind><x><name>deep</name></x></item>"
      "<other/><item><name>n2</name></item></items>"
      "<items><item><name>n3</name></item></items>"
      "</anyroot>",
      DocBinder(d)));
  EXPECT_EQ(d.title, "ac");
  ASSERT_EQ(d.items.size(), 3u);
  EXPECT_EQ(d.items[0].name, "n1");
  EXPECT_EQ(d.items[0].kind, "k1");
  EXPECT_EQ(d.items[1].name, "n2");
  EXPECT_EQ(d.items[1].kind, "");
  EXPECT_EQ(d.items[2].name, "n3");
}

// The binder is asked about the root element too, so a caller can refuse a document by its
// outermost name.
TEST(XmlDecoder, BinderErrorIsReturned) {
  auto st = Decode("<html/>", [](const Name& n) -> Expected<Bind> {
    return Fail("expected <Envelope>, have <" + std::string(n.local) + ">");
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "expected <Envelope>, have <html>");
}

}  // namespace
}  // namespace util::xml
