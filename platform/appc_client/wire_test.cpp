/*
 * Tests of the wire encoding through its public functions: the byte order and offsets of a verb
 * frame, round trips of every verb and reply field, rejection of short, long, retyped and
 * overrunning bodies, the bounds on a header's length, the hello answers and the proof, and the
 * trimming of secret text. Frames are built with wire_frame and stripped of their header before
 * decoding, because the decoders take bodies only.
 */
#include "platform/appc_client/wire.h"

#include <gtest/gtest.h>

namespace {

// Drops the 4-byte length header and keeps the body that starts with the type byte.
std::span<const unsigned char> body_of(const std::vector<unsigned char>& frame) {
  return std::span<const unsigned char>(frame).subspan(wire_header_size);
}

TEST(WireTest, FramesAreLittleEndianAndRoundTrip) {
  wire_verb_request request;
  request.opcode = 0x000F;
  request.opext = 1;
  request.tp_id = {1, 2, 3, 4, 5, 6, 7, 8};
  request.conv_id = 0x11223344;
  request.tp_name.fill('\x40');
  request.max_len = 5000;
  request.data = {0xC1, 0xC2};
  std::vector<unsigned char> frame = wire_frame(request);
  // The header must announce exactly the bytes that follow it.
  long length = wire_body_length(std::span<const unsigned char, 4>(frame.data(), 4));
  ASSERT_EQ(length, static_cast<long>(frame.size() - wire_header_size));
  EXPECT_EQ(frame[4], static_cast<unsigned char>(wire_type::verb));
  EXPECT_EQ(frame[5], 0x0F);  // opcode, low byte first
  EXPECT_EQ(frame[6], 0x00);
  // Offset 16 is 4 header bytes, 1 type byte, 2 for opcode, 1 for opext and 8 for the TP
  // identifier; 0x44 is the low byte of 0x11223344.
  EXPECT_EQ(frame[16], 0x44);  // conv_id after type, opcode, opext and the TP identifier
  wire_verb_request decoded;
  ASSERT_TRUE(wire_decode(body_of(frame), decoded));
  EXPECT_EQ(decoded.opcode, request.opcode);
  EXPECT_EQ(decoded.tp_id, request.tp_id);
  EXPECT_EQ(decoded.conv_id, request.conv_id);
  EXPECT_EQ(decoded.tp_name, request.tp_name);
  EXPECT_EQ(decoded.max_len, 5000);
  EXPECT_EQ(decoded.data, request.data);

  wire_verb_reply reply;
  reply.primary_rc = 0x0900;
  reply.secondary_rc = 0x01000000;
  reply.what_rcvd = 0x0200;
  reply.conv_state = 3;
  // The largest data field decodes whole: the body is 24 + 65535 = 65559 bytes, under
  // wire_max_body.
  reply.data.assign(wire_max_data, 0xAB);
  wire_verb_reply decoded_reply;
  ASSERT_TRUE(wire_decode(body_of(wire_frame(reply)), decoded_reply));
  EXPECT_EQ(decoded_reply.primary_rc, 0x0900);
  EXPECT_EQ(decoded_reply.secondary_rc, 0x01000000u);
  EXPECT_EQ(decoded_reply.what_rcvd, 0x0200);
  EXPECT_EQ(decoded_reply.data.size(), wire_max_data);
}

// Every field of a verb and of its reply, each set apart from its neighbours, comes back as
// it went.
TEST(WireTest, EveryFieldRoundTrips) {
  // Each field gets its own value, so two fields swapped in the layout would fail the comparison
  // instead of passing by coincidence.
  wire_verb_request request;
  request.opcode = 0x0102;
  request.opext = 3;
  request.tp_id = {4, 5, 6, 7, 8, 9, 10, 11};
  request.conv_id = 0x0C0D0E0F;
  request.lu_alias.fill('L');
  request.plu_alias.fill('P');
  request.mode_name.fill('M');
  request.tp_name.fill('T');
  request.sync_level = 0x10;
  request.rtn_ctl = 0x11;
  request.security = 0x12;
  request.dealloc_type = 0x13;
  request.send_type = 0x14;
  request.rtn_status = 0x15;
  request.end_type = 0x16;
  request.max_len = 0x1718;
  request.data = {0x19, 0x1A};
  wire_verb_request decoded;
  ASSERT_TRUE(wire_decode(body_of(wire_frame(request)), decoded));
  // The defaulted equality covers every field, names and one-byte controls included.
  EXPECT_EQ(decoded, request);

  wire_verb_reply reply;
  reply.primary_rc = 0x0102;
  reply.secondary_rc = 0x03040506;
  reply.tp_id = {7, 8, 9, 10, 11, 12, 13, 14};
  reply.conv_id = 0x0F101112;
  reply.what_rcvd = 0x1314;
  reply.conv_state = 0x15;
  reply.data = {0x16};
  wire_verb_reply decoded_reply;
  ASSERT_TRUE(wire_decode(body_of(wire_frame(reply)), decoded_reply));
  EXPECT_EQ(decoded_reply, reply);
}

TEST(WireTest, MalformedBodiesAreRefused) {
  wire_hello hello;
  hello.process_id = 42;
  std::vector<unsigned char> hello_frame = wire_frame(hello);
  std::vector<unsigned char> good(hello_frame.begin() + wire_header_size, hello_frame.end());
  wire_hello decoded;
  ASSERT_TRUE(wire_decode(good, decoded));
  EXPECT_EQ(decoded.process_id, 42u);
  // One byte short cuts into process_id; one byte long leaves a byte unread; complete() refuses
  // both.
  std::vector<unsigned char> short_body(good.begin(), good.end() - 1);
  std::vector<unsigned char> long_body = good;
  long_body.push_back(0);
  std::vector<unsigned char> wrong_type = good;
  // Right length, wrong type byte: the reader refuses it on the first byte.
  wrong_type[0] = static_cast<unsigned char>(wire_type::verb);
  std::vector<unsigned char> retired_type = good;
  retired_type[0] = 6;  // the posted verbs of version 2
  wire_verb_request request;
  request.data = {1, 2, 3};
  std::vector<unsigned char> verb_frame = wire_frame(request);
  std::vector<unsigned char> verb(verb_frame.begin() + wire_header_size, verb_frame.end());
  std::vector<unsigned char> data_overrun = verb;
  data_overrun.pop_back();  // announced 3 data bytes, 2 present
  // The empty body fails on reading the type byte itself.
  const std::vector<unsigned char> bad_hellos[] = {
      {}, short_body, long_body, wrong_type, retired_type};
  for (const auto& body : bad_hellos) EXPECT_FALSE(wire_decode(body, decoded));
  wire_verb_request decoded_request;
  EXPECT_TRUE(wire_decode(verb, decoded_request));
  EXPECT_FALSE(wire_decode(data_overrun, decoded_request));
  // A verb body that is otherwise well formed is still refused with an unused type byte.
  std::vector<unsigned char> retired_verb = verb;
  retired_verb[0] = 6;
  EXPECT_FALSE(wire_decode(retired_verb, decoded_request));
}

TEST(WireTest, BodyLengthsOutsideTheLimitAreRefused) {
  struct length_case {
    std::array<unsigned char, 4> header;
    long length;
  };
  // From 0 upward: a zero length is refused, 1 (a lone type byte) is accepted, wire_max_body is
  // accepted, 0x010100 is one byte over, and all ones is far over.
  const length_case cases[] = {
      {{0, 0, 0, 0}, -1},
      {{1, 0, 0, 0}, 1},
      {{0xFF, 0x00, 0x01, 0x00}, 0x0100FF},  // wire_max_body
      {{0x00, 0x01, 0x01, 0x00}, -1},
      {{0xFF, 0xFF, 0xFF, 0xFF}, -1},
  };
  static_assert(wire_max_body == 0x0100FF);
  for (const length_case& c : cases) EXPECT_EQ(wire_body_length(c.header), c.length);
}

// The hello's answers and the proof: the refusal of a version keeps the short form (magic,
// version, status) any version can read; the challenge carries the nonce; the proof, the HMAC.
TEST(WireTest, HelloAnswersAndTheProofRoundTrip) {
  wire_version_refusal refusal;
  std::vector<unsigned char> refusal_frame = wire_frame(refusal);
  // Header length 9, type byte 2, the magic's four bytes low byte first, the version's low then
  // high byte, and status 1 low byte first.
  EXPECT_EQ(refusal_frame, (std::vector<unsigned char>{9, 0, 0, 0, 2, 0x41, 0x50, 0x43, 0x4E,
                                                       wire_version, 0, 1, 0}));
  wire_hello_reply challenge;
  challenge.status = wire_hello_proof_required;
  for (std::size_t i = 0; i < wire_nonce_size; ++i) {
    challenge.nonce[i] = static_cast<unsigned char>(0xA0 + i);
  }
  std::vector<unsigned char> challenge_frame = wire_frame(challenge);
  // The 9 bytes of the short form plus the 32-byte nonce make a 41-byte body.
  ASSERT_EQ(challenge_frame.size(), wire_header_size + 9 + wire_nonce_size);
  // Offset 13 is the 4 header bytes plus the 9 bytes before the nonce.
  EXPECT_EQ(challenge_frame[13], 0xA0);  // the nonce follows the status
  wire_hello_reply decoded;
  ASSERT_TRUE(wire_decode(body_of(challenge_frame), decoded));
  EXPECT_EQ(decoded.status, wire_hello_proof_required);
  EXPECT_EQ(decoded.nonce, challenge.nonce);
  // Each form is read as itself only.
  wire_version_refusal decoded_refusal;
  // Both forms share one type byte, so only the body length lets each decoder refuse the other.
  EXPECT_FALSE(wire_decode(body_of(challenge_frame), decoded_refusal));
  EXPECT_FALSE(wire_decode(body_of(refusal_frame), decoded));
  ASSERT_TRUE(wire_decode(body_of(refusal_frame), decoded_refusal));
  EXPECT_EQ(decoded_refusal.status, wire_hello_version_refused);

  const std::vector<unsigned char> secret = {'s', 'e', 'c', 'r', 'e', 't'};
  const sha256_digest mac = wire_proof_of(secret, challenge.nonce);
  // Changing either the nonce or the secret changes the MAC.
  EXPECT_NE(mac, wire_proof_of(secret, wire_nonce{}));
  EXPECT_NE(mac, wire_proof_of(std::vector<unsigned char>{'s'}, challenge.nonce));
  wire_proof proof;
  proof.mac.assign(mac.begin(), mac.end());
  std::vector<unsigned char> proof_frame = wire_frame(proof);
  // Three bytes before the MAC: the type byte and the 2-byte length.
  EXPECT_EQ(proof_frame.size(), wire_header_size + 3 + sha256_size);
  EXPECT_EQ(proof_frame[4], static_cast<unsigned char>(wire_type::proof));
  wire_proof decoded_proof;
  ASSERT_TRUE(wire_decode(body_of(proof_frame), decoded_proof));
  EXPECT_EQ(decoded_proof.mac, proof.mac);
  // An empty proof travels as a zero length and decodes back to an empty mac.
  ASSERT_TRUE(wire_decode(body_of(wire_frame(wire_proof{})), decoded_proof));
  EXPECT_TRUE(decoded_proof.mac.empty());  // a client without a secret

  wire_proof_reply verdict;
  verdict.status = wire_proof_refused;
  wire_proof_reply decoded_verdict;
  ASSERT_TRUE(wire_decode(body_of(wire_frame(verdict)), decoded_verdict));
  EXPECT_EQ(decoded_verdict.status, wire_proof_refused);
}

// Both sides take the same secret from files written by different tools.
TEST(WireTest, TheSecretOfAFileLeavesOutTrailingLineEndsAndBlanks) {
  struct secret_case {
    std::string_view text;
    std::string_view secret;
  };
  // Trailing line ends, blanks and tabs go in any mix; a leading blank or a newline inside the
  // text stays; empty text and a lone CRLF both give an empty secret.
  const secret_case cases[] = {
      {"abc", "abc"},     {"abc\n", "abc"},   {"abc\r\n", "abc"}, {"abc \t\r\n\n", "abc"},
      {" a b\n", " a b"}, {"a\nb\n", "a\nb"}, {"", ""},           {"\r\n", ""},
  };
  for (const secret_case& c : cases) {
    std::vector<unsigned char> secret = wire_secret_of_text(c.text);
    EXPECT_EQ(std::string(secret.begin(), secret.end()), c.secret);
  }
}

}  // namespace
