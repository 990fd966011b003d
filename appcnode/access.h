// Who may use the node. On loopback anyone on the machine may, as before; a node that listens on
// any other address must name the clients' addresses (ALLOW) and a shared secret
// (SECRET_FILE) every client proves in its hello, or it does not start.
//
// ALLOW: addresses and CIDR ranges, comma-separated ("127.0.0.1, 10.1.0.0/16, fd00::/8"). IPv6
// entries need a node listening on IPv6; a client over IPv4 to a node listening on IPv6 is
// matched by its IPv4 address. A connection from elsewhere is closed as soon as it is accepted.
//
// SECRET_FILE: a regular file of the node's user that neither its group nor others may read or
// write (mode 0600 or 0400), holding at least access_min_secret bytes (line ends and blanks at
// its end do not count, see wire_secret_of_text) and at most wire_max_secret_file.
//
// Used on the event loop's thread only (refusal_log keeps state).
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <asio.hpp>

#include "appcnode/config.h"
#include "platform/appc_client/wire.h"

inline constexpr std::size_t access_min_secret = 16;

struct address_range {
  asio::ip::address network;
  unsigned prefix = 0;  // leading bits that must match
};

struct access_policy {
  std::vector<address_range> allow;   // empty: every address
  std::vector<unsigned char> secret;  // empty: no proof asked
};

// The ranges of an ALLOW value; false with the reason (naming the entry) when one is not an
// address or ADDRESS/PREFIX, or has bits set beyond its prefix.
bool parse_allow_list(const std::string& text, std::vector<address_range>& ranges,
                      std::string& error);

// True when the client's address lies in one of the ranges (always, for an empty list).
bool access_allows(const access_policy& policy, const asio::ip::address& client);

// The secret held by the file, after the checks above; false with the reason.
bool read_secret_file(const std::string& path, std::vector<unsigned char>& secret,
                      std::string& error);

// True for an address only this machine reaches (127.0.0.0/8, ::1, ::ffff:127.0.0.0/104).
bool is_loopback(const asio::ip::address& address);

// The policy of a node listening on endpoint with the configuration's ALLOW and SECRET_FILE;
// false, with the operator's message, when the configuration is refused: a listening address
// that is not loopback without both keys, an ALLOW entry that is malformed or of IPv6 on an
// IPv4 listener, a secret file that fails its checks.
bool access_policy_load(const node_config& config, const asio::ip::tcp::endpoint& endpoint,
                        access_policy& policy, std::string& error);

// A fresh challenge from the system's random source; false when the source failed.
bool draw_nonce(wire_nonce& nonce);

// Decides which refused connections are logged: the first from an address, then the first
// after a minute has passed. It remembers at most `capacity` addresses (those of the last
// minute); beyond that, new addresses go unlogged until old ones age out.
class refusal_log {
 public:
  using clock_type = std::chrono::steady_clock;
  static constexpr std::size_t capacity = 4096;
  static constexpr std::chrono::seconds interval{60};

  bool should_log(const asio::ip::address& client, clock_type::time_point now);

 private:
  std::map<asio::ip::address, clock_type::time_point> last_logged_;
};
