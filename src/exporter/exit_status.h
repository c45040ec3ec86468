// The exit statuses of every mode. "What you asked for is wrong" has one
// status, so that systemd's RestartPreventExitStatus= keeps a wrong
// setting from being restarted again and again, while a server that
// cannot listen (which may heal) is restarted.
#pragma once

namespace exporter {

// The mode did its work (also -version).
inline constexpr int kExitSuccess = 0;
// The server cannot listen or stops serving.
inline constexpr int kExitServerFailed = 1;
// An option, a file or a setting is wrong, or the run could not do what it
// was asked (help output, definition files, URLs, password, CA, web
// configuration and targets files, luaTest.json, a failed collection).
inline constexpr int kExitConfiguration = 2;
// A run cut short by a signal: 128 + the signal's number, as a shell
// reports it.
inline constexpr int ExitInterrupted(int signal) { return 128 + signal; }

}  // namespace exporter
