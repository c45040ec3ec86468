// The XML escaper: its output is always well-formed character data and
// attribute value, and reads back as the input wherever the input was
// valid XML text; a text taken for a name gives a well-formed element.
#include <algorithm>

#include "fuzz_util.h"
#include "util/utf8.h"
#include "util/xml.h"
#include "util/xml_escape.h"

namespace {

class Collect : public util::xml::Handler {
 public:
  util::Status OnStart(const util::xml::Name& name) override {
    ++elements;
    space = name.space;
    local = name.local;
    return {};
  }
  util::Status OnEnd(const util::xml::Name&) override { return {}; }
  util::Status OnText(std::string_view t) override {
    text.append(t);
    return {};
  }
  util::Status OnOther() override {
    ++others;
    return {};
  }
  std::string text, space, local;
  int elements = 0;
  int others = 0;
};

bool IsXmlText(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = 0;
    const std::size_t len = util::DecodeUtf8(s.substr(pos), c);
    if (len == 0) return false;
    const bool ok = c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
                    (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!ok) return false;
    pos += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::Text(data, size);
  const std::string escaped = util::xml::EscapeText(input);
  // Markup characters and the blanks a parser would normalise never stay raw.
  FUZZ_CHECK(escaped.find_first_of("<>\"'\t\r\n") == std::string::npos, fuzz::Shown(escaped));

  Collect got;
  util::xml::Parser parser(got);
  auto st = parser.Feed("<a>" + escaped + "</a>");
  if (st) st = parser.Finish();
  FUZZ_CHECK(st.has_value(), st.error().message + " for " + fuzz::Shown(escaped));
  FUZZ_CHECK(got.elements == 1 && got.others == 0, fuzz::Shown(escaped));
  FUZZ_CHECK(util::IsValidUtf8(got.text), fuzz::Shown(got.text));
  if (IsXmlText(input)) FUZZ_CHECK(got.text == input, fuzz::Shown(input) + " read back as " + fuzz::Shown(got.text));

  // As a namespace (an attribute value) and as the local name of an element,
  // the way a SOAP request writes a service type and an action name.
  if (input.empty()) return 0;
  const bool name = util::xml::IsNcName(input);
  FUZZ_CHECK(!name || input.find_first_of("<>&\"'=/: \t\r\n") == std::string_view::npos, fuzz::Shown(input));
  // Expat knows the names of XML's fourth edition, which lack some of the
  // fifth's letters: the element is written with ASCII names only.
  const bool ascii = std::all_of(input.begin(), input.end(), [](char c) { return (c & 0x80) == 0; });
  const std::string_view local = name && ascii ? input : std::string_view("x");
  Collect element;
  util::xml::Parser second(element);
  const std::string doc = "<u:" + std::string(local) + " xmlns:u=\"" + escaped + "\"/>";
  st = second.Feed(doc);
  if (st) st = second.Finish();
  FUZZ_CHECK(st.has_value(), st.error().message + " for " + fuzz::Shown(doc));
  FUZZ_CHECK(element.elements == 1 && element.local == local, fuzz::Shown(doc));
  if (IsXmlText(input)) FUZZ_CHECK(element.space == input, fuzz::Shown(input) + " read back as " + fuzz::Shown(element.space));
  return 0;
}
