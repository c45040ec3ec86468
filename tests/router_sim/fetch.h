// Plain libcurl requests and an expat well-formedness check for the
// simulator's own tests (they must not depend on the clients under test).
#pragma once

#include <curl/curl.h>
#include <expat.h>
#include <strings.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/hash.h"

namespace sim_test {

// Sends blocking HTTP requests through libcurl and reads the answers with expat. Client::Do turns
// a Call into curl options, and while the transfer runs the Sink callbacks fill the Fetched that
// Do returns. Transport errors show in code and HTTP errors in status, so callers check both.
// LoginWithoutPassword chains the pieces: fetch the page, take the challenge from its XML, hash it
// and fetch again.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  // Ignores case, as HTTP header names do, and returns the first match. The sizes are compared
  // first because strncasecmp would otherwise accept a mere prefix.
  std::string Header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
      if (n.size() == name.size() && strncasecmp(n.c_str(), name.data(), n.size()) == 0) return v;
    }
    return {};
  }
};

// Callers use designated initializers, which must follow the order of declaration, so moving a
// field breaks them.
struct Call {
  std::string method = "GET";
  std::string url;
  std::string body;
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 10000;
  std::size_t max_bytes = 0;  // abort the transfer after this much body (0: no limit)
};

// One curl handle; requests on the same Client reuse its connection.
class Client {
 public:
  Client() : h_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(h_); }
  // Client owns the handle; a copy would clean it up a second time.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Fetched Do(const Call& c) {
    Fetched f;
    Sink sink{&f, c.max_bytes};
    curl_slist* hs = nullptr;
    for (const std::string& h : c.headers) hs = curl_slist_append(hs, h.c_str());
    // Clears the options of the previous call, among them pointers to data that is gone, but keeps
    // the open connection for reuse.
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, c.url.c_str());
    // Changes only the method word. The body is sent because of the POST options below.
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    if (c.method == "POST") {
      // curl keeps this pointer without copying, so c must live until the transfer ends. The
      // explicit size lets a body contain zero bytes.
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, c.body.c_str());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE, static_cast<long>(c.body.size()));
    }
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, hs);
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, c.timeout_ms);
    // Keeps curl's timeouts from using signals, which matters where tests run clients in several
    // threads.
    curl_easy_setopt(h_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, &Sink::Write);
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, &Sink::HeaderLine);
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &sink);
    f.code = curl_easy_perform(h_);
    curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &f.status);
    // Freed only after the transfer, because curl reads the list during it.
    curl_slist_free_all(hs);
    return f;
  }

 private:
  struct Sink {
    Fetched* f;
    std::size_t max;
    static size_t Write(char* p, size_t, size_t n, void* ud) {
      auto* s = static_cast<Sink*>(ud);
      s->f->body.append(p, n);
      // Returning fewer bytes than were offered makes curl abort. The chunk is appended first, so
      // the body may end up longer than max.
      return s->max && s->f->body.size() >= s->max ? 0 : n;
    }
    // curl passes each header line here, the status line and the closing blank one included; lines
    // without a colon are skipped. Splitting at the first colon keeps later ones in the value.
    // Returning anything but n would abort the transfer.
    static size_t HeaderLine(char* p, size_t, size_t n, void* ud) {
      std::string_view line(p, n);
      std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        std::string_view v = line.substr(colon + 1);
        while (!v.empty() && (v.front() == ' ')) v.remove_prefix(1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
        static_cast<Sink*>(ud)->f->headers.emplace_back(std::string(line.substr(0, colon)), std::string(v));
      }
      return n;
    }
  };
  CURL* h_;
};

inline Fetched Get(const std::string& url) {
  Client c;
  return c.Do({.url = url});
}

// Empty when doc is well-formed XML, else expat's message.
inline std::string XmlError(std::string_view doc) {
  // The namespace parser also rejects a prefix that was never declared.
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  std::string err;
  // XML_TRUE marks this as the last piece, so a cut-off or empty document is an error and not a
  // wait for more.
  if (XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE) != XML_STATUS_OK) {
    err = XML_ErrorString(XML_GetErrorCode(p));
  }
  XML_ParserFree(p);
  return err;
}

// The texts of every element with this local name, in document order.
inline std::vector<std::string> XmlTexts(std::string_view doc, std::string_view local) {
  struct St {
    std::string_view want;
    std::vector<std::string> out;
    // How many matching elements are open; text is collected only while this is above zero.
    int open = 0;
  } st{local, {}, 0};
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  XML_SetUserData(p, &st);
  XML_SetElementHandler(
      p,
      [](void* ud, const char* name, const char**) {
        auto* s = static_cast<St*>(ud);
        std::string_view n(name);
        // The parser reports names as "uri local". Without a namespace rfind gives npos, and
        // adding 1 wraps to 0, so the whole name is compared.
        if (n.substr(n.rfind(' ') + 1) == s->want) {
          // Added at the start tag, so an element without text still yields an empty string.
          s->out.emplace_back();
          ++s->open;
        }
      },
      [](void* ud, const char* name) {
        auto* s = static_cast<St*>(ud);
        std::string_view n(name);
        if (n.substr(n.rfind(' ') + 1) == s->want) --s->open;
      });
  XML_SetCharacterDataHandler(p, [](void* ud, const char* t, int len) {
    auto* s = static_cast<St*>(ud);
    // expat may deliver one text in several pieces, hence append and not assign.
    if (s->open > 0) s->out.back().append(t, static_cast<std::size_t>(len));
  });
  XML_Parse(p, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
  XML_ParserFree(p);
  return st.out;
}

// args goes in as raw XML, so the caller escapes any text in it.
inline std::string SoapBody(std::string_view service_type, std::string_view action, std::string_view args = {}) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                     "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:") +
         std::string(action) + " xmlns:u=\"" + std::string(service_type) + "\">" + std::string(args) + "</u:" +
         std::string(action) + "></s:Body></s:Envelope>";
}

// ASCII text as UTF-16LE, built byte by byte: each byte, then a zero byte.
inline std::string AsciiUtf16(std::string_view s) {
  std::string out;
  for (char c : s) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

// The SID of a login with the empty password (the simulator's default),
// whose response hashes the UTF-16LE form of "challenge-" alone.
inline std::string LoginWithoutPassword(Client& client, const std::string& base) {
  std::vector<std::string> challenge = XmlTexts(client.Do({.url = base + "/login_sid.lua"}).body, "Challenge");
  if (challenge.empty()) return {};
  // The challenge is sent in clear before the dash and hashed with it: an 8-character challenge
  // plus dash becomes 18 bytes.
  std::string response = challenge[0] + "-" + util::Md5Hex(AsciiUtf16(challenge[0] + "-"));
  std::vector<std::string> sid =
      XmlTexts(client.Do({.url = base + "/login_sid.lua?response=" + response + "&user=x"}).body, "SID");
  // A refused login returns the SID the page shows, so callers compare with kNoSid; empty means
  // the page had no SID element.
  return sid.empty() ? std::string() : sid[0];
}

}  // namespace sim_test
