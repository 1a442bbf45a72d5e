// The block operations of the transform's pass in 64-byte blocks, for
// processors with the AVX-512 byte operations. Built where the compiler
// targets x86-64 and can build for them; the pass is chosen at run time only
// where the processor has them. transform_pass.inc builds the pass on them.
#ifndef NORMALISER_BLOCKS_AVX512_H_
#define NORMALISER_BLOCKS_AVX512_H_

#include <immintrin.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#if defined(__clang__)
#pragma clang attribute push( \
    __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")
#endif

namespace avx512 {
namespace {

// `Bytes` holds a block, `Flags` a flag per byte of one, and `Mask` packs
// those flags so that first_in and last_in give byte positions.
constexpr const char* kBlocksName = "avx512";
constexpr size_t kBlock = 64;
using Bytes = __m512i;
using Flags = __mmask64;  // bit i for byte i, as the compare gives it
using Mask = uint64_t;
constexpr Mask kWholeBlock = ~Mask{0};

Bytes load(const uint8_t* p) {
  return _mm512_loadu_si512(p);
}
void store(uint8_t* p, Bytes block) {
  _mm512_storeu_si512(p, block);
}
Bytes splat(uint8_t byte) {
  return _mm512_set1_epi8(static_cast<char>(byte));
}
// `first` and `second` in turn, over the whole block.
Bytes splat_pair(uint8_t first, uint8_t second) {
  return _mm512_set1_epi16(static_cast<short>(first | second << 8));
}
Flags equal(Bytes block, uint8_t byte) {
  return _mm512_cmpeq_epi8_mask(block, splat(byte));
}
Flags either(Flags a, Flags b) {
  return a | b;
}
Flags both(Flags a, Flags b) {
  return a & b;
}
Flags but_not(Flags a, Flags b) {
  return a & ~b;
}
Mask mask_of(Flags flags) {
  return flags;
}
size_t first_in(Mask mask) {
  return static_cast<size_t>(std::countr_zero(mask));
}
size_t last_in(Mask mask) {
  return static_cast<size_t>(63 - std::countl_zero(mask));
}
// The last `count` bytes of a block, 0 < count < kBlock.
Mask last_bytes(size_t count) {
  return kWholeBlock << (kBlock - count);
}
// Bit i for byte i of a block.
uint64_t bits_of(Flags flags) {
  return flags;
}
// The mask with byte i marked for bit i.
Mask mask_from_bits(uint64_t bits) {
  return bits;
}
// The bits below `count` < 64 of `bits`.
uint64_t low_bits(uint64_t bits, size_t count) {
  return _bzhi_u64(bits, static_cast<unsigned>(count));
}
// Copies `count` < kBlock bytes, and up to a block more. Most words are short,
// and a short store seldom crosses a cache line.
void copy_word(uint8_t* to, const uint8_t* from, size_t count) {
  if (count < 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to),
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from)));
  } else {
    store(to, load(from));
  }
}

// What only these blocks do: bytes of a block replaced or left out, so that
// the block copy rewrites a block rather than stopping in it.

// `block` with `byte` in the bytes that `where` marks.
Bytes put_bytes(Bytes block, Mask where, uint8_t byte) {
  return _mm512_mask_blend_epi8(where, block, splat(byte));
}
// The bytes of `block` that `keep` marks, moved together at its start.
Bytes compress(Bytes block, Mask keep) {
  return _mm512_maskz_compress_epi8(keep, block);
}
// The bits of `bits` that `where` marks, moved together at the bottom.
uint64_t gather_bits(uint64_t bits, uint64_t where) {
  return _pext_u64(bits, where);
}

// Tallies of flags for count_blocks: the flags of up to kTallyBlocks blocks
// counted, and the sums of such counts. Here a count is a plain number.
constexpr size_t kTallyBlocks = 256;
using Tally = uint64_t;
Tally no_tally() {
  return 0;
}
Tally tally(Tally count, Flags flags) {
  return count + static_cast<uint64_t>(std::popcount(mask_of(flags)));
}
Tally add_tally(Tally sums, Tally count) {
  return sums + count;
}
uint64_t total(Tally sums) {
  return sums;
}

// Whether any block watched has a NUL byte: the least of their bytes is 0.
Bytes nul_watch() {
  return splat(0xFF);
}
Bytes watch_nuls(Bytes watch, Bytes block) {
  return _mm512_min_epu8(watch, block);
}
bool saw_nul(Bytes watch) {
  return mask_of(equal(watch, 0)) != 0;
}

}  // namespace
}  // namespace avx512

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

#endif  // NORMALISER_BLOCKS_AVX512_H_
