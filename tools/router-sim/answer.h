// One HTTP answer of the simulator before it is written, and the pieces
// every endpoint builds it from.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace router_sim {

enum class BodyKind { kXml, kJson, kHtml, kText };

struct Answer {
  int status = 200;
  BodyKind kind = BodyKind::kXml;
  std::string content_type = "text/xml; charset=\"utf-8\"";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string reason;  // empty: the standard reason phrase
};

Answer XmlAnswer(std::string body, int status = 200);
Answer JsonAnswer(std::string body);
// An error page as web servers write it: HTML, not well-formed XML.
Answer HtmlError(int status);

// Character data and attribute values.
std::string XmlEscape(std::string_view text);

// A form-encoded parameter ("a=1&b=2"): the first value of name, decoded
// (%XX and "+"); empty when absent.
std::string FormValue(std::string_view form, std::string_view name);
bool HasFormValue(std::string_view form, std::string_view name);

}  // namespace router_sim
