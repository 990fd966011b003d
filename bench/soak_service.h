// The services under load started for a soak run: the node on a free loopback port, netgate in
// front of its echo TP; ready once they accept connections.
#pragma once

#include <sys/types.h>

#include <string>

#include "bench/soak_process.h"

// A loopback port the kernel has just handed out and that nobody holds now.
std::string soak_free_port();
// True once something accepts connections on 127.0.0.1:port (waits at most 10 seconds).
bool soak_wait_for_listener(const std::string& port);

// Starts the node in directory on a free port, with LOCALLU, HOSTLU, #INTER and the given
// TP lists (host TP sections follow as given), and points APPCNODE_ENDPOINT of this process,
// and so of the programs it starts, at it. Returns the node's process id once it listens, or
// -1.
pid_t soak_start_node(const std::string& node_path, const soak_directory& directory,
                      const std::string& local_tps, const std::string& host_tps,
                      const std::string& sections);

// netgate on gateway_port, in directory, in front of the echo TP ECHOTP of a node started
// there as soak_start_node does (EBCDIC 1, no packed fields). A process that could not be
// started has the id -1; the caller waits for netgate's listener.
struct soak_echo_gateway {
  pid_t node;
  pid_t netgate;
};
soak_echo_gateway soak_start_echo_gateway(const std::string& node_path,
                                          const std::string& netgate_path,
                                          const soak_directory& directory,
                                          const std::string& gateway_port);
