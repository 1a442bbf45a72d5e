// The block operations of the transform's pass in 32-byte blocks, for
// processors with AVX2. Built where the compiler targets x86-64 and can build
// for it; the pass is chosen at run time only where the processor has it.
// transform_pass.inc builds the pass on them.
#ifndef NORMALISER_BLOCKS_AVX2_H_
#define NORMALISER_BLOCKS_AVX2_H_

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "normaliser/blocks_target.h"

// The instructions these blocks, and the pass built on them, use.
#define TALVEN_AVX2_FEATURES(feature, then) \
  feature(avx2) then feature(bmi)           \
  then feature(bmi2)                        \
  then feature(popcnt)

TALVEN_TARGET_BEGIN(TALVEN_AVX2_FEATURES)

namespace avx2 {
namespace {

bool processor_has() {
  __builtin_cpu_init();
  return TALVEN_PROCESSOR_HAS(TALVEN_AVX2_FEATURES);
}

// `Bytes` holds a block, `Flags` a flag per byte of one, and `Mask` packs
// those flags so that first_in and last_in give byte positions.
constexpr const char* kBlocksName = "avx2";
constexpr size_t kBlock = 32;
using Bytes = __m256i;  // a flag is 0xFF
using Flags = Bytes;
using Mask = uint32_t;  // bit i for byte i
constexpr Mask kWholeBlock = ~Mask{0};
// The block copy stops in a block where the output may differ, and the
// walk over fields is part of the pass that calls it.
constexpr bool kRewritesBlocks = false;
constexpr bool kWalkApart = false;

Bytes load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
void store(uint8_t* p, Bytes block) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), block);
}
Bytes splat(uint8_t byte) {
  return _mm256_set1_epi8(static_cast<char>(byte));
}
// `first` and `second` in turn, over the whole block.
Bytes splat_pair(uint8_t first, uint8_t second) {
  return _mm256_set1_epi16(static_cast<short>(first | second << 8));
}
Bytes equal(Bytes block, uint8_t byte) {
  return _mm256_cmpeq_epi8(block, splat(byte));
}
Bytes either(Bytes a, Bytes b) {
  return _mm256_or_si256(a, b);
}
Bytes both(Bytes a, Bytes b) {
  return _mm256_and_si256(a, b);
}
Bytes but_not(Bytes a, Bytes b) {
  return _mm256_andnot_si256(b, a);
}
Mask mask_of(Bytes flags) {
  return static_cast<Mask>(_mm256_movemask_epi8(flags));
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
  return kWholeBlock << (kBlock - count);
}
// The bits below `count` < 64 of `bits`.
uint64_t low_bits(uint64_t bits, size_t count) {
  return _bzhi_u64(bits, static_cast<unsigned>(count));
}
// Copies `count` < kBlock bytes, and up to a block more.
void copy_word(uint8_t* to, const uint8_t* from, size_t count) {
  if (count < 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
  } else {
    store(to, load(from));
  }
}

// Tallies of flags for count_blocks: the flags of up to kTallyBlocks blocks
// counted, and the sums of such counts. Here a count is a counter for each
// byte of a block, which holds at most 255, and sums are 64-bit lanes.
constexpr size_t kTallyBlocks = 255;
using Tally = Bytes;
Tally no_tally() {
  return _mm256_setzero_si256();
}
Tally tally(Tally counters, Flags flags) {
  return _mm256_sub_epi8(counters, flags);  // a flag is -1
}
Tally add_tally(Tally sums, Tally counters) {
  return _mm256_add_epi64(sums, _mm256_sad_epu8(counters, no_tally()));
}
uint64_t total(Tally sums) {
  uint64_t lanes[sizeof(Tally) / sizeof(uint64_t)];
  std::memcpy(lanes, &sums, sizeof lanes);
  uint64_t all = 0;
  for (uint64_t lane : lanes)
    all += lane;
  return all;
}

// Whether any block watched has a NUL byte: the least of their bytes is 0.
Bytes nul_watch() {
  return splat(0xFF);
}
Bytes watch_nuls(Bytes watch, Bytes block) {
  return _mm256_min_epu8(watch, block);
}
bool saw_nul(Bytes watch) {
  return mask_of(equal(watch, 0)) != 0;
}

}  // namespace
}  // namespace avx2

TALVEN_TARGET_END

#endif  // NORMALISER_BLOCKS_AVX2_H_
