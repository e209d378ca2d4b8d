#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace novrel {

TEST(SplitLines, EveryUnicodeLineBreak) {
    struct Case {
        std::string in;
        std::vector<std::string> out;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\x0b"
         "b\x0c"
         "c\x1c"
         "d\x1d"
         "e\x1e"
         "f",
         {"a", "b", "c", "d", "e", "f"}},
        {"a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9"
         "d",
         {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.in), c.out) << c.in;
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(utf8_replace_invalid("ok \xc3\xa9"), "ok \xc3\xa9");
    EXPECT_EQ(utf8_replace_invalid("a\xff"
                                   "b"),
              "a\xef\xbf\xbd"
              "b");
    // A character cut at the end counts as one replacement.
    EXPECT_EQ(utf8_replace_invalid("a\xe2\x80"), "a\xef\xbf\xbd");
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
}

TEST(Format, StringArgumentsAsPercentS) {
    std::string who = "Zoé";
    EXPECT_EQ(format("[état] %s %d", who, 3), "[état] Zoé 3");
    EXPECT_EQ(format("100%"), "100%");
}

}  // namespace novrel

namespace novrel {

TEST(FirstChars, CountsCodePointsAndNeverSplitsOne) {
    EXPECT_EQ(first_chars("abc", 2), "ab");
    EXPECT_EQ(first_chars("éèà", 2), "éè");
    EXPECT_EQ(first_chars("a…b", 2), "a…");
    EXPECT_EQ(first_chars("ab", 5), "ab");
    EXPECT_EQ(first_chars("", 3), "");
}

// Windows' comparison of file names: one simple uppercase per character.
TEST(FoldNameCase, SimpleUppercaseOfTheCoveredScripts) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"mod-1.jar", "MOD-1.JAR"},
        {"éàçœÿ", "ÉÀÇŒŸ"},    // Latin-1 and Latin Extended-A, ÿ to Ÿ across them
        {"ÉÀÇŒŸ", "ÉÀÇŒŸ"},    // already upper
        {"µ÷ß", "Μ÷ß"},        // micro sign to Greek mu; no simple mapping for ß
        {"łńźžſı", "ŁŃŹŽSI"},  // odd-upper runs, long s and dotless i to ASCII
        {"άέσςΐ", "ΆΈΣΣΐ"},    // final sigma folds with sigma; ΐ has no mapping
        {"мод ёї ҳӏӂ", "МОД ЁЇ ҲӀӁ"},
        {"e\xCC\x81", "E\xCC\x81"},  // a combining accent is not composed
        {"日本\xF0\x9F\x98\x80", "日本\xF0\x9F\x98\x80"},
        {"a\xFF-\xC3", "A\xFF-\xC3"},  // invalid bytes kept
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(fold_name_case(in), out) << in;
}

}  // namespace novrel
