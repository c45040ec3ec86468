// libcurl initialises libssh2 in curl_global_init whatever it is asked, and
// libssh2 initialises OpenSSL's libcrypto with it: 1.6 MiB of pages touched
// for SCP and SFTP, which the program never speaks (its requests allow http
// and https only). This definition takes the place of libssh2's for the
// whole process, so that work is never done; libssh2 would still set
// itself up when a session began, and libcrypto on its first use.
extern "C" __attribute__((visibility("default"))) int libssh2_init(int /*flags*/) { return 0; }
