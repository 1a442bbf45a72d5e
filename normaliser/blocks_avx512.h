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

#include "normaliser/blocks_target.h"

// The instructions these blocks, and the pass built on them, use.
#define TALVEN_AVX512_FEATURES(feature, then) \
  feature(avx512f) then feature(avx512bw)     \
  then feature(avx512vbmi2)                   \
  then feature(bmi)                           \
  then feature(bmi2)                          \
  then feature(popcnt)

TALVEN_TARGET_BEGIN(TALVEN_AVX512_FEATURES)

namespace avx512 {
namespace {

bool processor_has() {
  __builtin_cpu_init();
  return TALVEN_PROCESSOR_HAS(TALVEN_AVX512_FEATURES);
}

// `Bytes` holds a block, `Flags` a flag per byte of one, and `Mask` packs
// those flags so that first_in and last_in give byte positions.
constexpr const char* kBlocksName = "avx512";
constexpr size_t kBlock = 64;
using Bytes = __m512i;
using Flags = __mmask64;  // bit i for byte i, as the compare gives it
using Mask = uint64_t;
constexpr Mask kWholeBlock = ~Mask{0};
// The block copy rewrites a block rather than stopping in it
// (copy_rewriting_blocks), and the walk over fields is kept apart from the
// pass that calls it, so that its own values stay in registers.
constexpr bool kRewritesBlocks = true;
constexpr bool kWalkApart = true;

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

// The block copy of the pass (copy_run in transform_pass.inc) in these
// blocks: from[*done..left) a whole block at a time while more than a block
// is left, to `to` from `*out` on, each block rewritten as `stops_of` says
// (CRs left out and added, indentation turned into tabs) rather than cut
// short there, and ended at the first stop. Returns whether it stopped at
// one; `*done` and `*out` say how far it came. `add_crs` is the pass's
// copy_adding_crs.
template <class Stops, class AddCrs>
bool copy_rewriting_blocks(const uint8_t* from, size_t left, uint8_t* to, size_t* done_at,
                           size_t* out_at, Stops& stops_of, const AddCrs& add_crs) {
  // Counted in locals, which no store of the copy can reach.
  size_t done = *done_at, out = *out_at;
  // The CRs that are left out are taken from each block before it is stored.
  while (left - done > kBlock) {
    Bytes block = load(from + done);
    Mask dropped = stops_of.dropped(from + done);
    Mask stops = stops_of.in_block(from + done) & ~dropped;
    // Looked for only in a block that stops, and not so near the end that
    // copy_adding_crs would read past the input.
    Mask added = 0;
    if (stops != 0 && left - done > 2 * kBlock) {
      added = stops_of.added(from + done);
      stops &= ~added;
    }
    // The block ends at the first stop, or early where the copy goes on.
    Mask ends = stops | stops_of.block_end;
    Mask taken = ends != 0 ? (ends & (0 - ends)) - 1 : kWholeBlock;
    size_t took = static_cast<size_t>(std::popcount(taken));
    // Indentation the block copy rewrites itself: tabs put in, blanks left out.
    Mask lead_tabs = stops_of.lead_tabs & taken, lead_dropped = stops_of.lead_dropped & taken;
    if (lead_tabs != 0)
      block = put_bytes(block, lead_tabs, '\t');
    dropped |= lead_dropped;
    if (dropped != 0)
      block = compress(block, taken & ~dropped);
    if ((added & taken) != 0 && (lead_tabs | lead_dropped) != 0) {
      // The CRs are added to the rewritten block, where the LFs have moved.
      uint8_t rewritten[2 * kBlock];
      store(rewritten, block);
      store(rewritten + kBlock, splat(0));
      Mask kept = taken & ~dropped;
      out += add_crs(to + out, rewritten, static_cast<size_t>(std::popcount(kept)),
                     gather_bits(added & taken, kept));
    } else if ((added & taken) != 0) {
      out += add_crs(to + out, from + done, took, added & taken);
    } else {
      store(to + out, block);
      out += static_cast<size_t>(std::popcount(taken & ~dropped));
    }
    done += took;
    if ((stops & (taken + 1)) != 0) {
      *done_at = done;
      *out_at = out;
      return true;
    }
    if (taken == kWholeBlock)
      stops_of.passed_block();
  }
  *done_at = done;
  *out_at = out;
  return false;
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

TALVEN_TARGET_END

#endif  // NORMALISER_BLOCKS_AVX512_H_
