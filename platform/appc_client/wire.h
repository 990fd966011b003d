// The wire protocol between the APPC client library and appcnode, one TCP connection per
// client process.
//
// Every message is a frame: a 4-byte little-endian body length, then the body; the body starts
// with a one-byte message type. All integers are little-endian and every field has a fixed
// width, so a 32-bit client and a 64-bit node read the same bytes. A body longer than
// wire_max_body, a body of the wrong size for its type or an unknown type is malformed: the
// node disconnects the client that sent it.
//
// Conversation of a connection:
//   client -> hello (magic, protocol version, process id)
//   node   -> hello_reply (magic, the node's version, status, nonce). Status 0: accepted.
//             Status 1: version refused, in the short form every version keeps (magic,
//             version, status; wire_version_refusal), so that a client of any version can
//             read it; the node then closes. Status 2: the node requires the shared secret;
//             the nonce, drawn afresh for this connection, is the challenge:
//   client -> proof (the HMAC-SHA256 of the nonce under the secret, see wire_proof_of; empty
//             when the client has no secret: the secret itself never travels)
//   node   -> proof_reply (status 0 accepted, 1 refused; after a refusal the node closes)
//   then, one at a time: client -> verb, node -> verb_reply. While a verb is outstanding the
//   client may send cancel once; the node then answers the outstanding verb at once (with
//   AP_CANCELLED unless it had already completed). Exactly one verb_reply answers each verb,
//   and every verb goes to the node: the client answers none itself and keeps no copy of the
//   node's conversations.
//   An AP_OK reply to MC_ALLOCATE, RECEIVE_ALLOCATE or a verb on a conversation carries the
//   conversation's state after the verb in conv_state, or 0 where the verb ended it.
//   A TP_STARTED verb carrying a non-zero TP identifier re-creates that TP for a client that
//   reconnected after losing its node; the node refuses an identifier a TP already holds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/appc_client/hmac_sha256.h"

inline constexpr std::uint32_t wire_magic = 0x4E435041;  // "APCN" on the wire
inline constexpr std::uint16_t wire_version = 4;
inline constexpr std::size_t wire_header_size = 4;
inline constexpr std::size_t wire_max_data = 65535;
inline constexpr std::size_t wire_max_body = 256 + wire_max_data;
// Bytes a conversation may hold for its receiver (sent but not yet received); the node refuses
// a send beyond it with AP_UNSUCCESSFUL.
inline constexpr std::size_t wire_conversation_byte_limit = 1 << 20;

enum class wire_type : std::uint8_t {
  hello = 1,
  hello_reply = 2,
  verb = 3,
  verb_reply = 4,
  cancel = 5,
  // 6 carried the posted verbs of version 2 and stays unused
  proof = 7,
  proof_reply = 8,
};

inline constexpr std::uint16_t wire_hello_accepted = 0;
inline constexpr std::uint16_t wire_hello_version_refused = 1;
inline constexpr std::uint16_t wire_hello_proof_required = 2;
inline constexpr std::uint16_t wire_proof_accepted = 0;
inline constexpr std::uint16_t wire_proof_refused = 1;

inline constexpr std::size_t wire_nonce_size = 32;
using wire_nonce = std::array<unsigned char, wire_nonce_size>;

struct wire_hello {
  std::uint32_t magic = wire_magic;
  std::uint16_t version = wire_version;
  std::uint32_t process_id = 0;
};

struct wire_hello_reply {
  std::uint32_t magic = wire_magic;
  std::uint16_t version = wire_version;
  std::uint16_t status = wire_hello_accepted;
  wire_nonce nonce{};  // zeros unless status is wire_hello_proof_required
};

// The hello_reply of a version refusal: its first three fields only.
struct wire_version_refusal {
  std::uint32_t magic = wire_magic;
  std::uint16_t version = wire_version;
  std::uint16_t status = wire_hello_version_refused;
};

struct wire_proof {
  std::vector<unsigned char> mac;  // sha256_size bytes, or none
};

struct wire_proof_reply {
  std::uint16_t status = wire_proof_accepted;
};

// The inputs of one verb, whatever its operation code; fields a verb does not use are zero.
// Names travel as the block holds them (LU aliases ASCII, mode and TP names EBCDIC, all
// blank-padded).
struct wire_verb_request {
  std::uint16_t opcode = 0;
  std::uint8_t opext = 0;
  std::array<unsigned char, 8> tp_id{};
  std::uint32_t conv_id = 0;
  std::array<char, 8> lu_alias{};
  std::array<char, 8> plu_alias{};
  std::array<char, 8> mode_name{};
  std::array<char, 64> tp_name{};
  std::uint8_t sync_level = 0;
  std::uint8_t rtn_ctl = 0;
  std::uint8_t security = 0;
  std::uint8_t dealloc_type = 0;
  std::uint8_t send_type = 0;
  std::uint8_t rtn_status = 0;
  std::uint8_t end_type = 0;
  std::uint16_t max_len = 0;
  std::vector<unsigned char> data;  // at most wire_max_data bytes
  bool operator==(const wire_verb_request&) const = default;
};

// The outputs of one verb.
struct wire_verb_reply {
  std::uint16_t primary_rc = 0;
  std::uint32_t secondary_rc = 0;
  std::array<unsigned char, 8> tp_id{};
  std::uint32_t conv_id = 0;
  std::uint16_t what_rcvd = 0;
  std::uint8_t conv_state = 0;
  std::vector<unsigned char> data;  // at most wire_max_data bytes
  bool operator==(const wire_verb_reply&) const = default;
};

// Whole frames (header and body), ready to send. Data beyond wire_max_data is not sent.
std::vector<unsigned char> wire_frame(const wire_hello& message);
std::vector<unsigned char> wire_frame(const wire_hello_reply& message);
std::vector<unsigned char> wire_frame(const wire_version_refusal& message);
std::vector<unsigned char> wire_frame(const wire_proof& message);
std::vector<unsigned char> wire_frame(const wire_proof_reply& message);
std::vector<unsigned char> wire_frame(const wire_verb_request& message);
std::vector<unsigned char> wire_frame(const wire_verb_reply& message);
std::vector<unsigned char> wire_cancel_frame();

// The body length announced by a frame header, or -1 when it is 0 or above wire_max_body.
long wire_body_length(std::span<const unsigned char, wire_header_size> header);

// The type byte of a body (0 for an empty body).
std::uint8_t wire_body_type(std::span<const unsigned char> body);

// Each decoder takes a whole body and returns false unless it is exactly one well-formed
// message of its type.
bool wire_decode(std::span<const unsigned char> body, wire_hello& message);
bool wire_decode(std::span<const unsigned char> body, wire_hello_reply& message);
bool wire_decode(std::span<const unsigned char> body, wire_version_refusal& message);
bool wire_decode(std::span<const unsigned char> body, wire_proof& message);
bool wire_decode(std::span<const unsigned char> body, wire_proof_reply& message);
bool wire_decode(std::span<const unsigned char> body, wire_verb_request& message);
bool wire_decode(std::span<const unsigned char> body, wire_verb_reply& message);

// The shared secret held in a file's text: the text less its trailing line ends and blanks, so
// that a file written by an editor or by `echo` gives the same secret on both sides. A secret
// file holds at most wire_max_secret_file bytes.
inline constexpr std::size_t wire_max_secret_file = 4096;
std::vector<unsigned char> wire_secret_of_text(std::string_view text);

// What a client proves the secret with: HMAC-SHA256 under the secret of the label
// "appcnode proof" followed by the node's nonce.
sha256_digest wire_proof_of(std::span<const unsigned char> secret, const wire_nonce& nonce);
