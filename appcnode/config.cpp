#include "appcnode/config.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/profile.h"

namespace {

constexpr std::uint32_t value_size = 4096;
constexpr std::size_t lu_width = 8;
constexpr std::size_t mode_width = 8;
constexpr std::size_t tp_width = 64;

std::string read_value(const char* path, const std::string& section, const char* key) {
  std::array<char, value_size> buffer{};
  profile_get_string(section.c_str(), key, "", buffer.data(), value_size, path);
  return buffer.data();
}

std::string trimmed(const std::string& text) {
  std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A comma-separated list; every element must be 1..width characters.
bool read_list(const char* path, const char* key, std::size_t width, bool required,
               std::vector<std::string>& names, std::string& error) {
  std::string value = read_value(path, "NODE", key);
  names.clear();
  std::size_t start = 0;
  while (!value.empty() && start <= value.size()) {
    std::size_t comma = value.find(',', start);
    if (comma == std::string::npos) comma = value.size();
    std::string name = trimmed(value.substr(start, comma - start));
    if (name.empty() || name.size() > width) {
      error = std::string("[NODE] ") + key + ": \"" + name + "\" is not a name of 1 to " +
              std::to_string(width) + " characters";
      return false;
    }
    names.push_back(name);
    start = comma + 1;
  }
  if (required && names.empty()) {
    error = std::string("[NODE] ") + key + " is missing";
    return false;
  }
  return true;
}

// An optional decimal integer in [low, high]; absent keeps value.
bool read_number(const char* path, const std::string& section, const char* key, long low, long high,
                 int& value, std::string& error) {
  std::string text = trimmed(read_value(path, section, key));
  if (text.empty()) return true;
  char* end = nullptr;
  errno = 0;
  long number = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || number < low || number > high) {
    error = "[" + section + "] " + key + ": \"" + text + "\" is not a number from " +
            std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  value = static_cast<int>(number);
  return true;
}

// A relative path is taken from the folder of the configuration file.
std::string beside(const char* config_path, const std::string& file) {
  if (file.empty() || file.front() == '/') return file;
  std::string folder = config_path;
  std::size_t slash = folder.rfind('/');
  return slash == std::string::npos ? file : folder.substr(0, slash + 1) + file;
}

bool read_replay(const char* path, const std::string& section, host_tp_config& tp,
                 std::string& error) {
  std::string file = trimmed(read_value(path, section, "FILE"));
  if (file.empty()) {
    error = "[" + section + "] FILE is missing";
    return false;
  }
  std::vector<byte_range> match;
  std::string match_text = trimmed(read_value(path, section, "MATCH"));
  if (!match_text.empty() && !parse_byte_ranges(match_text, match, error)) {
    error = "[" + section + "] MATCH: " + error;
    return false;
  }
  std::string miss = trimmed(read_value(path, section, "MISS"));
  if (miss.empty() || miss == "abend") {
    tp.miss = miss_action::abend;
  } else if (miss == "silence") {
    tp.miss = miss_action::silence;
  } else if (miss.substr(0, 6) == "reply:") {
    tp.miss = miss_action::reply;
    tp.miss_text = miss.substr(6);
  } else {
    error = "[" + section + "] MISS: \"" + miss + "\" is not abend, silence or reply:TEXT";
    return false;
  }
  constexpr long most_megabytes = 1L << 20;
  int limit_megabytes = static_cast<int>(replay_file_limit_default >> 20);
  if (!read_number(path, section, "FILE_LIMIT_MB", 1, most_megabytes, limit_megabytes, error)) {
    return false;
  }
  std::vector<replay_entry> entries;
  if (!replay_read(beside(path, file), entries, error,
                   static_cast<std::uint64_t>(limit_megabytes) << 20)) {
    error = "[" + section + "] FILE: " + error;
    return false;
  }
  tp.replies = std::make_shared<replay_table>(std::move(match));
  for (replay_entry& entry : entries) tp.replies->add(std::move(entry));
  tp.replay_entries = entries.size();
  return true;
}

bool read_fault(const char* path, const std::string& section, host_tp_config& tp,
                std::string& error) {
  std::string fault = trimmed(read_value(path, section, "FAULT"));
  if (fault.empty()) {
    for (const char* key : {"FAULT_RATE", "FAULT_SEED"}) {
      if (!trimmed(read_value(path, section, key)).empty()) {
        error = "[" + section + "] " + key + " without FAULT";
        return false;
      }
    }
    return true;
  }
  if (!parse_fault_kind(fault, tp.fault)) {
    error = "[" + section + "] FAULT: \"" + fault + "\" is not abend, silence, oversized or slow";
    return false;
  }
  if (!read_number(path, section, "FAULT_RATE", 0, 100, tp.fault_rate, error)) return false;
  std::string seed = trimmed(read_value(path, section, "FAULT_SEED"));
  if (!seed.empty()) {
    char* end = nullptr;
    errno = 0;
    unsigned long long value = std::strtoull(seed.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || seed.front() == '-') {
      error = "[" + section + "] FAULT_SEED: \"" + seed + "\" is not a number from 0 to " +
              std::to_string(UINT64_MAX);
      return false;
    }
    tp.fault_seed = value;
  }
  if (tp.fault == fault_kind::slow && tp.delay_ms == 0) {
    error = "[" + section + "] FAULT=slow needs DELAY_MS, the delay of a faulty answer";
    return false;
  }
  tp.faults = std::make_shared<fault_dice>(tp.fault_seed, tp.fault_rate);
  return true;
}

bool read_host_tp(const char* path, host_tp_config& tp, std::string& error) {
  std::string section = "TP " + tp.name;
  std::string kind = trimmed(read_value(path, section, "KIND"));
  if (kind == "echo") {
    tp.kind = host_tp_kind::echo;
  } else if (kind == "reply") {
    tp.kind = host_tp_kind::reply;
    tp.text = read_value(path, section, "TEXT");
    if (tp.text.empty()) {
      error = "[" + section + "] TEXT is missing";
      return false;
    }
  } else if (kind == "exec") {
    tp.kind = host_tp_kind::exec;
    tp.command = read_value(path, section, "COMMAND");
    if (tp.command.empty()) {
      error = "[" + section + "] COMMAND is missing";
      return false;
    }
  } else if (kind == "replay") {
    tp.kind = host_tp_kind::replay;
    if (!read_replay(path, section, tp, error)) return false;
  } else {
    error = "[" + section + "] KIND: \"" + kind + "\" is not echo, reply, exec or replay";
    return false;
  }
  int translate = 0;
  int time_limit_s = tp.time_limit_ms / 1000;
  if (!read_number(path, section, "TRANSLATE", 0, 1, translate, error) ||
      !read_number(path, section, "TIME_LIMIT", 1, 3600, time_limit_s, error) ||
      !read_number(path, section, "DELAY_MS", 0, 600000, tp.delay_ms, error)) {
    return false;
  }
  tp.translate = translate != 0;
  tp.time_limit_ms = time_limit_s * 1000;
  std::string end = trimmed(read_value(path, section, "END"));
  if (end.empty() || end == "deallocate") {
    tp.keep_open = false;
  } else if (end == "keep") {
    tp.keep_open = true;
  } else {
    error = "[" + section + "] END: \"" + end + "\" is not deallocate or keep";
    return false;
  }
  return read_fault(path, section, tp, error);
}

// The per-client limits of [NODE].
bool read_limits(const char* path, node_config& config, std::string& error) {
  struct limit_key {
    const char* key;
    long high;
    std::size_t& value;
  };
  const limit_key keys[] = {
      {"MAX_CONVERSATIONS_PER_CLIENT", 1000000, config.max_conversations_per_client},
      {"MAX_TPS_PER_CLIENT", 1000000, config.max_tps_per_client},
      {"MAX_EXEC_CHILDREN", 10000, config.max_exec_children},
  };
  for (const limit_key& limit : keys) {
    int value = static_cast<int>(limit.value);
    if (!read_number(path, "NODE", limit.key, 1, limit.high, value, error)) return false;
    limit.value = static_cast<std::size_t>(value);
  }
  return true;
}

}  // namespace

bool node_config_load(const char* path, node_config& config, std::string& error) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    error = std::string("cannot open ") + path;
    return false;
  }
  std::fclose(file);
  config = node_config{};
  config.listen = trimmed(read_value(path, "NODE", "LISTEN"));
  std::vector<std::string> host_tps;
  int attach_timeout_s = config.attach_timeout_ms / 1000;
  if (!read_list(path, "LOCAL_LUS", lu_width, true, config.local_lus, error) ||
      !read_list(path, "PARTNER_LUS", lu_width, true, config.partner_lus, error) ||
      !read_list(path, "MODES", mode_width, true, config.modes, error) ||
      !read_list(path, "LOCAL_TPS", tp_width, false, config.local_tps, error) ||
      !read_list(path, "HOST_TPS", tp_width, false, host_tps, error) ||
      !read_number(path, "NODE", "ATTACH_TIMEOUT", 1, 3600, attach_timeout_s, error) ||
      !read_number(path, "NODE", "BUSY_POLL_US", 0, 10000, config.busy_poll_us, error)) {
    return false;
  }
  config.attach_timeout_ms = attach_timeout_s * 1000;
  if (!read_limits(path, config, error)) return false;
  for (const std::string& name : host_tps) {
    host_tp_config tp;
    tp.name = name;
    if (!read_host_tp(path, tp, error)) return false;
    config.host_tps.push_back(tp);
  }
  return true;
}

const host_tp_config* node_config_host_tp(const node_config& config, const std::string& name) {
  for (const host_tp_config& tp : config.host_tps) {
    if (tp.name == name) return &tp;
  }
  return nullptr;
}

bool node_config_has(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& entry : names) {
    if (entry == name) return true;
  }
  return false;
}
