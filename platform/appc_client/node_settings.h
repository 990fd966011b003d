// Where the client finds its node and the secret it proves there.
//
// The endpoint is the first of: the environment variable APPCNODE_ENDPOINT, ENDPOINT in the
// [NODE] section of the stand-in's settings file, 127.0.0.1:7261. The secret file is the first
// of: APPCNODE_SECRET_FILE, SECRET_FILE of that section (a relative path is taken from the
// settings file's folder), none. The settings file lets a program that has no environment of
// its own (a Windows service) reach a node: on Windows it is nodeappc.ini beside the stand-in
// DLL (standin_settings_file); the Linux client has none and takes the environment.
//
// Both are read afresh on every connection. Reads the process's environment: call from the one
// thread that issues APPC verbs.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* default_node_endpoint = "127.0.0.1:7261";

struct node_settings {
  std::string endpoint;
  // How the operator named the endpoint, for messages: APPCNODE_ENDPOINT="..." or
  // ENDPOINT="..." in FILE (empty for the default).
  std::string endpoint_origin;
  std::string secret_file;  // empty: none
};

// The settings from the environment and the settings file at ini_path (empty: none).
node_settings node_settings_find(const std::string& ini_path);

// The path of the stand-in's settings file, or empty where there is none.
std::string standin_settings_file();

// The secret held by the file (see wire_secret_of_text); false when it cannot be read or holds
// none.
bool node_secret_read(const std::string& path, std::vector<unsigned char>& secret);
