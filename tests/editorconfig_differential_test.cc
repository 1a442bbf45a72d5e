// The resolver against the reference library over seeded random trees of
// .editorconfig files (tests/editorconfig_trees.h says which cases the
// library gets wrong and the trees therefore leave out).
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "tests/e2e_support.h"
#include "tests/editorconfig_trees.h"

namespace {

constexpr uint32_t kTrees = 600;

class EditorConfigDifferential : public TempFolderTest {};

TEST_F(EditorConfigDifferential, AnswersAsTheLibraryDoes) {
  for (uint32_t seed = 1; seed <= kTrees; ++seed) {
    std::mt19937 random(seed);
    Pick pick = [&random](uint32_t count) {
      return std::uniform_int_distribution<uint32_t>(0, count - 1)(random);
    };
    EditorConfigTree tree = make_editorconfig_tree(pick, seed % 2 == 0);
    std::string top = path("tree" + std::to_string(seed));
    std::string differences = compare_with_library(top, tree);
    ASSERT_EQ(differences, "") << "seed " << seed;
    std::filesystem::remove_all(top);
  }
}

}  // namespace
