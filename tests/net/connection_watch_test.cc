#include "net/connection_watch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace net {
namespace {

using namespace std::chrono_literals;

// A connection's two ends: the watch gets the server's, the test reads the
// client's to see whether the watch closed it.
struct Ends {
  Ends() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~Ends() {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int server() const { return fds[0]; }
  bool Closed() const {
    char byte;
    return ::recv(fds[1], &byte, 1, MSG_DONTWAIT) == 0;
  }
  int fds[2] = {-1, -1};
};

// Room is made by the connection that has waited the longest, of both
// kinds; a kept-alive one waits from when its answer was ready, also when
// the server notices only later that it went out (another connection's
// answer noticed meanwhile), and one inside a request is never closed.
TEST(ConnectionWatchTest, TheLongestWaitingMakesRoomFirst) {
  ConnectionWatch watch({});
  Ends early, late, silent, busy;
  ConnectionWatch::Connection* e = watch.Opened(early.server());
  ConnectionWatch::Connection* l = watch.Opened(late.server());
  ConnectionWatch::Connection* b = watch.Opened(busy.server());
  watch.InRequest(e);
  watch.InRequest(l);
  watch.InRequest(b);
  const ConnectionWatch::Clock::time_point answered = ConnectionWatch::Clock::now();
  watch.Waiting(l, answered);
  watch.Waiting(e, answered - 1ms);
  ConnectionWatch::Connection* s = watch.Opened(silent.server());
  EXPECT_EQ(watch.waiting(), 3u);

  for (const Ends* next : {&early, &late, &silent}) {
    ASSERT_TRUE(watch.MakeRoom());
    EXPECT_TRUE(next->Closed());
  }
  EXPECT_FALSE(watch.MakeRoom());
  EXPECT_FALSE(busy.Closed());
  EXPECT_EQ(watch.waiting(), 0u);
  for (ConnectionWatch::Connection* c : {e, l, s, b}) watch.Closed(c);
}

}  // namespace
}  // namespace net
