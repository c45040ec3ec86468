// The idle memory floor of the exporter's two network libraries: a program
// that only links libcurl and libmicrohttpd (as the exporter does), then
// initialises libcurl (which the exporter must, for its router requests)
// and starts a server, printing its resident set after each step as
// "step rss_kib anon_kib file_kib".
#include <curl/curl.h>
#include <microhttpd.h>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

void Print(const char* step) {
  long rss = 0, anon = 0, file = 0;
  if (FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      std::sscanf(line, "VmRSS: %ld", &rss);
      std::sscanf(line, "RssAnon: %ld", &anon);
      std::sscanf(line, "RssFile: %ld", &file);
    }
    std::fclose(f);
  }
  std::printf("%s %ld %ld %ld\n", step, rss, anon, file);
}

MHD_Result Answer(void*, MHD_Connection*, const char*, const char*, const char*, const char*, size_t*, void**) {
  return MHD_NO;
}

}  // namespace

int main() {
  Print("linked");
  // No flag spares it: libcurl 7.88 initialises its TLS library whatever
  // it is asked.
  curl_global_init(CURL_GLOBAL_NOTHING);
  Print("curl_global_init");
  MHD_Daemon* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD, 0, nullptr, nullptr, &Answer, nullptr,
                                   MHD_OPTION_END);
  Print("server_started");
  if (d != nullptr) MHD_stop_daemon(d);
  curl_global_cleanup();
  return 0;
}
