/*
 * Turns a finished answer into a faulty one. ApplyBodyFault rewrites the answer in place and picks
 * the damage by body kind: XML is changed around its declaration and root tag, which Declaration
 * and RootTagEnd find by plain text search, and other bodies are handled as JSON. EndlessHead and
 * EndlessFiller leave the answer alone and supply the text for one that does not end.
 */
#include "router-sim/faults.h"

#include "router-sim/soap.h"

namespace router_sim {
namespace {

// Where the root element's start tag ends (one past its ">"), after the XML
// declaration and any comments; 0 when there is none.
std::size_t RootTagEnd(const std::string& xml, std::string* name) {
  std::size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // Steps over the "<" of a declaration or comment, so that the search goes on to the next one.
    if (i + 1 < xml.size() && (xml[i + 1] == '?' || xml[i + 1] == '!')) {
      ++i;
      continue;
    }
    std::size_t end = xml.find('>', i);
    if (end == std::string::npos) return 0;
    std::size_t name_end = xml.find_first_of(" \t\r\n/>", i + 1);
    *name = xml.substr(i + 1, name_end - i - 1);
    return end + 1;
  }
  return 0;
}

std::string_view Declaration(const std::string& xml) {
  if (!xml.starts_with("<?xml")) return {};
  std::size_t end = xml.find("?>");
  return end == std::string::npos ? std::string_view() : std::string_view(xml).substr(0, end + 2);
}

// UTF-8 to ISO-8859-1 for the characters it has; others become "?".
std::string ToLatin1(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
      // Joins the low five bits of the first byte with the low six of the second: C3 BC gives 0xC0
      // | 0x3C = 0xFC, a single Latin-1 byte.
      unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(s[++i]) & 0x3Fu);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
    } else if (c >= 0xC0) {
      // One "?" stands for the whole character, so its continuation bytes are skipped.
      out.push_back('?');
      while (i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

void Html(Answer& a, int status) {
  // The headers already on the answer are carried over, since assigning the error page would drop
  // them.
  auto headers = std::move(a.headers);
  a = HtmlError(status);
  a.headers = std::move(headers);
}

}  // namespace

void ApplyBodyFault(const Fault& fault, std::size_t large_body_bytes, Answer& a) {
  bool xml = a.kind == BodyKind::kXml;
  std::string root;
  switch (fault.kind) {
    case FaultKind::kTruncated:
      // A success status makes the client go on to parse the damaged body instead of stopping at
      // an error code.
      a.status = 200;
      a.body.resize(a.body.size() / 2);
      break;
    case FaultKind::kMalformed:
      a.status = 200;
      if (xml) {
        std::size_t at = RootTagEnd(a.body, &root);
        a.body.insert(at, "<broken attr=>");
      } else {
        // Without its first colon {"a":1} becomes {"a" 1}, which no longer parses. A body with no
        // colon gets an unmatched brace instead.
        std::size_t colon = a.body.find(':');
        if (colon != std::string::npos) a.body[colon] = ' ';
        else a.body += "{";
      }
      break;
    case FaultKind::kEmptyDocument:
      a.status = 200;
      if (xml) {
        // The root's start tag (with its namespace), closed at once.
        std::size_t at = RootTagEnd(a.body, &root);
        std::string decl(Declaration(a.body));
        std::string start = at == 0 ? "" : a.body.substr(a.body.rfind('<', at - 1));
        // Cuts the text down to the start tag alone. If the tag begins at 7 and at is 16, the 9
        // characters from 7 to 15 remain.
        start.resize(at == 0 ? 0 : at - a.body.rfind('<', at - 1));
        a.body = decl + "\n" + start + (at == 0 ? "" : "</" + root + ">\n");
      } else {
        a.body = "{}";
      }
      break;
    case FaultKind::kNonUtf8:
      if (xml) {
        std::string_view decl = Declaration(a.body);
        // The old declaration is replaced, so that it and the content type both name the encoding
        // the bytes now have.
        a.body = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + ToLatin1(a.body.substr(decl.size()));
        a.content_type = "text/xml; charset=\"ISO-8859-1\"";
      } else {
        a.body = ToLatin1(a.body);
        a.content_type = "application/json;charset=ISO-8859-1";
      }
      break;
    case FaultKind::kLargeBody:
      if (a.body.size() < large_body_bytes) {
        std::size_t pad = large_body_bytes - a.body.size();
        if (xml) {
          std::string_view decl = Declaration(a.body);
          // The padding goes in after the declaration, because XML allows nothing before it. The
          // comment marks and newline add 8 characters beyond large_body_bytes; the JSON padding
          // meets the size exactly.
          std::size_t at = decl.size();
          a.body.insert(at, "\n<!--" + std::string(pad, ' ') + "-->");
        } else {
          a.body.append(pad, ' ');
        }
      }
      break;
    case FaultKind::kEmptyBody:
      a.status = 200;
      a.body.clear();
      break;
    case FaultKind::kNotFoundHtml:
      Html(a, 404);
      break;
    case FaultKind::kServerErrorHtml:
      Html(a, 500);
      break;
    case FaultKind::kUpnpError:
      a = XmlAnswer(UpnpFault(fault.upnp_error), 500);
      break;
    default:
      break;
  }
}

// The head leaves the root element or the array open, so the filler of spaces or zeros can follow
// it for any length without a syntax error.
std::string EndlessHead(const Answer& a) {
  if (a.kind != BodyKind::kXml) return "{\"pid\":\"endless\",\"data\":[";
  std::string root;
  std::size_t at = RootTagEnd(a.body, &root);
  return a.body.substr(0, at) + "\n";
}

std::string EndlessFiller(const Answer& a) {
  return a.kind == BodyKind::kXml ? std::string(4096, ' ') : "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,";
}

}  // namespace router_sim
