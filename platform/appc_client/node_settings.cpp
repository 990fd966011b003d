/*
 * Resolves the node endpoint and the secret file from the process environment first, then from the
 * [NODE] section of a settings file, and otherwise falls back to a fixed endpoint and no secret
 * file. node_settings_find consults the file through setting() only for a key whose variable is
 * unset or empty. A relative SECRET_FILE is passed through beside(), so it is found in the
 * settings file's folder. node_secret_read turns a secret file into bytes.
 */
#include "platform/appc_client/node_settings.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/appc_client/wire.h"
#include "platform/profile.h"

namespace {

constexpr std::size_t value_size = 1024;

std::string setting(const std::string& ini_path, const char* key) {
  if (ini_path.empty()) return "";
  // Zero-filled, so the text ends at a NUL even where nothing is written into it.
  std::array<char, value_size> value{};
  profile_get_string("NODE", key, "", value.data(), static_cast<std::uint32_t>(value.size()),
                     ini_path.c_str());
  return value.data();
}

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Absolute on either system: from a root (/ or \), or a drive (C:).
bool is_absolute(const std::string& path) {
  return (!path.empty() && (path[0] == '/' || path[0] == '\\')) ||
         (path.size() >= 2 && path[1] == ':');
}

std::string beside(const std::string& ini_path, const std::string& file) {
  if (is_absolute(file)) return file;
  std::size_t separator = ini_path.find_last_of("\\/");
  // With ini /tmp/a/node.ini and node.secret this gives /tmp/a/node.secret; an ini path without a
  // separator leaves the file as given.
  return separator == std::string::npos ? file : ini_path.substr(0, separator + 1) + file;
}

}  // namespace

node_settings node_settings_find(const std::string& ini_path) {
  node_settings settings;
  if (const char* endpoint = environment("APPCNODE_ENDPOINT")) {
    settings.endpoint = endpoint;
    settings.endpoint_origin = "APPCNODE_ENDPOINT=\"" + settings.endpoint + "\"";
  } else if (std::string endpoint = setting(ini_path, "ENDPOINT"); !endpoint.empty()) {
    settings.endpoint = endpoint;
    settings.endpoint_origin = "ENDPOINT=\"" + endpoint + "\" in " + ini_path;
  } else {
    settings.endpoint = default_node_endpoint;
  }
  if (const char* secret_file = environment("APPCNODE_SECRET_FILE")) {
    // A path from the environment is used as given, not resolved beside the settings file.
    settings.secret_file = secret_file;
  } else if (std::string secret_file = setting(ini_path, "SECRET_FILE"); !secret_file.empty()) {
    settings.secret_file = beside(ini_path, secret_file);
  }
  return settings;
}

bool node_secret_read(const std::string& path, std::vector<unsigned char>& secret) {
  std::FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // The buffer is one byte over the limit, so a longer file shows up as a read past it: the test's
  // 4097-byte file gives false.
  std::array<char, wire_max_secret_file + 1> buffer{};
  std::size_t length = std::fread(buffer.data(), 1, buffer.size(), file);
  const bool read_whole = std::ferror(file) == 0 && length <= wire_max_secret_file;
  std::fclose(file);
  if (read_whole) secret = wire_secret_of_text(std::string_view(buffer.data(), length));
  // Wipes the secret's text from the stack buffer.
  buffer.fill('\0');
  return read_whole && !secret.empty();
}
