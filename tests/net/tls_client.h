// One HTTPS request from a test, with what a scraper can vary: the CA it
// trusts, a client certificate, an Authorization header, the highest TLS
// version. libcurl, so it speaks TLS as a common client does.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/test_pki.h"
#include "util/memory_file.h"

namespace testing_tls {

struct FetchOptions {
  std::string ca_pem;                // trusted CA; empty: the system's roots
  const Pem* client_cert = nullptr;  // sent when asked for
  std::string authorization;         // the Authorization header; empty: none
  long tls_max = 0;                  // e.g. CURL_SSLVERSION_MAX_TLSv1_2; 0: any
};

struct Fetched {
  int status = 0;        // 0: no HTTP answer (see error)
  std::string headers;   // as received
  std::string body;
  std::string error;     // curl's text when the exchange failed
};

inline Fetched Fetch(const std::string& url, const FetchOptions& o = {}) {
  Fetched out;
  CURL* h = curl_easy_init();
  char errbuf[CURL_ERROR_SIZE] = {};
  auto append = +[](char* data, size_t size, size_t n, void* to) -> size_t {
    static_cast<std::string*>(to)->append(data, size * n);
    return size * n;
  };
  curl_slist* headers = nullptr;
  if (!o.authorization.empty()) headers = curl_slist_append(headers, ("Authorization: " + o.authorization).c_str());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &out.headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &out.body);
  // libcurl's GnuTLS build takes certificates and keys by file name only.
  auto file = [](const char* name, const std::string& content) {
    auto f = util::MemoryFile::Create(name, content);
    if (!f) throw std::runtime_error(f.error().message);
    return std::move(*f);
  };
  std::optional<util::MemoryFile> ca, cert, key;
  if (!o.ca_pem.empty()) {
    ca = file("ca", o.ca_pem);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca->path().c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }
  if (o.client_cert != nullptr) {
    cert = file("cert", o.client_cert->cert);
    key = file("key", o.client_cert->key);
    curl_easy_setopt(h, CURLOPT_SSLCERT, cert->path().c_str());
    curl_easy_setopt(h, CURLOPT_SSLKEY, key->path().c_str());
  }
  if (o.tls_max != 0) curl_easy_setopt(h, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2 | o.tls_max);
  const CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    out.status = static_cast<int>(status);
  } else {
    out.error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return out;
}

}  // namespace testing_tls
