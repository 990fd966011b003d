/*
 * Builds and reads the frames of the wire protocol. Each message type has one fields() overload
 * that ties its members in wire order, and encode and decode both walk that tuple, so the one list
 * fixes the layout in both directions. frame_writer reserves the length header, writes the type
 * byte and then each field little-endian, and patches the body length in finish(). body_reader
 * checks the type byte first and records any overrun in a flag instead of stopping, so decode
 * learns the outcome once, from complete(). The remaining functions check a header's length, peek
 * at a body's type, trim secret text and compute the proof.
 */
#include "platform/appc_client/wire.h"

#include <algorithm>
#include <tuple>
#include <type_traits>

namespace {

// The fields of each message in wire order: the one list both the encoder and the decoder
// walk. A const message gives const references (encoding), a mutable one references (decoding).
template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_hello>
auto fields(M& m) { return std::tie(m.magic, m.version, m.process_id); }

// The nonce after the status gives this form a 41-byte body against 9 for wire_version_refusal,
// which shares its type byte, so complete() alone tells the two apart.
template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_hello_reply>
auto fields(M& m) { return std::tie(m.magic, m.version, m.status, m.nonce); }

template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_version_refusal>
auto fields(M& m) { return std::tie(m.magic, m.version, m.status); }

// mac is a vector, so it travels as a 2-byte length and its bytes; an empty mac gives a 3-byte
// body.
template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_proof>
auto fields(M& m) { return std::tie(m.mac); }

template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_proof_reply>
auto fields(M& m) { return std::tie(m.status); }

template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_verb_request>
auto fields(M& m) {
  // Reordering these names changes the layout on both sides at once. The fixed part of the body is
  // 113 bytes (conv_id starts at body offset 12), plus 2 for the data length, so a full 65535-byte
  // data field gives 65650, within wire_max_body.
  return std::tie(m.opcode, m.opext, m.tp_id, m.conv_id, m.lu_alias, m.plu_alias, m.mode_name,
                  m.tp_name, m.sync_level, m.rtn_ctl, m.security, m.dealloc_type, m.send_type,
                  m.rtn_status, m.end_type, m.max_len, m.data);
}

template <class M>
requires std::is_same_v<std::remove_const_t<M>, wire_verb_reply>
auto fields(M& m) {
  // A fixed 24-byte body, counting type byte and data length, before the data.
  return std::tie(m.primary_rc, m.secondary_rc, m.tp_id, m.conv_id, m.what_rcvd, m.conv_state,
                  m.data);
}

// The primary template gives wire_hello its type; every other message is tagged by a
// specialization below.
template <class M>
constexpr wire_type type_of = wire_type::hello;
template <>
constexpr wire_type type_of<wire_hello_reply> = wire_type::hello_reply;
// The short refusal carries the same type byte as the full hello_reply; only its length differs.
template <>
constexpr wire_type type_of<wire_version_refusal> = wire_type::hello_reply;
template <>
constexpr wire_type type_of<wire_proof> = wire_type::proof;
template <>
constexpr wire_type type_of<wire_proof_reply> = wire_type::proof_reply;
template <>
constexpr wire_type type_of<wire_verb_request> = wire_type::verb;
template <>
constexpr wire_type type_of<wire_verb_reply> = wire_type::verb_reply;

// Appends little-endian fields to a frame whose header is patched when the body is complete.
class frame_writer {
 public:
  // The header bytes start as zeros and are overwritten by finish(), so the type byte is always
  // the first body byte.
  explicit frame_writer(wire_type type) {
    bytes_.resize(wire_header_size);
    put(static_cast<std::uint8_t>(type));
  }
  template <class T>
  requires std::is_unsigned_v<T>
  void put(T value) {
    // Byte i is bits 8i to 8i+7, low byte first: an opcode of 0x000F is written as 0x0F, 0x00.
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes_.push_back(static_cast<unsigned char>(value >> (8 * i)));
    }
  }
  template <typename T, std::size_t N>
  void put(const std::array<T, N>& field) {
    // Name fields travel byte for byte at their fixed width, with no terminator or length.
    for (T c : field) bytes_.push_back(static_cast<unsigned char>(c));
  }
  // A length, then the bytes; data beyond wire_max_data is not sent.
  void put(const std::vector<unsigned char>& data) {
    // Example: 70000 bytes of data announce 65535 and send the first 65535; the length always fits
    // the 16-bit field because wire_max_data is 65535.
    std::size_t length = std::min(data.size(), wire_max_data);
    put(static_cast<std::uint16_t>(length));
    bytes_.insert(bytes_.end(), data.begin(), data.begin() + static_cast<long>(length));
  }
  std::vector<unsigned char> finish() {
    // The length counts the body only; a cancel frame, whose body is its type byte, gets a header
    // of 1, 0, 0, 0.
    std::uint32_t length = static_cast<std::uint32_t>(bytes_.size() - wire_header_size);
    for (std::size_t i = 0; i < wire_header_size; ++i) {
      bytes_[i] = static_cast<unsigned char>(length >> (8 * i));
    }
    // The bytes are moved out, so each writer is finished once.
    return std::move(bytes_);
  }

 private:
  std::vector<unsigned char> bytes_;
};

// Reads little-endian fields from a body; any read past the end marks the body bad.
class body_reader {
 public:
  // A wrong type byte clears good_ but the reads go on, so the failure surfaces only through
  // complete().
  body_reader(std::span<const unsigned char> body, wire_type type) : body_(body) {
    std::uint8_t found = 0;
    get(found);
    if (found != static_cast<std::uint8_t>(type)) good_ = false;
  }
  template <class T>
  requires std::is_unsigned_v<T>
  void get(T& value) {
    value = 0;
    // A read past the end supplies zero bytes; the value is then partial, but the body is already
    // marked bad.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T{next()} << (8 * i));
  }
  template <typename T, std::size_t N>
  void get(std::array<T, N>& field) {
    for (T& c : field) c = static_cast<T>(next());
  }
  void get(std::vector<unsigned char>& data) {
    std::uint16_t length = 0;
    get(length);
    // position_ never exceeds the body size, so the subtraction cannot wrap; a length announcing 3
    // bytes with 2 left fails here without copying anything.
    if (!good_ || body_.size() - position_ < length) {
      good_ = false;
      return;
    }
    data.assign(body_.begin() + static_cast<long>(position_),
                body_.begin() + static_cast<long>(position_ + length));
    position_ += length;
  }
  // True when every read stayed inside the body and the body held nothing more.
  bool complete() const { return good_ && position_ == body_.size(); }

 private:
  // Returns 0 without advancing, which keeps position_ at or below the body size.
  unsigned char next() {
    if (position_ >= body_.size()) {
      good_ = false;
      return 0;
    }
    return body_[position_++];
  }

  std::span<const unsigned char> body_;
  std::size_t position_ = 0;
  bool good_ = true;
};

template <class M>
std::vector<unsigned char> encode(const M& message) {
  frame_writer out(type_of<M>);
  // The comma fold writes the fields left to right, in the order fields() lists them.
  std::apply([&out](const auto&... field) { (out.put(field), ...); }, fields(message));
  return out.finish();
}

template <class M>
bool decode(std::span<const unsigned char> body, M& message) {
  body_reader in(body, type_of<M>);
  // On a false result the message may already hold some fields read from the body.
  std::apply([&in](auto&... field) { (in.get(field), ...); }, fields(message));
  return in.complete();
}

}  // namespace

std::vector<unsigned char> wire_frame(const wire_hello& message) { return encode(message); }
std::vector<unsigned char> wire_frame(const wire_hello_reply& message) { return encode(message); }
std::vector<unsigned char> wire_frame(const wire_version_refusal& message) {
  return encode(message);
}
std::vector<unsigned char> wire_frame(const wire_proof& message) { return encode(message); }
std::vector<unsigned char> wire_frame(const wire_proof_reply& message) { return encode(message); }
std::vector<unsigned char> wire_frame(const wire_verb_request& message) { return encode(message); }
std::vector<unsigned char> wire_frame(const wire_verb_reply& message) { return encode(message); }

// A cancel has no fields: its body is the type byte alone.
std::vector<unsigned char> wire_cancel_frame() { return frame_writer(wire_type::cancel).finish(); }

// Zero is refused because every body holds at least its type byte; the return type is long so -1
// can sit beside any accepted length.
long wire_body_length(std::span<const unsigned char, wire_header_size> header) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < wire_header_size; ++i) {
    length |= static_cast<std::uint32_t>(header[i]) << (8 * i);
  }
  // Example: 0xFF, 0x00, 0x01, 0x00 reads as 0x0100FF, exactly wire_max_body, and is accepted; one
  // more byte is refused.
  if (length == 0 || length > wire_max_body) return -1;
  return static_cast<long>(length);
}

std::uint8_t wire_body_type(std::span<const unsigned char> body) {
  // 0 matches no wire_type, so an empty body never passes for a known type.
  return body.empty() ? 0 : body[0];
}

bool wire_decode(std::span<const unsigned char> body, wire_hello& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_hello_reply& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_version_refusal& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_proof& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_proof_reply& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_verb_request& message) {
  return decode(body, message);
}
bool wire_decode(std::span<const unsigned char> body, wire_verb_reply& message) {
  return decode(body, message);
}

std::vector<unsigned char> wire_secret_of_text(std::string_view text) {
  // Only trailing CR, LF, blank and tab are cut; leading and inner ones stay, so " a b\n" gives "
  // a b".
  std::size_t end = text.find_last_not_of("\r\n \t");
  // Text made only of those characters, or empty text, finds no position and gives an empty
  // secret.
  text = end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
  return std::vector<unsigned char>(text.begin(), text.end());
}

sha256_digest wire_proof_of(std::span<const unsigned char> secret, const wire_nonce& nonce) {
  constexpr std::string_view label = "appcnode proof";
  // The label's bytes come first and the nonce's follow; the secret is the HMAC key and never
  // enters the message.
  std::vector<unsigned char> message(label.begin(), label.end());
  message.insert(message.end(), nonce.begin(), nonce.end());
  return hmac_sha256(secret, message);
}
