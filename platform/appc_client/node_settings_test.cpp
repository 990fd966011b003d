// Where the client finds its node: the environment first, then the stand-in's settings file,
// then the default; and the secret it reads from the file it is pointed at.
#include "platform/appc_client/node_settings.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/appc_client/testnode.h"

namespace {

// Each test uses files in the test temp folder under fixed names. TearDown clears both variables
// (empty counts as unset) and removes the files, so no case leaks into later tests.
class NodeSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    set_node_endpoint("");
    set_node_secret_file("");
    std::remove(ini_.c_str());
    std::remove(secret_.c_str());
  }
  // Names are joined to it directly, so folder_ + "node.secret" matches what beside() builds from
  // ini_'s folder.
  std::string folder_ = ::testing::TempDir();
  std::string ini_ = folder_ + "node_settings_test.ini";
  std::string secret_ = folder_ + "node_settings_test.secret";
};

TEST_F(NodeSettingsTest, TheEnvironmentWinsOverTheSettingsFile) {
  struct settings_case {
    const char* what;
    const char* ini_text;  // null: no file
    const char* endpoint_variable;
    const char* secret_variable;
    std::string endpoint;
    std::string origin;
    std::string secret_file;
  };
  // The cases show that only the [NODE] section is read and blanks around = are dropped. A
  // relative SECRET_FILE is taken from the ini's folder, while slash-rooted and drive paths are
  // kept. Any non-empty APPCNODE_ENDPOINT text is taken unchecked.
  const settings_case cases[] = {
      {"nothing anywhere", nullptr, "", "", default_node_endpoint, "", ""},
      {"a file without the section", "[OTHER]\nENDPOINT=10.0.0.5:7300\n", "", "",
       default_node_endpoint, "", ""},
      {"the file", "[NODE]\nENDPOINT = 10.0.0.5:7300\nSECRET_FILE=node.secret\n", "", "",
       "10.0.0.5:7300", "ENDPOINT=\"10.0.0.5:7300\" in " + ini_, folder_ + "node.secret"},
      {"an absolute secret path", "[NODE]\nSECRET_FILE=/etc/gateway/node.secret\n", "", "",
       default_node_endpoint, "", "/etc/gateway/node.secret"},
      {"a drive path", "[NODE]\nSECRET_FILE=C:\\gateway\\node.secret\n", "", "",
       default_node_endpoint, "", "C:\\gateway\\node.secret"},
      {"the environment", "[NODE]\nENDPOINT=10.0.0.5:7300\nSECRET_FILE=node.secret\n",
       "127.0.0.1:7400", "/run/other.secret", "127.0.0.1:7400",
       "APPCNODE_ENDPOINT=\"127.0.0.1:7400\"", "/run/other.secret"},
      {"the environment without a file", nullptr, "nonsense", "", "nonsense",
       "APPCNODE_ENDPOINT=\"nonsense\"", ""},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed each round so a case without a file does not see the previous case's file.
    std::remove(ini_.c_str());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // node_settings_find reads it.
    if (c.ini_text != nullptr) std::ofstream(ini_) << c.ini_text;
    set_node_endpoint(c.endpoint_variable);
    set_node_secret_file(c.secret_variable);
    node_settings settings = node_settings_find(ini_);
    EXPECT_EQ(settings.endpoint, c.endpoint);
    EXPECT_EQ(settings.endpoint_origin, c.origin);
    EXPECT_EQ(settings.secret_file, c.secret_file);
  }
  // The last case left "nonsense" set; an empty ini path then reads no file at all.
  set_node_endpoint("");
  EXPECT_EQ(node_settings_find("").endpoint, default_node_endpoint);  // no settings file
}

TEST_F(NodeSettingsTest, TheSecretIsTheFilesTextWithoutItsLineEnd) {
  struct secret_case {
    const char* what;
    std::string text;
    bool read;
    std::string secret;
  };
  // 4096 bytes is the largest secret file accepted and 4097 is refused; an empty file gives false.
  const secret_case cases[] = {
      {"CRLF", "0123456789abcdef\r\n", true, "0123456789abcdef"},
      {"no line end", "0123456789abcdef", true, "0123456789abcdef"},
      {"empty", "", false, ""},
      {"the largest", std::string(4096, 's'), true, std::string(4096, 's')},
      {"too large", std::string(4097, 's'), false, ""},
  };
  for (const secret_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Truncates the file each round; binary mode keeps the CRLF case's bytes as written.
    std::ofstream(secret_, std::ios::binary) << c.text;
    std::vector<unsigned char> secret;
    EXPECT_EQ(node_secret_read(secret_, secret), c.read);
    if (c.read) {
      EXPECT_EQ(std::string(secret.begin(), secret.end()), c.secret);
    }
  }
  std::vector<unsigned char> secret;
  EXPECT_FALSE(node_secret_read(folder_ + "node_settings_test.missing", secret));
  EXPECT_FALSE(node_secret_read("", secret));
}

}  // namespace
