// How a width of block operations that needs instructions beyond the
// compiler's own target says which: one list of features, from which come
// both the target the code between TALVEN_TARGET_BEGIN and TALVEN_TARGET_END
// is built for and the run-time check that the processor has them all. A
// list is a macro taking `feature` and `then`:
//
//   #define TALVEN_XYZ_FEATURES(feature, then) feature(avx2) then feature(bmi)
#ifndef NORMALISER_BLOCKS_TARGET_H_
#define NORMALISER_BLOCKS_TARGET_H_

#define TALVEN_PRAGMA_TEXT(...) _Pragma(#__VA_ARGS__)
#define TALVEN_PRAGMA(...) TALVEN_PRAGMA_TEXT(__VA_ARGS__)

#define TALVEN_FEATURE_NAME(feature) #feature
// "avx2,bmi", as the target attribute and pragma take it.
#define TALVEN_FEATURE_STRING(features) features(TALVEN_FEATURE_NAME, ",")

#define TALVEN_FEATURE_CHECK(feature) __builtin_cpu_supports(#feature)
// Whether the processor has every feature of the list; call
// __builtin_cpu_init first, as this may run before the run-time library's
// own set-up.
#define TALVEN_PROCESSOR_HAS(features) (features(TALVEN_FEATURE_CHECK, &&))

#if defined(__clang__)
#define TALVEN_TARGET_BEGIN(features)                                                          \
  TALVEN_PRAGMA(clang attribute push(__attribute__((target(TALVEN_FEATURE_STRING(features)))), \
                                     apply_to = function))
#define TALVEN_TARGET_END TALVEN_PRAGMA(clang attribute pop)
#else
#define TALVEN_TARGET_BEGIN(features) \
  TALVEN_PRAGMA(GCC push_options) TALVEN_PRAGMA(GCC target(TALVEN_FEATURE_STRING(features)))
#define TALVEN_TARGET_END TALVEN_PRAGMA(GCC pop_options)
#endif

#endif  // NORMALISER_BLOCKS_TARGET_H_
