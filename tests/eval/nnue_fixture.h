// Test networks: random weights from a fixed seed, the network file format
// written by a writer of the tests' own (from the format's description, not
// from the engine's reader), and scratch files to hold them.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

struct TestNetwork {
  int hidden = 256;
  bool king_relative = false;       // the third format: 4 blocks of 772 inputs, one for each king region
  bool squared = false;             // the fourth format: the squared activation (the second's layout)
  std::vector<int16_t> ft_weights;  // feature-major: 772 (3088) x hidden (768 men, then 4 castling rights)
  std::vector<int16_t> ft_bias;     // hidden
  std::vector<int16_t> out_weights; // bucket-major: 8 x 2 hidden, the side to move's half first
  std::vector<int32_t> out_bias;    // 8
};

// Weights in ranges where a first-layer sum over a position's men often
// falls below 0 and above 255, so that the clamp is exercised at both ends.
inline TestNetwork random_network(uint32_t seed, int hidden = 256, bool king_relative = false, bool squared = false) {
  std::mt19937 random(seed);
  auto uniform = [&random](int low, int high) {
    return static_cast<int16_t>(std::uniform_int_distribution<int>(low, high)(random));
  };
  TestNetwork net;
  net.hidden = hidden;
  net.king_relative = king_relative;
  net.squared = squared;
  for (int i = 0; i < (king_relative ? 4 : 1) * 772 * hidden; ++i) net.ft_weights.push_back(uniform(-60, 60));
  for (int i = 0; i < hidden; ++i) net.ft_bias.push_back(uniform(-30, 30));
  for (int i = 0; i < 8 * 2 * hidden; ++i) net.out_weights.push_back(uniform(-60, 60));
  for (int b = 0; b < 8; ++b) net.out_bias.push_back(std::uniform_int_distribution<int32_t>(-20000, 20000)(random));
  return net;
}

inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

inline void put_i16(std::vector<uint8_t>& out, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  out.push_back(static_cast<uint8_t>(u & 0xFF));
  out.push_back(static_cast<uint8_t>(u >> 8));
}

// FNV-1a, 32 bits.
inline uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t hash = 2166136261u;
  for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

// The file without its closing hash; inputs (0: the network's), hidden (0:
// the network's) and buckets are the sizes the header states.
inline std::vector<uint8_t> network_body(const TestNetwork& net, uint32_t inputs = 0, uint32_t hidden = 0,
                                         uint32_t buckets = 8) {
  std::vector<uint8_t> out;
  for (char c : std::string(net.king_relative ? "QNNUE003" : net.squared ? "QNNUE004" : "QNNUE002"))
    out.push_back(static_cast<uint8_t>(c));
  put_u32(out, inputs != 0 ? inputs : net.king_relative ? 3088 : 772);
  put_u32(out, hidden != 0 ? hidden : static_cast<uint32_t>(net.hidden));
  put_u32(out, buckets);
  for (int16_t w : net.ft_weights) put_i16(out, w);
  for (int16_t b : net.ft_bias) put_i16(out, b);
  for (int16_t w : net.out_weights) put_i16(out, w);
  for (int32_t b : net.out_bias) put_u32(out, static_cast<uint32_t>(b));
  return out;
}

// The first format's file without its hash: the men's 768 rows, the first
// bucket's output (of a network 256 wide).
inline std::vector<uint8_t> network_body_v1(const TestNetwork& net, uint32_t inputs = 768, uint32_t hidden = 256) {
  std::vector<uint8_t> out;
  for (char c : std::string("QNNUE001")) out.push_back(static_cast<uint8_t>(c));
  put_u32(out, inputs);
  put_u32(out, hidden);
  for (int i = 0; i < 768 * 256; ++i) put_i16(out, net.ft_weights[i]);
  for (int16_t b : net.ft_bias) put_i16(out, b);
  for (int i = 0; i < 512; ++i) put_i16(out, net.out_weights[i]);
  put_u32(out, static_cast<uint32_t>(net.out_bias[0]));
  return out;
}

// The network a first-format file holds, as the current format's weights:
// no castling rows, the first bucket's output in every bucket.
inline TestNetwork as_first_format(TestNetwork net) {
  for (int i = 768 * 256; i < 772 * 256; ++i) net.ft_weights[i] = 0;
  for (int i = 512; i < 8 * 512; ++i) net.out_weights[i] = net.out_weights[i % 512];
  for (int32_t& b : net.out_bias) b = net.out_bias[0];
  return net;
}

// Appends the hash of everything before it.
inline std::vector<uint8_t> with_hash(std::vector<uint8_t> body) {
  put_u32(body, fnv1a(body));
  return body;
}

inline std::vector<uint8_t> network_file(const TestNetwork& net) { return with_hash(network_body(net)); }

inline std::string nnue_scratch_directory() {
  std::string pattern = ::testing::TempDir() + "quindle-nnue-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made ? std::string(made) : std::string();
}

inline std::string write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}
