// Serve mode's reload (SIGHUP, or "systemctl reload"): the definition
// files, the password and gateway CA files, the targets file and the web
// configuration are read again, and only when all of it is valid does the
// new configuration replace the old, at once for new scrapes; a scrape
// under way finishes on what it started with (each pass reads its
// router's definitions once, each probe its targets).
//
// A router whose settings did not change (ZavrikCollector::SameRouter: the
// main router, or a target of the same name) keeps its collector and so
// its state (descriptions, caches, web session, digest challenge), handed
// the new definitions; cached results of definitions that stay are used
// again. Any other router starts afresh, its descriptions loaded in the
// background. New basic authentication users apply to requests that
// arrive from then on, a new certificate and key to connections that start
// from then on (open ones keep theirs). Any other changed TLS setting (on
// or off, client policy, client CAs, lowest version) needs a new listener,
// which the server cannot get while serving: that reload fails, "...
// restart the exporter to apply it".
//
// A failed reload keeps the old configuration whole, after the one line
// start-up writes for the same fault (naming the definition file where
// start-up's line does not), and sets the reload gauge to 0
// (reload_status.h); a good one sets it to 1 with its time and writes
// "configuration reloaded".
#pragma once

#include <optional>
#include <string>

#include "exporter/program.h"
#include "exporter/serve.h"
#include "net/tls_server.h"

namespace exporter {

// Stands for the TLS settings a reload cannot change (all but the
// certificate and key) in a comparison: their HMAC-SHA-256 under a fixed
// label, which only keeps this digest apart from others (it guards
// nothing); empty without TLS.
std::string TlsFingerprint(const std::optional<net::TlsServerConfig>& tls);

// Reads and checks, then swaps program's configuration and serving's
// routes to it. True after a good reload.
bool Reload(Program& program, Serving& serving);

}  // namespace exporter
