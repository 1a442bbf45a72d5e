// The block operations of the transform's pass in 16-byte blocks, with SSE2:
// built where the compiler targets it, as on every x86-64.
// transform_pass.inc builds the pass on them.
#ifndef NORMALISER_BLOCKS_SSE2_H_
#define NORMALISER_BLOCKS_SSE2_H_

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sse2 {
namespace {

// `Bytes` holds a block, `Flags` a flag per byte of one, and `Mask` packs
// those flags so that first_in and last_in give byte positions.
constexpr const char* kBlocksName = "sse2";
constexpr size_t kBlock = 16;
using Bytes = __m128i;  // a flag is 0xFF
using Flags = Bytes;
using Mask = uint32_t;  // bit i for byte i
constexpr Mask kWholeBlock = 0xFFFF;
// Every processor the build targets has SSE2.
constexpr bool processor_has() {
  return true;
}
// The block copy stops in a block where the output may differ, and the
// walk over fields is part of the pass that calls it.
constexpr bool kRewritesBlocks = false;
constexpr bool kWalkApart = false;

Bytes load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store(uint8_t* p, Bytes block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
}
Bytes splat(uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
// `first` and `second` in turn, over the whole block.
Bytes splat_pair(uint8_t first, uint8_t second) {
  return _mm_set1_epi16(static_cast<short>(first | second << 8));
}
Bytes equal(Bytes block, uint8_t byte) {
  return _mm_cmpeq_epi8(block, splat(byte));
}
Bytes either(Bytes a, Bytes b) {
  return _mm_or_si128(a, b);
}
Bytes both(Bytes a, Bytes b) {
  return _mm_and_si128(a, b);
}
Bytes but_not(Bytes a, Bytes b) {
  return _mm_andnot_si128(b, a);
}
Mask mask_of(Bytes flags) {
  return static_cast<Mask>(_mm_movemask_epi8(flags));
}
size_t first_in(Mask mask) {
  return static_cast<size_t>(std::countr_zero(mask));
}
size_t last_in(Mask mask) {
  return static_cast<size_t>(31 - std::countl_zero(mask));
}
// Bit i for byte i of a block.
uint64_t bits_of(Flags flags) {
  return mask_of(flags);
}
// The mask with byte i marked for bit i.
Mask mask_from_bits(uint64_t bits) {
  return static_cast<Mask>(bits);
}
// The last `count` bytes of a block, 0 < count < kBlock.
Mask last_bytes(size_t count) {
  return (kWholeBlock << (kBlock - count)) & kWholeBlock;
}
// The bits below `count` < 64 of `bits`.
uint64_t low_bits(uint64_t bits, size_t count) {
  return bits & ((uint64_t{1} << count) - 1);
}
// Copies `count` < kBlock bytes, and up to a block more.
void copy_word(uint8_t* to, const uint8_t* from, size_t) {
  store(to, load(from));
}

// Tallies of flags for count_blocks, as in 32-byte blocks: a counter for each
// byte of a block, and their sums in 64-bit lanes.
constexpr size_t kTallyBlocks = 255;
using Tally = Bytes;
Tally no_tally() {
  return _mm_setzero_si128();
}
Tally tally(Tally counters, Flags flags) {
  return _mm_sub_epi8(counters, flags);  // a flag is -1
}
Tally add_tally(Tally sums, Tally counters) {
  return _mm_add_epi64(sums, _mm_sad_epu8(counters, no_tally()));
}
uint64_t total(Tally sums) {
  uint64_t lanes[sizeof(Tally) / sizeof(uint64_t)];
  std::memcpy(lanes, &sums, sizeof lanes);
  return lanes[0] + lanes[1];
}

// Whether any block watched has a NUL byte: the least of their bytes is 0.
Bytes nul_watch() {
  return splat(0xFF);
}
Bytes watch_nuls(Bytes watch, Bytes block) {
  return _mm_min_epu8(watch, block);
}
bool saw_nul(Bytes watch) {
  return mask_of(equal(watch, 0)) != 0;
}

}  // namespace
}  // namespace sse2

#endif  // NORMALISER_BLOCKS_SSE2_H_
