// The verb requests of the node's tests, filled as a program fills its verb blocks: LU aliases
// blank-padded ASCII, mode and TP names blank-padded EBCDIC (the gateway's table).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "appc/charset.h"
#include "appcnode/identifiers.h"
#include "platform/appc_client/wire.h"
#include "platform/winappc.h"

// Builds an N-byte name field: filled with the EBCDIC or ASCII blank, then each character of name
// copied in, through ascii_to_ebcdic_table when ebcdic, and a name longer than N cut at N; for
// example name_field<8>("HOSTLU", false) gives HOSTLU and two spaces.
template <std::size_t N>
inline std::array<char, N> name_field(const std::string& name, bool ebcdic) {
  std::array<char, N> field;
  field.fill(ebcdic ? '\x40' : ' ');
  for (std::size_t i = 0; i < name.size() && i < N; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    field[i] = static_cast<char>(ebcdic ? ascii_to_ebcdic_table[c] : c);
  }
  return field;
}

// The text's bytes as they stand, with no terminator and no EBCDIC conversion, so conversation
// data travels exactly as given.
inline std::vector<unsigned char> bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Common start of every request here: a mapped conversation, with the default tp_key and
// conversation id 0 unless the caller names them.
inline wire_verb_request verb(std::uint16_t opcode, const tp_key& tp = {},
                              std::uint32_t conv_id = 0) {
  wire_verb_request request;
  request.opcode = opcode;
  request.opext = AP_MAPPED_CONVERSATION;
  request.tp_id = tp;
  request.conv_id = conv_id;
  return request;
}

// Carries no TP id, only the ASCII LU alias and the EBCDIC TP name NETGATE.
inline wire_verb_request tp_started(const std::string& lu) {
  wire_verb_request request = verb(AP_TP_STARTED);
  request.lu_alias = name_field<8>(lu, false);
  request.tp_name = name_field<64>("NETGATE", true);
  return request;
}

// By default no sync level, partner LU HOSTLU and mode #INTER.
inline wire_verb_request allocate(const tp_key& tp, const std::string& tp_name,
                                  std::uint8_t sync_level = AP_NONE,
                                  const std::string& partner = "HOSTLU",
                                  const std::string& mode = "#INTER") {
  wire_verb_request request = verb(AP_M_ALLOCATE, tp);
  request.plu_alias = name_field<8>(partner, false);
  request.mode_name = name_field<8>(mode, true);
  request.tp_name = name_field<64>(tp_name, true);
  request.sync_level = sync_level;
  return request;
}

inline wire_verb_request send_data(const tp_key& tp, std::uint32_t conv_id, const std::string& data,
                                   std::uint8_t type = 0) {
  wire_verb_request request = verb(AP_M_SEND_DATA, tp, conv_id);
  request.data = bytes(data);
  request.send_type = type;
  return request;
}

// Reads at most max_len bytes, 5000 by default; rtn_status is copied into the request unchanged.
inline wire_verb_request receive(const tp_key& tp, std::uint32_t conv_id,
                                 std::uint16_t max_len = 5000, std::uint8_t rtn_status = 1) {
  wire_verb_request request = verb(AP_M_RECEIVE_AND_WAIT, tp, conv_id);
  request.max_len = max_len;
  request.rtn_status = rtn_status;
  return request;
}

inline wire_verb_request deallocate(const tp_key& tp, std::uint32_t conv_id, std::uint8_t type) {
  wire_verb_request request = verb(AP_M_DEALLOCATE, tp, conv_id);
  request.dealloc_type = type;
  return request;
}

// Names only the TP to wait for; no TP id or conversation id is set.
inline wire_verb_request receive_allocate(const std::string& tp_name) {
  wire_verb_request request = verb(AP_RECEIVE_ALLOCATE);
  request.tp_name = name_field<64>(tp_name, true);
  return request;
}
