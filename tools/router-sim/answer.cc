/*
 * Builds the answers that endpoints send and reads the form parameters they receive. The three
 * answer builders start from the defaults of Answer, so XML needs no kind or content type set,
 * while JSON and HTML replace both. For parameters, FindValue locates the raw text and FormValue
 * decodes it; HasFormValue stops at the search, which lets a caller tell an absent parameter from
 * an empty one.
 */
#include "router-sim/answer.h"

namespace router_sim {
namespace {

std::string_view Reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Works in one pass, so decoded characters are not decoded again: "a%2Bb+c" becomes "a+b c", where
// %2B is 2 * 16 + 11 = 43, the plus sign. A percent sign without two hex digits after it is kept
// as it stands.
std::string Decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 && HexDigit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The raw value of name in form; false when absent.
bool FindValue(std::string_view form, std::string_view name, std::string_view* value) {
  while (!form.empty()) {
    std::size_t amp = form.find('&');
    std::string_view pair = form.substr(0, amp);
    std::size_t eq = pair.find('=');
    // Names are compared before any decoding. Without "=", substr(0, npos) is the whole pair, so a
    // bare "logout" matches and has an empty value.
    if (pair.substr(0, eq) == name) {
      *value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
      return true;
    }
    if (amp == std::string_view::npos) break;
    // Steps past the "&" as well: with "a=1&b=2" amp is 3 and "b=2" is left.
    form.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

Answer XmlAnswer(std::string body, int status) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer JsonAnswer(std::string body) {
  Answer a;
  a.kind = BodyKind::kJson;
  a.content_type = "application/json;charset=utf-8";
  a.body = std::move(body);
  return a;
}

Answer HtmlError(int status) {
  Answer a;
  a.status = status;
  a.kind = BodyKind::kHtml;
  a.content_type = "text/html";
  std::string title = std::to_string(status) + " " + std::string(Reason(status));
  a.body = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head>\n<body><h1>" + title +
           "</h1><p>The server could not answer the request.<br><hr></body></html>\n";
  return a;
}

std::string XmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string FormValue(std::string_view form, std::string_view name) {
  std::string_view raw;
  return FindValue(form, name, &raw) ? Decode(raw) : std::string();
}

bool HasFormValue(std::string_view form, std::string_view name) {
  std::string_view raw;
  return FindValue(form, name, &raw);
}

}  // namespace router_sim
