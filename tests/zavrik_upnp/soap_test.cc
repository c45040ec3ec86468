/*
 * Checks the SOAP layer without a network: building the request for a call, converting an output's
 * text by its data type, reading a response into a Result, and turning a fault body into a
 * message. Most tests are tables whose rows hold the input and the expected value or error text.
 * Where an action is needed, TestModel supplies one that is wired by hand, and the tests change
 * its fields or its arguments to reach the case they want.
 */
#include "zavrik_upnp/soap.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "net/http_client.h"
#include "zavrik_upnp/test_model.h"

namespace zavrik_upnp {
namespace {

using testing::TestModel;
using ::testing::HasSubstr;

// The head ends just after the start tag of TestModel's action and the tail begins with its end
// tag, so an expected body is the head, the argument element and the tail. Without an argument the
// two meet directly.
constexpr char kHead[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:Act "
    "xmlns:u=\"urn:test:service:T:1\">";
constexpr char kTail[] = "</u:Act></s:Body></s:Envelope>";

TEST(CreateCallHTTPRequest, WithoutArgument) {
  TestModel m({}, {});
  auto req = createCallHTTPRequest(m.base_url, *m.action, std::nullopt);
  ASSERT_TRUE(req) << req.error().message;
  EXPECT_EQ(req->method, "POST");
  EXPECT_EQ(req->url, "http://127.0.0.1:1/upnp/control/t");
  EXPECT_EQ(req->body, std::string(kHead) + kTail);
  // The headers are read by index below, so their number is asserted first; the test thereby fixes
  // their order too.
  ASSERT_EQ(req->headers.size(), 2u);
  EXPECT_EQ(req->headers[0].name, "Content-Type");
  EXPECT_EQ(req->headers[0].value, "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(req->headers[1].name, "SOAPAction");
  EXPECT_EQ(req->headers[1].value, "urn:test:service:T:1#Act");
}

// Line feed, carriage return and tab are written as character references, since an XML reader may
// otherwise normalize them. The byte FF is not UTF-8 and U+0001 is not allowed in XML 1.0; both
// become U+FFFD, the bytes EF BF BD. Valid non-ASCII text passes unchanged, and an empty Value is
// rendered as <nil> and then escaped like any other text.
TEST(CreateCallHTTPRequest, ArgumentRenderedAndEscaped) {
  struct Case {
    util::Value value;
    std::string want;
  } cases[] = {
      {std::string("a&b"), "a&amp;b"},
      {std::string("l1\nl2\r\tx"), "l1&#xA;l2&#xD;&#x9;x"},
      {std::string("<\"'>"), "&lt;&#34;&#39;&gt;"},
      {std::string("gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"), "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC"},
      {std::string("bad\xFFz"), "bad\xEF\xBF\xBDz"},
      {std::string("\x01"), "\xEF\xBF\xBD"},
      {std::uint64_t{5}, "5"},
      {std::int64_t{-7}, "-7"},
      {true, "true"},
      {util::Value{}, "&lt;nil&gt;"},
  };
  TestModel m({}, {});
  for (const auto& c : cases) {
    // The ampersand in the name shows that only the value is escaped; the argument name is written
    // as it stands.
    auto req = createCallHTTPRequest(m.base_url, *m.action, ActionArgument{"NewX&Name", c.value});
    ASSERT_TRUE(req);
    EXPECT_EQ(req->body, std::string(kHead) + "<NewX&Name>" + c.want + "</NewX&Name>" + kTail) << c.want;
  }
}

// Service types and action names come from the router's descriptions: a
// service type goes into the body escaped and into the header as it is, an
// action name must be an XML name, and nothing may break the header.
TEST(CreateCallHTTPRequest, NamesFromTheDescriptions) {
  // A tab in the service type is accepted, as a character reference in the body and as it is in
  // the header, while CR, LF and NUL are refused because they could end or cut a header line. The
  // row with NUL passes its length, 6, since the literal would otherwise stop at the NUL.
  struct Case {
    std::string service_type, action;
    std::string want_xmlns;  // the namespace as written; empty: an error
    std::string want_error = "";
  } cases[] = {
      {"urn:dslforum-org:service:WANCommonInterfaceConfig:1", "X_ZVK_GetOnlineMonitor",
       "urn:dslforum-org:service:WANCommonInterfaceConfig:1"},
      {"urn:t", "Get.Info_2", "urn:t"},
      {"urn:t", "_Gr\xC3\xBC\xC3\x9F\xE2\x80\xBF", "urn:t"},  // non-ASCII letters and a connector
      {"urn:a\"b<c>&d'e", "Get", "urn:a&#34;b&lt;c&gt;&amp;d&#39;e"},
      {"urn:\xC3\xBC\tx", "Get", "urn:\xC3\xBC&#x9;x"},
      {"urn:t", "Get\"Info", "", "action \"Get\\\"Info\" is not a valid XML name"},
      {"urn:t", "Get<x/>Info", "", "action \"Get<x/>Info\" is not a valid XML name"},
      {"urn:t", "Get Info", "", "action \"Get Info\" is not a valid XML name"},
      {"urn:t", "Get\r\nX: 1", "", "action \"Get\\\\r\\\\nX: 1\" is not a valid XML name"},
      {"urn:t", "a:b", "", "action \"a:b\" is not a valid XML name"},
      {"urn:t", "1Get", "", "action \"1Get\" is not a valid XML name"},
      {"urn:t", "-Get", "", "action \"-Get\" is not a valid XML name"},
      {"urn:t", "Get\xFF", "", "action \"Get\\\\xff\" is not a valid XML name"},
      {"urn:t", "", "", "action \"\" is not a valid XML name"},
      {"urn:t\r\nX-Injected: 1", "Get", "", "Get: service type \"urn:t\\\\r\\\\nX-Injected: 1\" holds a control character"},
      {std::string("urn:t\0", 6), "Get", "", "Get: service type \"urn:t\\\\x00\" holds a control character"},
  };
  for (const Case& c : cases) {
    // Each row overwrites names in the model, so each gets a fresh one. Only the fields change:
    // the maps in the model keep the keys "Act" and "urn:test:service:T:1", so the expected names
    // can only come from the fields.
    TestModel m({}, {});
    m.root.Device.Services[0].ServiceType = c.service_type;
    m.action->Name = c.action;
    auto req = createCallHTTPRequest(m.base_url, *m.action, ActionArgument{"NewIndex", std::uint64_t{1}});
    if (c.want_xmlns.empty()) {
      ASSERT_FALSE(req) << c.action;
      EXPECT_EQ(req.error().message, c.want_error);
      continue;
    }
    ASSERT_TRUE(req) << c.action << ": " << req.error().message;
    // The action name has to appear alike in the start tag and the end tag, or the body would not
    // be well-formed.
    EXPECT_THAT(req->body, HasSubstr("<s:Body><u:" + c.action + " xmlns:u=\"" + c.want_xmlns +
                                     "\"><NewIndex>1</NewIndex></u:" + c.action + "></s:Body>"));
    // The header carries the raw service type: a quote that is &#34; in the body is a plain quote
    // here.
    EXPECT_EQ(req->headers[1].value, c.service_type + "#" + c.action);
  }
}

// A base that ends in a slash and a control URL that starts with one give two slashes in a row;
// nothing is normalized, so the caller chooses the form of the base.
TEST(CreateCallHTTPRequest, UrlIsPlainConcatenation) {
  TestModel m({}, {}, "http://127.0.0.1:1/");
  auto req = createCallHTTPRequest(m.base_url, *m.action, std::nullopt);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->url, "http://127.0.0.1:1//upnp/control/t");
}

TEST(CreateCallHTTPRequest, UnparsableUrlFails) {
  // The bracket opens an IPv6 literal that is never closed. The error quotes the joined URL, not
  // only the base.
  TestModel m({}, {}, "http://[::1");
  auto req = createCallHTTPRequest(m.base_url, *m.action, std::nullopt);
  ASSERT_FALSE(req);
  EXPECT_THAT(req.error().message, HasSubstr("\"http://[::1/upnp/control/t\""));
}

// Integers are limited by 64 bits and not by their UPnP type, so ui1 takes 300, while
// 18446744073709551616, one above the largest unsigned value, is out of range. Unsigned types take
// no sign and signed ones at most one; blanks, an empty text and a hex prefix are invalid syntax.
// For a boolean only "1" is true and everything else is false without an error. Text types keep
// their blanks, and type names are case-sensitive, so "String" is unknown.
TEST(ConvertResult, ByDataType) {
  struct Case {
    const char* type;
    const char* text;
    util::Value want;  // monostate: the conversion fails
    const char* error = "";
  } cases[] = {
      {"ui1", "300", std::uint64_t{300}},
      {"ui2", "0", std::uint64_t{0}},
      {"ui4", "18446744073709551615", std::uint64_t{18446744073709551615u}},
      {"ui4", "18446744073709551616", {}, "out of range"},
      {"ui4", "-1", {}, "invalid syntax"},
      {"ui4", "+1", {}, "invalid syntax"},
      {"ui4", " 1", {}, "invalid syntax"},
      {"ui4", "1 ", {}, "invalid syntax"},
      {"ui4", "", {}, "invalid syntax"},
      {"ui4", "0x10", {}, "invalid syntax"},
      {"i4", "+5", std::int64_t{5}},
      {"i4", "-5", std::int64_t{-5}},
      {"i4", "9223372036854775807", std::int64_t{9223372036854775807}},
      {"i4", "-9223372036854775808", std::int64_t{-9223372036854775807 - 1}},
      {"i4", "9223372036854775808", {}, "out of range"},
      {"i4", "+-5", {}, "invalid syntax"},
      {"i4", "--5", {}, "invalid syntax"},
      {"i4", "", {}, "invalid syntax"},
      {"i4", "+", {}, "invalid syntax"},
      {"i4", "5\n", {}, "invalid syntax"},
      {"boolean", "1", true},
      {"boolean", "0", false},
      {"boolean", "true", false},
      {"boolean", "", false},
      {"boolean", " 1", false},
      {"string", " a b\n", std::string(" a b\n")},
      {"uuid", "", std::string("")},
      {"dateTime", "2024-01-01T00:00:00", std::string("2024-01-01T00:00:00")},
      {"String", "x", {}, "unknown datatype: String (x)"},
      {"i8", "5", {}, "unknown datatype: i8 (5)"},
  };
  for (const auto& c : cases) {
    StateVariable v{"V", c.type, ""};
    // The argument points at v, which supplies the data type, so v has to outlive the conversion.
    Argument arg{"NewV", "out", "V", &v};
    auto got = ConvertResult(c.text, arg);
    // An empty Value can mark the failing rows because no row expects one as its result.
    if (std::holds_alternative<std::monostate>(c.want)) {
      ASSERT_FALSE(got) << c.type << " " << c.text;
      EXPECT_THAT(got.error().message, HasSubstr(c.error)) << c.type << " " << c.text;
    } else {
      ASSERT_TRUE(got) << c.type << " " << c.text << ": " << got.error().message;
      EXPECT_EQ(*got, c.want) << c.type << " " << c.text;
    }
  }
}

// Wraps inner in the response element of TestModel's action. The text is inserted unescaped, so
// that rows can pass markup and even broken XML.
std::string Envelope(std::string_view inner) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
         "<u:ActResponse xmlns:u=\"urn:test:service:T:1\">" +
         std::string(inner) + "</u:ActResponse></s:Body></s:Envelope>";
}

// Elements are matched by local name at whatever depth and in whatever namespace, and unknown ones
// leave no entry. Of two equal elements the last wins. Even NewIn, an "in" argument, is taken, so
// the direction plays no part. A child element, comment or processing instruction inside an
// argument is an invalid response, whereas CDATA counts as text. A blank body gives an empty
// result, not an error.
TEST(ParseSoapResponse, Table) {
  // "MissingVar" is left out of the variables on purpose, so NewLost keeps a null StateVariable
  // pointer.
  TestModel m({{"NewIn", "in", "InVar"},
               {"NewText", "out", "TextVar"},
               {"NewCount", "out", "CountVar"},
               {"NewFlag", "out", "FlagVar"},
               {"NewLost", "out", "MissingVar"}},
              {{"InVar", "string"}, {"TextVar", "string"}, {"CountVar", "ui4"}, {"FlagVar", "boolean"}});
  // A null error means that parsing must succeed with want. The row cut to 60 characters ends
  // inside the namespace URI of the Envelope start tag.
  struct Case {
    std::string body;
    Result want;
    const char* error = nullptr;
  } cases[] = {
      {Envelope("<NewText> a &amp; b\n</NewText><NewCount>42</NewCount><NewFlag>1</NewFlag>"),
       {{"TextVar", std::string(" a & b\n")}, {"CountVar", std::uint64_t{42}}, {"FlagVar", true}}},
      {Envelope("<NewText><![CDATA[<x>]]></NewText>"), {{"TextVar", std::string("<x>")}}},
      {Envelope("<NewText/>"), {{"TextVar", std::string("")}}},
      {Envelope("<NewText></NewText>"), {{"TextVar", std::string("")}}},
      {Envelope("<NewCount/>"), {}, "invalid syntax"},
      {Envelope("<NewText><b>x</b></NewText>"), {}, "invalid SOAP response"},
      {Envelope("<NewText><!-- c --></NewText>"), {}, "invalid SOAP response"},
      {Envelope("<NewText><?pi x?></NewText>"), {}, "invalid SOAP response"},
      {Envelope("<NewCount>-1</NewCount>"), {}, "invalid syntax"},
      {Envelope("<NewText>one</NewText><NewText>two</NewText>"), {{"TextVar", std::string("two")}}},
      {Envelope("<NewIn>echo</NewIn>"), {{"InVar", std::string("echo")}}},
      {"<x:NewCount xmlns:x=\"urn:other\">7</x:NewCount>", {{"CountVar", std::uint64_t{7}}}},
      {Envelope("<deep><NewCount>8</NewCount></deep>"), {{"CountVar", std::uint64_t{8}}}},
      // The state variable of NewLost is missing from the SCPD: passed over.
      {Envelope("<NewLost>zz</NewLost><NewCount>9</NewCount>"), {{"CountVar", std::uint64_t{9}}}},
      {Envelope("<Other>1</Other>"), {}},
      {"", {}},
      {"  \n", {}},
      {Envelope("<NewText>x</NewText"), {}, "XML syntax error"},
      {"<html><body>oops</html>", {}, "mismatched tag"},
      {Envelope("<NewText>x</NewText>").substr(0, 60), {}, "XML syntax error"},
  };
  for (const auto& c : cases) {
    auto got = parseSoapResponse(*m.action, c.body);
    if (c.error != nullptr) {
      ASSERT_FALSE(got) << c.body;
      EXPECT_THAT(got.error().message, HasSubstr(c.error)) << c.body;
    } else {
      ASSERT_TRUE(got) << c.body << ": " << got.error().message;
      // The whole Result is compared, so an entry too many fails as well as a missing one.
      EXPECT_EQ(*got, c.want) << c.body;
    }
  }
}

// The table looks only for a part of the message; this test makes sure that nothing is added
// around it. An empty child element is enough to cause it.
TEST(ParseSoapResponse, InvalidResponseTextIsExact) {
  TestModel m({{"NewText", "out", "TextVar"}}, {{"TextVar", "string"}});
  auto got = parseSoapResponse(*m.action, Envelope("<NewText><b/></NewText>"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "invalid SOAP response");
}

TEST(ParseSoapResponse, StreamedInPieces) {
  TestModel m({{"NewCount", "out", "CountVar"}}, {{"CountVar", "ui4"}});
  std::string body = Envelope("<NewCount>12345</NewCount>");
  SoapResponseParser p(*m.action);
  // One byte at a time puts a break inside every tag and between the digits, which must still
  // convert as the single number 12345. The view points at the loop variable, so the parser has to
  // take in the byte before Feed returns.
  for (char c : body) ASSERT_TRUE(p.Feed(std::string_view(&c, 1)));
  auto got = p.Finish();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (Result{{"CountVar", std::uint64_t{12345}}}));
}

// Puts the given children into a Fault of the envelope namespace, unescaped like those of
// Envelope.
std::string Fault(std::string_view fault) {
  return "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>" +
         std::string(fault) + "</s:Fault></s:Body></s:Envelope>";
}

TEST(SoapFaultMessage, Table) {
  // With the faultstring "UPnPError" the message takes the code and description from the detail: "
  // 714 " is trimmed to 714, and a missing detail gives 0 and empty parentheses. With another
  // faultstring the detail is ignored. The prefix does not matter but the namespace does, and an
  // envelope without a fault leaves the text after the colon empty.
  struct Case {
    std::string body;
    const char* want;
  } cases[] = {
      {Fault("<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
             "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode> 714 </errorCode>"
             "<errorDescription>NoSuchEntryInArray</errorDescription></UPnPError></detail>"),
       "SAOPFault: UPnPError 714 (NoSuchEntryInArray)"},
      {Fault("<faultstring>UPnPError</faultstring>"), "SAOPFault: UPnPError 0 ()"},
      {Fault("<faultstring>Something else</faultstring><detail><UPnPError><errorCode>1</errorCode>"
             "</UPnPError></detail>"),
       "SAOPFault: Something else"},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><e:Fault>"
       "<faultstring>Other prefix</faultstring></e:Fault></e:Body></e:Envelope>",
       "SAOPFault: Other prefix"},
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>", "SAOPFault: "},
      // Body and Fault outside the envelope namespace are not the fault.
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><Body><s:Fault>"
       "<faultstring>x</faultstring></s:Fault></Body></s:Envelope>",
       "SAOPFault: "},
      {"<Envelope><Body><Fault><faultstring>x</faultstring></Fault></Body></Envelope>",
       "error decoding SOAPFault: expected element <Envelope> in namespace "
       "http://schemas.xmlsoap.org/soap/envelope/ but have <Envelope>"},
      {Fault("<faultstring>UPnPError</faultstring><detail><UPnPError><errorCode>x1</errorCode>"
             "</UPnPError></detail>"),
       "error decoding SOAPFault: errorCode: parsing \"x1\": invalid syntax"},
      {"", "error decoding SOAPFault: XML syntax error on line 1: no element found"},
  };
  // Decoding errors come back in the same string as the fault text, so both kinds of row are
  // compared alike.
  for (const auto& c : cases) EXPECT_EQ(SoapFaultMessage(c.body), c.want) << c.body;
  // The page is also badly nested, but its root element is rejected before the parser gets to the
  // mismatched tag.
  EXPECT_THAT(SoapFaultMessage("<html><body><p>Internal error</body></html>"),
              ::testing::StartsWith("error decoding SOAPFault: expected element <Envelope>"));
}

}  // namespace
}  // namespace zavrik_upnp
