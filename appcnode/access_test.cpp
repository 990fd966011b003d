// Who may use the node: the allow-list's ranges, the secret file's checks, the start-up
// decision for a listening address, and the pace of the log of refused connections.
#include "appcnode/access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

// asio's make_address without an error_code throws on text it cannot parse, so every address a
// test names here must be well formed.
asio::ip::address address(const char* text) { return asio::ip::make_address(text); }

TEST(AccessTest, AllowListRangesMatchTheirAddressesOnly) {
  access_policy policy;
  std::string error;
  // Spaces around entries are accepted, and IPv4 and IPv6 entries may be mixed in one list; five
  // entries give five ranges.
  ASSERT_TRUE(parse_allow_list(" 127.0.0.0/8, 192.168.10.7 ,10.1.128.0/17,fd00::/8, ::1",
                               policy.allow, error))
      << error;
  ASSERT_EQ(policy.allow.size(), 5u);
  struct match_case {
    const char* client;
    bool allowed;
  };
  const match_case cases[] = {
      {"127.0.0.1", true},
      {"127.255.255.254", true},
      {"128.0.0.1", false},
      {"192.168.10.7", true},  // an address alone is a range of one
      {"192.168.10.8", false},
      {"10.1.128.0", true},
      {"10.1.255.255", true},
      {"10.1.127.255", false},  // the 17th bit differs
      {"fd12:3456::1", true},
      {"fe80::1", false},
      {"::1", true},
      {"::2", false},
      // Over IPv4 to a node listening on IPv6: matched by the IPv4 address.
      {"::ffff:127.0.0.1", true},
      {"::ffff:10.1.200.1", true},
      {"::ffff:10.2.0.1", false},
  };
  for (const match_case& c : cases) {
    SCOPED_TRACE(c.client);
    // SCOPED_TRACE above names the client in any failure, since the table's cases would otherwise
    // be indistinguishable in the output.
    EXPECT_EQ(access_allows(policy, address(c.client)), c.allowed);
  }
  EXPECT_TRUE(access_allows(access_policy{}, address("203.0.113.9")));  // no list: anyone

  access_policy everyone;
  ASSERT_TRUE(parse_allow_list("0.0.0.0/0", everyone.allow, error)) << error;
  EXPECT_TRUE(access_allows(everyone, address("203.0.113.9")));
  // A /0 range still matches only its own family: every IPv4 address, and no native IPv6 one.
  EXPECT_FALSE(access_allows(everyone, address("2001:db8::1")));  // IPv4 ranges only
}

TEST(AccessTest, MalformedAllowEntriesAreRefusedByName) {
  struct refusal_case {
    const char* text;
    const char* message;
  };
  const refusal_case cases[] = {
      {"localhost", "\"localhost\" is not an address or ADDRESS/PREFIX"},
      {"10.0.0.0/8,", "an empty entry"},
      {"", "an empty entry"},
      {"10.0.0.0/33", "\"10.0.0.0/33\": the prefix must be a number from 0 to 32"},
      {"fd00::/129", "\"fd00::/129\": the prefix must be a number from 0 to 128"},
      {"10.0.0.0/", "\"10.0.0.0/\": the prefix must be a number from 0 to 32"},
      {"10.0.0.0/-1", "\"10.0.0.0/-1\": the prefix must be a number from 0 to 32"},
      {"10.1.2.3/8", "\"10.1.2.3/8\" has address bits set beyond its prefix /8"},
      {"fd00::1/8", "\"fd00::1/8\" has address bits set beyond its prefix /8"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<address_range> ranges;
    std::string error;
    EXPECT_FALSE(parse_allow_list(c.text, ranges, error));
    EXPECT_EQ(error, c.message);
  }
}

// The secret file lives at a fixed name under gtest's temporary directory, and TearDown removes
// whatever the last case left.
class SecretFileTest : public ::testing::Test {
 protected:
  void TearDown() override { std::remove(path_.c_str()); }
  void write(const std::string& text, mode_t mode) {
    // The old file goes first because O_EXCL makes open fail on an existing path.
    std::remove(path_.c_str());
    int file = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(file);
    // The file is created 0600 and then set with chmod, which the umask does not touch, so the
    // file gets exactly the case's mode.
    ASSERT_EQ(chmod(path_.c_str(), mode), 0);
  }
  std::string path_ = ::testing::TempDir() + "appcnode_access_test.secret";
};

TEST_F(SecretFileTest, OnlyAFileOfItsOwnerAloneIsTaken) {
  // Twenty characters, above access_min_secret, so only the mode or the trailing bytes decide each
  // case.
  const std::string secret = "0123456789abcdef0123";
  struct file_case {
    const char* what;
    std::string text;
    mode_t mode;
    std::string message;  // empty: taken
  };
  // The first case shows that a trailing "\r\n" is dropped, so the secret read back equals the
  // text without it. Any group or other bit (0644, 0640, 0602) is refused. A file of only blanks
  // and line ends counts as empty.
  const file_case cases[] = {
      {"owner read and write", secret + "\r\n", 0600, ""},
      {"owner read only", secret, 0400, ""},
      {"readable by all", secret, 0644,
       path_ + " may be read or written by its group or others (mode 0644): allow its owner "
               "only (chmod 600)"},
      {"readable by the group", secret, 0640,
       path_ + " may be read or written by its group or others (mode 0640): allow its owner "
               "only (chmod 600)"},
      {"writable by others", secret, 0602,
       path_ + " may be read or written by its group or others (mode 0602): allow its owner "
               "only (chmod 600)"},
      {"too short", "short secret\n", 0600, path_ + " holds a secret of fewer than 16 characters"},
      {"blank", "  \n\n", 0600, path_ + " holds a secret of fewer than 16 characters"},
      {"too long", std::string(wire_max_secret_file + 1, 'x'), 0600,
       path_ + " holds more than 4096 bytes"},
  };
  for (const file_case& c : cases) {
    SCOPED_TRACE(c.what);
    write(c.text, c.mode);
    std::vector<unsigned char> read;
    std::string error;
    // The read must succeed exactly when no message is expected, and on success error must stay
    // empty.
    EXPECT_EQ(read_secret_file(path_, read, error), c.message.empty());
    EXPECT_EQ(error, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(std::string(read.begin(), read.end()), secret);
    }
  }
  std::vector<unsigned char> read;
  std::string error;
  EXPECT_FALSE(read_secret_file("/nonexistent/node.secret", read, error));
  EXPECT_EQ(error, "cannot open /nonexistent/node.secret: No such file or directory");
  EXPECT_FALSE(read_secret_file("/dev/null", read, error));
  // /dev/null is a character device. Only the start of the message is checked, because the rest of
  // it is not fixed here.
  EXPECT_EQ(error.find("/dev/null is not a regular file"), 0u) << error;
}

// Loopback needs nothing; any other listening address needs both keys, and the keys are
// checked wherever they are given.
TEST_F(SecretFileTest, TheListeningAddressDecidesWhatIsRequired) {
  // One valid file is written, and its path serves as SECRET_FILE for every case that gives one.
  write("0123456789abcdef0123\n", 0600);
  const std::string secret = path_;
  struct start_case {
    const char* what;
    const char* listen;
    const char* allow;
    std::string secret_file;
    std::string message;  // empty: the node starts
  };
  // The common middle of the refusal for a listener that is not loopback; each case appends which
  // of the two keys is missing.
  const std::string missing =
      ", which is not a loopback address: it needs [NODE] ALLOW (the "
      "clients' addresses) and [NODE] SECRET_FILE (the secret they "
      "prove), and ";
  const start_case cases[] = {
      {"loopback, nothing", "127.0.0.1", "", "", ""},
      {"IPv6 loopback, nothing", "::1", "", "", ""},
      {"loopback with both", "127.0.0.1", "127.0.0.1", secret, ""},
      {"every address with both", "0.0.0.0", "127.0.0.0/8", secret, ""},
      {"every IPv6 address with both", "::", "127.0.0.0/8,fd00::/8", secret, ""},
      {"every address, nothing", "0.0.0.0", "", "",
       "the node listens on 0.0.0.0" + missing + "both are missing"},
      {"every address without a secret", "0.0.0.0", "10.0.0.0/8", "",
       "the node listens on 0.0.0.0" + missing + "SECRET_FILE is missing"},
      {"an interface's address without ALLOW", "192.0.2.1", "", secret,
       "the node listens on 192.0.2.1" + missing + "ALLOW is missing"},
      {"every IPv6 address, nothing", "::", "", "",
       "the node listens on ::" + missing + "both are missing"},
      {"an IPv6 range on IPv4", "0.0.0.0", "10.0.0.0/8,fd00::/8", secret,
       "[NODE] ALLOW: fd00:: is an IPv6 address, and the node listens on IPv4 (0.0.0.0)"},
      {"a malformed range", "0.0.0.0", "10.0.0.0/8 fd00::/8", secret,
       "[NODE] ALLOW: \"10.0.0.0/8 fd00::/8\": the prefix must be a number from 0 to 32"},
      {"a secret file that is not there, on loopback", "127.0.0.1", "", "/nonexistent/s",
       "[NODE] SECRET_FILE: cannot open /nonexistent/s: No such file or directory"},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.what);
    node_config config;
    config.allow = c.allow;
    config.secret_file = c.secret_file;
    access_policy policy;
    std::string error;
    EXPECT_EQ(
        access_policy_load(config, asio::ip::tcp::endpoint(address(c.listen), 7261), policy, error),
        c.message.empty());
    EXPECT_EQ(error, c.message);
    if (c.message.empty()) {
      // A secret is loaded exactly when SECRET_FILE was given, whatever the listening address.
      EXPECT_EQ(policy.secret.empty(), c.secret_file.empty());
    }
  }
}

TEST(AccessTest, LoopbackAddresses) {
  // An IPv4-mapped 127.x address counts as loopback too.
  for (const char* text : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback(address(text))) << text;
  }
  for (const char* text : {"0.0.0.0", "::", "10.0.0.1", "::ffff:10.0.0.1", "fe80::1"}) {
    EXPECT_FALSE(is_loopback(address(text))) << text;
  }
}

TEST(AccessTest, RefusalsAreLoggedOncePerAddressAndMinute) {
  using clock_type = refusal_log::clock_type;
  refusal_log log;
  const clock_type::time_point start = clock_type::now();
  const asio::ip::address first = address("192.0.2.1");
  const asio::ip::address second = address("192.0.2.2");
  // Trace: first is logged at 0 s and held back at 1 s, while second, a different address, is
  // logged at 1 s. First is held back at 59 s and logged at exactly 60 s. Its clock then restarts,
  // so 61 s is held back again.
  EXPECT_TRUE(log.should_log(first, start));
  EXPECT_FALSE(log.should_log(first, start + std::chrono::seconds(1)));
  EXPECT_TRUE(log.should_log(second, start + std::chrono::seconds(1)));
  EXPECT_FALSE(log.should_log(first, start + std::chrono::seconds(59)));
  EXPECT_TRUE(log.should_log(first, start + std::chrono::seconds(60)));
  EXPECT_FALSE(log.should_log(first, start + std::chrono::seconds(61)));

  // A flood of addresses fills the memory; beyond it new addresses go unlogged until the
  // remembered ones are a minute old.
  refusal_log flooded;
  for (std::size_t i = 0; i < refusal_log::capacity; ++i) {
    // Index i goes into the last two bytes of 2000::, which gives capacity distinct addresses,
    // 4096 of them, all fitting in 16 bits.
    asio::ip::address_v6::bytes_type bytes{};
    bytes[0] = 0x20;
    bytes[14] = static_cast<unsigned char>(i >> 8);
    bytes[15] = static_cast<unsigned char>(i);
    EXPECT_TRUE(flooded.should_log(asio::ip::make_address_v6(bytes), start));
  }
  // At 30 s every remembered entry is younger than a minute and memory is full, so a new address
  // is not logged.
  EXPECT_FALSE(flooded.should_log(first, start + std::chrono::seconds(30)));
  // At 60 s the flooded entries are a minute old and age out, which makes room, and first is
  // logged.
  EXPECT_TRUE(flooded.should_log(first, start + std::chrono::seconds(60)));
}

}  // namespace
