/*
 * Starts the services a soak run loads: soak_start_node writes appcnode.ini on a free loopback
 * port, spawns the node and waits until its port accepts connections; soak_start_echo_gateway adds
 * a netgate configuration aimed at the node's ECHOTP and spawns netgate after the node.
 */
#include "bench/soak_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/net.h"

std::string soak_free_port() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // Binding port 0 (the address is zeroed) lets the kernel choose; getsockname reads the choice
  // back before the probe is closed.
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
  close(probe);
  return std::to_string(ntohs(address.sin_port));
}

bool soak_wait_for_listener(const std::string& port) {
  // 200 connects 50 ms apart, about ten seconds; each successful probe is closed at once.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const net_socket probe = net_connect_to("127.0.0.1", port.c_str());
    if (probe != net_invalid_socket) {
      net_close(probe);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "nothing listens on port %s\n", port.c_str());
  return false;
}

pid_t soak_start_node(const std::string& node_path, const soak_directory& directory,
                      const std::string& local_tps, const std::string& host_tps,
                      const std::string& sections) {
  const std::string port = soak_free_port();
  const std::string endpoint = "127.0.0.1:" + port;
  // Overwrites any earlier value; soak_spawn passes environ, so the node and later children
  // inherit it.
  setenv("APPCNODE_ENDPOINT", endpoint.c_str(), 1);
  directory.write("appcnode.ini",
                  "[NODE]\nLISTEN=" + endpoint +
                      "\nLOCAL_LUS=LOCALLU\nPARTNER_LUS=HOSTLU\nMODES=#INTER\nLOCAL_TPS=" +
                      local_tps + "\nHOST_TPS=" + host_tps + "\nATTACH_TIMEOUT=300\n\n" + sections);
  const pid_t node =
      soak_spawn({node_path, "--config", directory.file("appcnode.ini")}, directory.path());
  if (node > 0 && soak_wait_for_listener(port)) return node;
  // Also reached with node -1, where soak_stop returns at once.
  soak_stop(node, 5);
  return -1;
}

soak_echo_gateway soak_start_echo_gateway(const std::string& node_path,
                                          const std::string& netgate_path,
                                          const soak_directory& directory,
                                          const std::string& gateway_port) {
  directory.write("netgate.ini",
                  "[APPC]\nPORT=" + gateway_port +
                      "\nLOCAL_LU=LOCALLU\nLOCAL_TP=NETGATE\nREMOTE_LU=HOSTLU\nREMOTE_TP=ECHOTP\n"
                      "MODE_NAME=#INTER\nEBCDIC=1\nPACK1=0\nPACK1_SIZE=0\nPACK2=0\nPACK2_SIZE=0\n"
                      "PACK3=0\nPACK3_SIZE=0\n");
  // The node is started, and listening, before netgate is spawned; netgate's own listener is not
  // awaited here.
  const pid_t node =
      soak_start_node(node_path, directory, "NETGATE", "ECHOTP", "[TP ECHOTP]\nKIND=echo\n");
  const pid_t netgate = soak_spawn({netgate_path, directory.file("netgate.ini")}, directory.path());
  return {node, netgate};
}
