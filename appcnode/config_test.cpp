#include "appcnode/config.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

const char* const base = "[NODE]\nLOCAL_LUS=LOCALLU\nPARTNER_LUS=HOSTLU\nMODES=#INTER\n";

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(::testing::TempDir() + replay_name_)
        << "entry a\n> C1C2\n< D6D2\nentry b\n> C1C2\n";
    std::ofstream(bad_replay_) << "# fine\nentry a\n> C1 XY\n";
  }
  void TearDown() override {
    std::remove(path_.c_str());
    std::remove((::testing::TempDir() + replay_name_).c_str());
    std::remove(bad_replay_.c_str());
  }
  bool load(const std::string& text, node_config& config, std::string& error) {
    std::ofstream(path_) << text;
    return node_config_load(path_.c_str(), config, error);
  }
  std::string path_ = ::testing::TempDir() + "appcnode_config_test.ini";
  std::string replay_name_ = "appcnode_config_test_replay.txt";
  std::string bad_replay_ = ::testing::TempDir() + "appcnode_config_test_bad.txt";
};

TEST_F(ConfigTest, ReadsReplayAndFaultKeys) {
  node_config config;
  std::string error;
  ASSERT_TRUE(load(std::string(base) + "HOST_TPS=PLAYTP,ECHOTP\n" +
                       "[TP PLAYTP]\nKIND=replay\nFILE=" + replay_name_ +
                       "\nMATCH=0-0\nMISS=reply:NO HAY\n"
                       "[TP ECHOTP]\nKIND=echo\nFAULT=slow\nDELAY_MS=50\nFAULT_RATE=25\n"
                       "FAULT_SEED=18446744073709551615\n",
                   config, error))
      << error;
  const host_tp_config* play = node_config_host_tp(config, "PLAYTP");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->kind, host_tp_kind::replay);
  EXPECT_EQ(play->replay_entries, 2u);  // the file is found beside the configuration
  ASSERT_NE(play->replies, nullptr);
  EXPECT_EQ(play->replies->request_count(), 1u);
  EXPECT_EQ(play->miss, miss_action::reply);
  EXPECT_EQ(play->miss_text, "NO HAY");
  EXPECT_EQ(play->fault, fault_kind::none);
  EXPECT_EQ(play->faults, nullptr);
  const unsigned char other[] = {0xC1, 0xFF};  // MATCH=0-0 compares the first byte only
  const std::vector<unsigned char>* reply = play->replies->answer(other);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(*reply, (std::vector<unsigned char>{0xD6, 0xD2}));
  const host_tp_config* echo = node_config_host_tp(config, "ECHOTP");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->fault, fault_kind::slow);
  EXPECT_EQ(echo->fault_rate, 25);
  EXPECT_EQ(echo->fault_seed, 18446744073709551615ULL);
  EXPECT_NE(echo->faults, nullptr);
}

TEST_F(ConfigTest, ReadsTheNodeAndItsHostTps) {
  node_config config;
  std::string error;
  ASSERT_TRUE(load(std::string(base) +
                       "LISTEN=127.0.0.1:7000\nLOCAL_TPS= HOSTGATE , PROBEIN\n"
                       "HOST_TPS=ECHOTP,UPPERTP\nATTACH_TIMEOUT=5\nBUSY_POLL_US=150\n"
                       "MAX_CONVERSATIONS_PER_CLIENT=100000\nMAX_TPS_PER_CLIENT=7\n"
                       "MAX_EXEC_CHILDREN=2\n"
                       "[TP ECHOTP]\nKIND=echo\nDELAY_MS=250\nEND=keep\n"
                       "[TP UPPERTP]\nKIND=exec\nCOMMAND=tr a-z A-Z\nTRANSLATE=1\nTIME_LIMIT=3\n",
                   config, error))
      << error;
  EXPECT_EQ(config.listen, "127.0.0.1:7000");
  EXPECT_EQ(config.local_lus, std::vector<std::string>{"LOCALLU"});
  EXPECT_EQ(config.local_tps, (std::vector<std::string>{"HOSTGATE", "PROBEIN"}));
  EXPECT_EQ(config.attach_timeout_ms, 5000);
  EXPECT_EQ(config.busy_poll_us, 150);
  EXPECT_EQ(config.max_conversations_per_client, 100000u);
  EXPECT_EQ(config.max_tps_per_client, 7u);
  EXPECT_EQ(config.max_exec_children, 2u);
  ASSERT_EQ(config.host_tps.size(), 2u);
  const host_tp_config* echo = node_config_host_tp(config, "ECHOTP");
  ASSERT_NE(echo, nullptr);
  EXPECT_EQ(echo->kind, host_tp_kind::echo);
  EXPECT_EQ(echo->delay_ms, 250);
  EXPECT_TRUE(echo->keep_open);
  const host_tp_config* upper = node_config_host_tp(config, "UPPERTP");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(upper->kind, host_tp_kind::exec);
  EXPECT_EQ(upper->command, "tr a-z A-Z");
  EXPECT_TRUE(upper->translate);
  EXPECT_EQ(upper->time_limit_ms, 3000);
  EXPECT_FALSE(upper->keep_open);
  EXPECT_EQ(node_config_host_tp(config, "echotp"), nullptr);  // letter case counts
}

// A node that is not told otherwise sleeps whenever nothing is ready.
TEST_F(ConfigTest, OptionalKeysHaveTheirDefaults) {
  node_config config;
  std::string error;
  ASSERT_TRUE(load(base, config, error)) << error;
  EXPECT_EQ(config.attach_timeout_ms, 30000);
  EXPECT_EQ(config.busy_poll_us, 0);
  EXPECT_EQ(config.max_conversations_per_client, 1000u);
  EXPECT_EQ(config.max_tps_per_client, 100u);
  EXPECT_EQ(config.max_exec_children, 16u);
  EXPECT_TRUE(config.host_tps.empty());
}

TEST_F(ConfigTest, RefusesWhatItCannotServe) {
  struct refusal_case {
    std::string text;
    std::string message;
  };
  const refusal_case cases[] = {
      {"[NODE]\nPARTNER_LUS=HOSTLU\nMODES=#INTER\n", "[NODE] LOCAL_LUS is missing"},
      {"[NODE]\nLOCAL_LUS=LOCALLU\nMODES=#INTER\n", "[NODE] PARTNER_LUS is missing"},
      {"[NODE]\nLOCAL_LUS=LOCALLU\nPARTNER_LUS=HOSTLU\n", "[NODE] MODES is missing"},
      {"[NODE]\nLOCAL_LUS=TOOLONGALIAS\nPARTNER_LUS=HOSTLU\nMODES=#INTER\n",
       "[NODE] LOCAL_LUS: \"TOOLONGALIAS\" is not a name of 1 to 8 characters"},
      {"[NODE]\nLOCAL_LUS=A,,B\nPARTNER_LUS=HOSTLU\nMODES=#INTER\n",
       "[NODE] LOCAL_LUS: \"\" is not a name of 1 to 8 characters"},
      {std::string(base) + "ATTACH_TIMEOUT=0\n",
       "[NODE] ATTACH_TIMEOUT: \"0\" is not a number from 1 to 3600"},
      {std::string(base) + "BUSY_POLL_US=10001\n",
       "[NODE] BUSY_POLL_US: \"10001\" is not a number from 0 to 10000"},
      {std::string(base) + "MAX_CONVERSATIONS_PER_CLIENT=0\n",
       "[NODE] MAX_CONVERSATIONS_PER_CLIENT: \"0\" is not a number from 1 to 1000000"},
      {std::string(base) + "MAX_TPS_PER_CLIENT=many\n",
       "[NODE] MAX_TPS_PER_CLIENT: \"many\" is not a number from 1 to 1000000"},
      {std::string(base) + "MAX_EXEC_CHILDREN=10001\n",
       "[NODE] MAX_EXEC_CHILDREN: \"10001\" is not a number from 1 to 10000"},
      {std::string(base) + "HOST_TPS=X\n", "[TP X] KIND: \"\" is not echo, reply, exec or replay"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=reply\n", "[TP X] TEXT is missing"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=exec\n", "[TP X] COMMAND is missing"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nDELAY_MS=soon\n",
       "[TP X] DELAY_MS: \"soon\" is not a number from 0 to 600000"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nEND=never\n",
       "[TP X] END: \"never\" is not deallocate or keep"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\n", "[TP X] FILE is missing"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=/nonexistent/r.txt\n",
       "[TP X] FILE: /nonexistent/r.txt: No such file or directory"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=" + bad_replay_ + "\n",
       "[TP X] FILE: " + bad_replay_ + ":3: not hexadecimal bytes"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=/dev/zero\n",
       "[TP X] FILE: /dev/zero: not a regular file"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=r\nFILE_LIMIT_MB=0\n",
       "[TP X] FILE_LIMIT_MB: \"0\" is not a number from 1 to 1048576"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=r\nMATCH=4-2\n",
       "[TP X] MATCH: \"4-2\" is not a byte range (N-M with M >= N, N, or N-)"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=replay\nFILE=r\nMISS=reply\n",
       "[TP X] MISS: \"reply\" is not abend, silence or reply:TEXT"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT=crash\n",
       "[TP X] FAULT: \"crash\" is not abend, silence, oversized or slow"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT=abend\nFAULT_RATE=101\n",
       "[TP X] FAULT_RATE: \"101\" is not a number from 0 to 100"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT=abend\nFAULT_SEED=-1\n",
       "[TP X] FAULT_SEED: \"-1\" is not a number from 0 to 18446744073709551615"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT_RATE=5\n",
       "[TP X] FAULT_RATE without FAULT"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT_SEED=5\n",
       "[TP X] FAULT_SEED without FAULT"},
      {std::string(base) + "HOST_TPS=X\n[TP X]\nKIND=echo\nFAULT=slow\n",
       "[TP X] FAULT=slow needs DELAY_MS, the delay of a faulty answer"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.text);
    node_config config;
    std::string error;
    EXPECT_FALSE(load(c.text, config, error));
    EXPECT_EQ(error, c.message);
  }
  node_config config;
  std::string error;
  EXPECT_FALSE(node_config_load("/nonexistent/appcnode.ini", config, error));
  EXPECT_EQ(error, "cannot open /nonexistent/appcnode.ini");
}

}  // namespace
