/*
 * Exercises the socket layer through net.h over loopback connections. The Loopback fixture starts
 * the layer and opens a listener on a port the system picks, which each test reaches through
 * port_; TearDown clears the run flag, closes the listener and stops the layer. The tests cover a
 * transfer with a half-close, a port already taken, the receive timeout, net_accept with and
 * without the run flag, failure reporting, the bounded connect and the resolver's error text.
 */
#include "platform/net.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/run_flag.h"

namespace {

// A listener on a loopback port of the system's choosing.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(net_startup(), 0);
    net_address* list = nullptr;
    ASSERT_EQ(net_lookup("127.0.0.1", "0", true, &list), 0);
    listener_ = net_open(list);
    ASSERT_NE(listener_, net_invalid_socket);
    ASSERT_EQ(net_bind(listener_, list), 0);
    net_free_address(list);
    ASSERT_EQ(net_listen(listener_, 8), 0);
    // Port "0" lets the system choose, so net_local_port is the only way to learn the number
    // clients need; -1 or 0 would mean it failed.
    port_ = std::to_string(net_local_port(listener_));
    ASSERT_NE(port_, "-1");
    ASSERT_NE(port_, "0");
  }
  void TearDown() override {
    // A test that installs the run flag would otherwise leave it set for the next test's
    // net_accept.
    run_flag_clear();
    if (listener_ != net_invalid_socket) net_close(listener_);
    net_cleanup();
  }
  net_socket listener_ = net_invalid_socket;
  std::string port_;
};

TEST_F(Loopback, ConnectAcceptTransferAndHalfClose) {
  const net_socket client = net_connect_to("127.0.0.1", port_.c_str());
  ASSERT_NE(client, net_invalid_socket);
  const net_socket server = net_accept(listener_);
  ASSERT_NE(server, net_invalid_socket);

  // Nothing has been sent yet, so a 50 ms wait must time out with 0.
  EXPECT_EQ(net_wait_readable(server, 50), 0);
  EXPECT_EQ(net_send(client, "HOLA", 4), 4);
  EXPECT_EQ(net_wait_readable(server, 2000), 1);
  char received[8] = {};
  EXPECT_EQ(net_recv(server, received, sizeof received), 4);
  EXPECT_EQ(std::string(received, 4), "HOLA");

  EXPECT_EQ(net_shutdown_send(client), 0);
  EXPECT_EQ(net_wait_readable(server, 2000), 1);
  EXPECT_EQ(net_recv(server, received, sizeof received), 0) << "orderly close shows as 0";
  // The other direction still works after the half-close.
  EXPECT_EQ(net_send(server, "OK", 2), 2);
  EXPECT_EQ(net_recv(client, received, sizeof received), 2);
  EXPECT_EQ(net_close(server), 0);
  EXPECT_EQ(net_close(client), 0);
}

// The listen of tools and tests: a port of the system's choosing, or none when it is taken.
TEST_F(Loopback, ListenToTakesAFreePortAndRefusesATakenOne) {
  const net_socket second = net_listen_to("127.0.0.1", "0", 1);
  ASSERT_NE(second, net_invalid_socket);
  EXPECT_GT(net_local_port(second), 0);
  EXPECT_NE(std::to_string(net_local_port(second)), port_);
  EXPECT_EQ(net_close(second), 0);
  // The fixture's listener already holds port_, so binding it again fails and the helper gives
  // net_invalid_socket.
  EXPECT_EQ(net_listen_to("127.0.0.1", port_.c_str(), 1), net_invalid_socket);
}

TEST_F(Loopback, ReceiveTimeoutEndsAWaitingReceive) {
  const net_socket client = net_connect_to("127.0.0.1", port_.c_str());
  ASSERT_NE(client, net_invalid_socket);
  const net_socket server = net_accept(listener_);
  ASSERT_NE(server, net_invalid_socket);
  ASSERT_EQ(net_set_recv_timeout(server, 1), 0);
  char byte;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(net_recv(server, &byte, 1), -1);
  // The receive fails after the 1-second timeout; the 10-second bound only catches a receive that
  // never returns.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  net_close(server);
  net_close(client);
}

TEST_F(Loopback, AcceptReturnsWhenTheRunFlagIsCleared) {
  run_flag_install();
  std::thread stopper([] {
    // The flag goes after three poll periods, about 600 ms, while net_accept is already in its
    // polling loop; it should return within about one more period.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * net_accept_poll_ms));
    run_flag_clear();
  });
  const net_socket accepted = net_accept(listener_);
  stopper.join();
  EXPECT_EQ(accepted, net_invalid_socket);
  EXPECT_FALSE(run_flag_is_set());
}

TEST_F(Loopback, AcceptWithoutRunFlagWaitsForAClient) {
  // With the flag clear at entry, net_accept does not watch it and waits the 400 ms until the
  // client connects.
  run_flag_clear();
  std::thread client_thread([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * net_accept_poll_ms));
    const net_socket client = net_connect_to("127.0.0.1", port_.c_str());
    if (client != net_invalid_socket) {
      net_send(client, "X", 1);
      net_close(client);
    }
  });
  const net_socket accepted = net_accept(listener_);
  client_thread.join();
  ASSERT_NE(accepted, net_invalid_socket);
  char byte = 0;
  // The byte was sent before the client closed, so it is still queued for the accepted socket.
  EXPECT_EQ(net_recv(accepted, &byte, 1), 1);
  EXPECT_EQ(byte, 'X');
  net_close(accepted);
}

TEST_F(Loopback, FailuresAreReported) {
  // A port nobody listens on: take one and give it back.
  net_address* list = nullptr;
  ASSERT_EQ(net_lookup("127.0.0.1", "0", true, &list), 0);
  const net_socket probe = net_open(list);
  ASSERT_EQ(net_bind(probe, list), 0);
  net_free_address(list);
  const std::string free_port = std::to_string(net_local_port(probe));
  net_close(probe);
  // The probe was bound but never listened on and is now closed, so nothing answers on free_port
  // and the connect is refused.
  EXPECT_EQ(net_connect_to("127.0.0.1", free_port.c_str()), net_invalid_socket);
  EXPECT_NE(net_last_error(), 0);
  EXPECT_STRNE(net_error_text(net_last_error()), "");

  net_address* none = nullptr;
  // A service name the resolver cannot map makes the lookup fail and leaves the list null.
  EXPECT_NE(net_lookup("127.0.0.1", "no-such-service-name", false, &none), 0);
  EXPECT_EQ(none, nullptr);

  // The port the fixture's listener holds cannot be bound twice.
  ASSERT_EQ(net_lookup("127.0.0.1", port_.c_str(), true, &list), 0);
  const net_socket second = net_open(list);
  EXPECT_EQ(net_bind(second, list), -1);
  net_close(second);
  net_free_address(list);
}

// A bounded connect: at once to a listener, at once refused where none listens, and timed out
// (not waiting the system's two minutes) where a listener's backlog is full and the system
// drops the connection's opening.
TEST_F(Loopback, ConnectByIsBounded) {
  const std::string free_port = [] {
    const net_socket probe = net_listen_to("127.0.0.1", "0", 1);
    const std::string port = std::to_string(net_local_port(probe));
    net_close(probe);
    return port;
  }();
  // Backlog 0 and no net_accept on it: the system queues only a few connections before it stops
  // answering.
  const net_socket full = net_listen_to("127.0.0.1", "0", 0);
  ASSERT_NE(full, net_invalid_socket);
  const std::string full_port = std::to_string(net_local_port(full));

  struct Result {
    int rc;
    std::chrono::milliseconds took;
  };
  std::vector<net_socket> opened;
  auto connect_by = [&](const std::string& port, int timeout_ms) {
    net_address* list = nullptr;
    EXPECT_EQ(net_lookup("127.0.0.1", port.c_str(), false, &list), 0);
    const net_socket socket = net_open(list);
    const auto start = std::chrono::steady_clock::now();
    const int rc = net_connect_by(socket, list, timeout_ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    net_free_address(list);
    opened.push_back(socket);
    return Result{rc, took};
  };

  // Made first, so opened[0] is the connected socket that the fixture's listener queues for the
  // accept below.
  const Result accepted = connect_by(port_, 5000);
  EXPECT_EQ(accepted.rc, 0);
  const Result refused = connect_by(free_port, 5000);
  EXPECT_EQ(refused.rc, -1);
  EXPECT_LT(refused.took, std::chrono::milliseconds(2000));
  EXPECT_STRNE(net_error_text(net_last_error()), "");

  // The connected socket is blocking again: a receive waits for its data.
  const net_socket server = net_accept(listener_);
  ASSERT_NE(server, net_invalid_socket);
  EXPECT_EQ(net_send(server, "OK", 2), 2);
  char received[2] = {};
  EXPECT_EQ(net_recv(opened[0], received, 2), 2);
  net_close(server);

  // Connections the listener never accepts fill its backlog; the first one the system no
  // longer answers times out.
  Result filler{0, {}};
  // filler starts with rc 0 so the loop runs; it stops at the first connect that does not succeed,
  // within 16 tries, and every socket goes into opened to be closed.
  for (int n = 0; n < 16 && filler.rc == 0; ++n) filler = connect_by(full_port, 500);
  EXPECT_EQ(filler.rc, net_connect_timed_out);
  // At least 450 ms shows the 500 ms bound was waited out; under 5000 shows the wait did not run
  // on to the system's own timeout.
  EXPECT_GE(filler.took, std::chrono::milliseconds(450));
  EXPECT_LT(filler.took, std::chrono::milliseconds(5000));
  for (const net_socket socket : opened) net_close(socket);
  net_close(full);
}

TEST(NetLookup, ResolverErrorsHaveAText) {
  ASSERT_EQ(net_startup(), 0);
  net_address* list = nullptr;
  // Names under .invalid never resolve, so the lookup must fail with a resolver code.
  const int rc = net_lookup("nohost.invalid", "80", false, &list);
  ASSERT_NE(rc, 0);
  EXPECT_EQ(list, nullptr);
  const std::string text = net_lookup_error_text(rc);
  EXPECT_FALSE(text.empty());
  // The text must name a real failure, not a success message like the one an error code of zero
  // would give.
  EXPECT_EQ(text.find("Success"), std::string::npos) << text;
  net_cleanup();
}

}  // namespace
