/*
 * Decides which clients the node admits and loads the secret those clients prove.
 * access_policy_load resets the policy and, unless the node listens on a loopback address, demands
 * both an ALLOW list and a SECRET_FILE. It parses the list into prefix ranges, rejects IPv6 ranges
 * on an IPv4 listener and reads the secret file after ownership and mode checks. access_allows
 * then matches each client against the ranges, after unwrapping IPv4-mapped IPv6 addresses, and
 * admits everyone when the list is empty. draw_nonce and refusal_log supply random nonces and
 * rate-limit refusal messages per client.
 */
#include "appcnode/access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The address as bytes, IPv4 in 4 and IPv6 in 16.
std::vector<unsigned char> bytes_of(const asio::ip::address& address) {
  if (address.is_v4()) {
    asio::ip::address_v4::bytes_type bytes = address.to_v4().to_bytes();
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
  }
  asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
  return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

bool leading_bits_equal(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                        unsigned bits) {
  // Consumes 8 bits per byte, and a partial last byte compares only its top bits: 3 remaining bits
  // give 0xFF << 5 & 0xFF = 0xE0. A prefix of 0 matches anything. Both vectors must hold at least
  // prefix bits, which the family check in access_allows ensures.
  for (std::size_t i = 0; bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
    if (((a[i] ^ b[i]) & mask) != 0) return false;
  }
  return true;
}

// A client over IPv4 to a node on IPv6 shows as ::ffff:a.b.c.d; it is matched as a.b.c.d.
asio::ip::address plain(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

bool parse_range(const std::string& entry, address_range& range, std::string& error) {
  std::size_t slash = entry.find('/');
  asio::error_code failure;
  // With no slash, substr(0, npos) takes the whole entry as the address, and the prefix defaults
  // to the full width.
  range.network = asio::ip::make_address(entry.substr(0, slash), failure);
  const unsigned width = range.network.is_v4() ? 32 : 128;
  if (failure) {
    error = "\"" + entry + "\" is not an address or ADDRESS/PREFIX";
    return false;
  }
  range.prefix = width;
  if (slash != std::string::npos) {
    std::string digits = entry.substr(slash + 1);
    unsigned prefix = 0;
    // The value is summed before validation, but any non-digit or more than three digits rejects
    // the entry regardless of the sum, so "/33" fails for IPv4 and "/129" for IPv6.
    for (char digit : digits) prefix = prefix * 10 + static_cast<unsigned>(digit - '0');
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos || prefix > width) {
      error = "\"" + entry + "\": the prefix must be a number from 0 to " + std::to_string(width);
      return false;
    }
    range.prefix = prefix;
  }
  std::vector<unsigned char> bytes = bytes_of(range.network);
  for (std::size_t bit = range.prefix; bit < width; ++bit) {
    if ((bytes[bit / 8] >> (7 - bit % 8)) & 1) {
      error = "\"" + entry + "\" has address bits set beyond its prefix /" +
              std::to_string(range.prefix);
      return false;
    }
  }
  return true;
}

std::string mode_text(mode_t mode) {
  char text[8];
  // Keeps the permission and special bits and prints them as four octal digits, e.g. 0644.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

bool parse_allow_list(const std::string& text, std::vector<address_range>& ranges,
                      std::string& error) {
  ranges.clear();
  // An empty list and an empty item both produce the same message.
  const std::vector<std::string> entries = node_config_items(text);
  if (entries.empty()) {
    error = "an empty entry";
    return false;
  }
  for (const std::string& entry : entries) {
    address_range range;
    if (entry.empty()) {
      error = "an empty entry";
      return false;
    }
    if (!parse_range(entry, range, error)) return false;
    ranges.push_back(range);
  }
  return true;
}

bool access_allows(const access_policy& policy, const asio::ip::address& client) {
  // An empty list admits every client; access_policy_load allows that only when the node listens
  // on a loopback address.
  if (policy.allow.empty()) return true;
  const asio::ip::address address = plain(client);
  const std::vector<unsigned char> bytes = bytes_of(address);
  for (const address_range& range : policy.allow) {
    // Families must match, and because a mapped address has been unwrapped, an IPv4 client
    // reaching an IPv6 socket is matched against IPv4 ranges.
    if (range.network.is_v4() == address.is_v4() &&
        leading_bits_equal(bytes_of(range.network), bytes, range.prefix)) {
      return true;
    }
  }
  return false;
}

bool read_secret_file(const std::string& path, std::vector<unsigned char>& secret,
                      std::string& error) {
  // O_NONBLOCK keeps the open from hanging on a FIFO. The checks below use fstat on this
  // descriptor, so they apply to the very file that is read.
  int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (file < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  // One byte more than the maximum, so reading up to a full buffer detects a file that is too
  // large without reading all of it.
  std::array<char, wire_max_secret_file + 1> buffer{};
  std::size_t length = 0;
  if (fstat(file, &status) != 0) {
    error = "cannot examine " + path + ": " + std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    error = path + " is not a regular file";
  } else if (status.st_uid != geteuid()) {
    error = path + " belongs to another user (uid " + std::to_string(status.st_uid) +
            "): it must be the node's own";
  } else if ((status.st_mode & 077) != 0) {
    error = path + " may be read or written by its group or others (mode " +
            mode_text(status.st_mode) + "): allow its owner only (chmod 600)";
  } else {
    ssize_t got = 0;
    // Reads until the buffer is full, end of file or an error; a negative result is reported only
    // after the loop.
    while (length < buffer.size() &&
           (got = read(file, buffer.data() + length, buffer.size() - length)) > 0) {
      length += static_cast<std::size_t>(got);
    }
    if (got < 0) error = "cannot read " + path + ": " + std::strerror(errno);
  }
  // Closed on every path, before any return.
  close(file);
  if (!error.empty()) return false;
  if (length > wire_max_secret_file) {
    error = path + " holds more than " + std::to_string(wire_max_secret_file) + " bytes";
    return false;
  }
  secret = wire_secret_of_text(std::string_view(buffer.data(), length));
  // The raw text is wiped once it has been converted; a secret that is too short is cleared too,
  // so a failed load keeps no secret bytes.
  std::fill(buffer.begin(), buffer.end(), '\0');
  if (secret.size() < access_min_secret) {
    error =
        path + " holds a secret of fewer than " + std::to_string(access_min_secret) + " characters";
    secret.clear();
    return false;
  }
  return true;
}

bool is_loopback(const asio::ip::address& address) { return plain(address).is_loopback(); }

bool access_policy_load(const node_config& config, const asio::ip::tcp::endpoint& endpoint,
                        access_policy& policy, std::string& error) {
  policy = access_policy{};
  const asio::ip::address listening = endpoint.address();
  if (!is_loopback(listening) && (config.allow.empty() || config.secret_file.empty())) {
    error = "the node listens on " + listening.to_string() +
            ", which is not a loopback address: it needs [NODE] ALLOW (the clients' addresses) "
            "and [NODE] SECRET_FILE (the secret they prove), and " +
            (config.allow.empty() && config.secret_file.empty() ? std::string("both are")
             : config.allow.empty()                             ? std::string("ALLOW is")
                                                                : std::string("SECRET_FILE is")) +
            " missing";
    return false;
  }
  if (!config.allow.empty()) {
    if (!parse_allow_list(config.allow, policy.allow, error)) {
      error = "[NODE] ALLOW: " + error;
      return false;
    }
    for (const address_range& range : policy.allow) {
      // A node listening on IPv4 receives no IPv6 clients, so such a range could never match.
      if (range.network.is_v6() && listening.is_v4()) {
        error = "[NODE] ALLOW: " + range.network.to_string() +
                " is an IPv6 address, and the node listens on IPv4 (" + listening.to_string() + ")";
        return false;
      }
    }
  }
  if (!config.secret_file.empty() && !read_secret_file(config.secret_file, policy.secret, error)) {
    error = "[NODE] SECRET_FILE: " + error;
    return false;
  }
  return true;
}

bool draw_nonce(wire_nonce& nonce) {
  // With flags 0, getrandom blocks until the kernel pool is initialised; a short read counts as
  // failure.
  return getrandom(nonce.data(), nonce.size(), 0) == static_cast<ssize_t>(nonce.size());
}

// Returns true at most once per interval for each client. When the map reaches capacity, entries
// older than the interval are dropped; if it is still full, a new client is neither logged nor
// tracked.
bool refusal_log::should_log(const asio::ip::address& client, clock_type::time_point now) {
  auto found = last_logged_.find(client);
  if (found != last_logged_.end()) {
    if (now - found->second < interval) return false;
    found->second = now;
    return true;
  }
  if (last_logged_.size() >= capacity) {
    std::erase_if(last_logged_, [&](const auto& entry) { return now - entry.second >= interval; });
    if (last_logged_.size() >= capacity) return false;
  }
  last_logged_.emplace(client, now);
  return true;
}
