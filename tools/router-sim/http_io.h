// Reading requests from and writing answers to civetweb connections,
// including the misbehaving ways the fault scenarios need.
#pragma once

#include <atomic>

#include "router-sim/answer.h"
#include "router-sim/router_sim.h"

struct mg_connection;

namespace router_sim {

LoggedRequest ReadRequest(mg_connection* conn);

void WriteAnswer(mg_connection* conn, const Answer& answer);

// The head (with the whole body's Content-Length) and half the body, then
// a reset.
void WriteHalfThenReset(mg_connection* conn, const Answer& answer, int server_port);

// A 200 answer with a chunked body: head, then filler until the client goes
// away or stop is set.
void WriteEndless(mg_connection* conn, const Answer& answer, const std::atomic<bool>& stop);

// Resets the connection (TCP RST): the socket is found by its two ports and
// closed with a zero linger time; civetweb goes on with a dead descriptor in
// its place and closes that.
void ResetConnection(mg_connection* conn, int server_port);

// Shuts down every accepted connection of the server, so that workers
// waiting on idle keep-alive connections see the end at once.
void ShutdownConnections(int server_port);

// Connects to the server over and over until done is set, so that its
// accept loop notices that it has to stop without waiting out its poll
// period.
void KnockUntil(const std::string& address, int server_port, const std::atomic<bool>& done);

}  // namespace router_sim
