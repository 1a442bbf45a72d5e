// The block operations of the transform's pass in 8-byte blocks: a 64-bit
// word, on any processor. transform_pass.inc builds the pass on them.
#ifndef NORMALISER_BLOCKS_WORD_H_
#define NORMALISER_BLOCKS_WORD_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace word {
namespace {

// `Bytes` holds a block, `Flags` a flag per byte of one, and `Mask` packs
// those flags so that first_in and last_in give byte positions.
constexpr const char* kBlocksName = "word";
constexpr size_t kBlock = 8;
using Bytes = uint64_t;  // a flag is 0x80
using Flags = Bytes;
using Mask = uint64_t;  // the flags as they stand
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr Mask kWholeBlock = kOnes << 7;
constexpr bool processor_has() {
  return true;
}
// The block copy stops in a block where the output may differ, and the
// walk over fields is part of the pass that calls it.
constexpr bool kRewritesBlocks = false;
constexpr bool kWalkApart = false;

Bytes load(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
void store(uint8_t* p, Bytes block) {
  std::memcpy(p, &block, sizeof block);
}
Bytes splat(uint8_t byte) {
  return kOnes * byte;
}
// `first` and `second` in turn, over the whole block.
Bytes splat_pair(uint8_t first, uint8_t second) {
  uint64_t pair = kLittleEndian ? first | second << 8 : first << 8 | second;
  return pair * 0x0001000100010001u;
}
// Exact for every byte: no carry crosses from one byte into the next.
Bytes equal(Bytes block, uint8_t byte) {
  uint64_t x = block ^ splat(byte);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
Bytes either(Bytes a, Bytes b) {
  return a | b;
}
Bytes both(Bytes a, Bytes b) {
  return a & b;
}
Bytes but_not(Bytes a, Bytes b) {
  return a & ~b;
}
Mask mask_of(Bytes flags) {
  return flags;
}
size_t first_in(Mask mask) {
  int bit = kLittleEndian ? std::countr_zero(mask) : std::countl_zero(mask);
  return static_cast<size_t>(bit) / 8;
}
size_t last_in(Mask mask) {
  int bit = kLittleEndian ? 63 - std::countl_zero(mask) : 63 - std::countr_zero(mask);
  return static_cast<size_t>(bit) / 8;
}

// Copies `count` < kBlock bytes, and up to a block more.
void copy_word(uint8_t* to, const uint8_t* from, size_t) {
  store(to, load(from));
}
// The bits below `count` < 64 of `bits`.
uint64_t low_bits(uint64_t bits, size_t count) {
  return bits & ((uint64_t{1} << count) - 1);
}

// Bit i for byte i of a block: each flag brought down to the byte's low bit,
// and the eight gathered into the top byte by one multiplication.
uint64_t bits_of(Flags flags) {
  uint64_t packed = (((flags >> 7) & kOnes) * 0x0102040810204080u) >> 56;
  if (kLittleEndian)
    return packed;
  uint64_t reversed = 0;
  for (int i = 0; i < 8; ++i)
    reversed |= ((packed >> i) & 1) << (7 - i);
  return reversed;
}

// The mask with byte i marked for bit i.
Mask mask_from_bits(uint64_t bits) {
  Mask mask = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    if ((bits >> i) & 1)
      mask |= uint64_t{0x80} << 8 * (kLittleEndian ? i : kBlock - 1 - i);
  }
  return mask;
}

// The last `count` bytes of a block, 0 < count < kBlock.
Mask last_bytes(size_t count) {
  uint64_t shift = 8 * (kBlock - count);
  return kWholeBlock & (kLittleEndian ? ~uint64_t{0} << shift : ~uint64_t{0} >> shift);
}

// Tallies of flags for count_blocks: the flags of up to kTallyBlocks blocks
// counted, and the sums of such counts. Here a count is a plain number.
constexpr size_t kTallyBlocks = 256;
using Tally = uint64_t;
Tally no_tally() {
  return 0;
}
Tally tally(Tally count, Flags flags) {
  return count + static_cast<uint64_t>(std::popcount(flags));
}
Tally add_tally(Tally sums, Tally count) {
  return sums + count;
}
uint64_t total(Tally sums) {
  return sums;
}

// Whether any block watched has a NUL byte: the flags of those seen.
Bytes nul_watch() {
  return 0;
}
Bytes watch_nuls(Bytes watch, Bytes block) {
  return watch | equal(block, 0);
}
bool saw_nul(Bytes watch) {
  return watch != 0;
}

}  // namespace
}  // namespace word

#endif  // NORMALISER_BLOCKS_WORD_H_
