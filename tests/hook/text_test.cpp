// The normal form, word cutting, the WebVTT reader and the phantom-text
// checks.
#include "hook/text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::hook {
namespace {

// Each row pairs an input with its normal form: Unicode composed, lower-cased, trimmed, and each
// run of ASCII white space cut to one space. Empty and blank inputs both give the empty string.
TEST(NormalizeTest, ComposesLowersAndCollapses) {
  struct Case {
    const char* in;
    // The rows split some literals after a hex escape because the next letter is itself a hex
    // digit: written as one literal, \xA0 followed by b would be read as a single, larger escape.
    const char* want;
  } cases[] = {
      {"", ""},
      {" \t\r\n ", ""},
      {"  Xin   CHÀO\tMọi\nNgười  ", "xin chào mọi người"},
      {"ĐỪNG BỎ QUA", "đừng bỏ qua"},
      // Decomposed input (e, circumflex, acute) ends up as one character.
      {"TIE\xCC\x82\xCC\x81NG Vie\xCC\xA3\xCC\x82t", "tiếng việt"},
      // Only ASCII white space is collapsed; a no-break space inside stays.
      {"a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      // Bytes that are not UTF-8 become U+FFFD.
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(Normalize(c.in), c.want) << c.in;
}

TEST(NormalizeTest, KeepsATextWithANulByteWhole) {
  // The length is given because the constructor from a plain C string would stop at the NUL and
  // test just "AB".
  std::string in("AB\0CD", 5);
  EXPECT_EQ(Normalize(in), std::string("ab\0cd", 5));
}

// Unlike Normalize, which keeps a no-break space inside the text, firstWords treats it as a
// separator. The words it keeps are rejoined with single plain spaces, so "một hai  ba\tbốn" cut
// to 2 gives "một hai".
TEST(FirstWordsTest, SplitsAtAnyUnicodeSpace) {
  struct Case {
    const char* in;
    // A count above the number of words returns them all, and 0 returns the empty string.
    int n;
    const char* want;
  } cases[] = {
      {"một hai  ba\tbốn", 2, "một hai"},
      {"một hai", 5, "một hai"},
      {"  một  ", 1, "một"},
      // No-break space, ideographic space, line separator.
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xE2\x80\xA8"
       "d",
       3, "a b c"},
      {"   ", 3, ""},
      {"một hai", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(firstWords(c.in, c.n), c.want) << c.in << " / " << c.n;
}

// A cue is chosen by its start time alone, and the cut-off is inclusive: with 4.5, a cue running
// from 4.500 to 9.000 gives its whole text, while one starting at 4.510 gives nothing.
TEST(ParseVTTHookTest, ReadsCuesUpToTheCutOff) {
  struct Case {
    const char* name;
    // A std::string, since one row is built at run time from 400 nines. That hour count is beyond
    // the range of a double, and the row expects reading to stop there even with kWholeText,
    // leaving "một" without the later "hai".
    std::string vtt;
    // In seconds, so a cue at 01:00:00.000 needs at least 3600, and 3599.9 leaves it out.
    double cutoff;
    // A cue is dropped when its text equals that of the last cue that had text. So một, hai, một
    // stays whole, while một, an empty cue, một gives a single "một".
    const char* want;
  } cases[] = {
      {"rolled-over line kept once",
       "WEBVTT\n\n00:00.000 --> 00:02.000\nxin chào\n\n00:02.000 --> 00:04.000\nxin chào\n\n"
       "00:05.000 --> 00:07.000\nmọi người\n",
       4.5, "xin chào"},
      {"cue starting at the cut-off is taken whole",
       "WEBVTT\n\n00:00.000 --> 00:01.000\nmột\n\n00:04.500 --> 00:09.000\nhai ba bốn\n", 4.5, "một hai ba bốn"},
      {"cue starting after the cut-off is not",
       "WEBVTT\n\n00:00.000 --> 00:01.000\nmột\n\n00:04.510 --> 00:09.000\nhai\n", 4.5, "một"},
      {"minutes and seconds only", "WEBVTT\n\n00:01.500 --> 00:03.000\nmột\n", 1.5, "một"},
      {"minutes and seconds only, cut-off before", "WEBVTT\n\n00:01.500 --> 00:03.000\nmột\n", 1.49, ""},
      {"hours", "WEBVTT\n\n01:00:00.000 --> 01:00:02.000\nmột\n", 3600, "một"},
      {"hours, cut-off before", "WEBVTT\n\n01:00:00.000 --> 01:00:02.000\nmột\n", 3599.9, ""},
      {"seconds without a fraction, no space before the arrow", "00:00:04-->00:00:06\nmột\n", 4, "một"},
      {"class tags and inline time stamps",
       "WEBVTT\n\n00:00.000 --> 00:02.000\n<c.colorE5E5E5>xin</c> <00:00:01.200><c>chào</c>\n", 4.5, "xin chào"},
      {"nested tags", "WEBVTT\n\n00:00.000 --> 00:02.000\n<b><i>xin</i> <u>chào</u></b>\n", 4.5, "xin chào"},
      {"cue numbers", "WEBVTT\n\n12\n00:00.000 --> 00:02.000\nxin chào\n\n13\n00:03.000 --> 00:04.000\n12a\n", 4.5,
       "xin chào 12a"},
      {"lines of a cue joined, white space collapsed",
       "WEBVTT\n\n00:00.000 --> 00:02.000\n  xin \t  chào\n  mọi   người \n", 4.5, "xin chào mọi người"},
      {"carriage returns", "WEBVTT\r\n\r\n00:00.000 --> 00:02.000\r\nxin chào\r\n\r\n", 4.5, "xin chào"},
      {"byte-order mark and no header",
       "\xEF\xBB\xBF"
       "00:00.000 --> 00:02.000\nxin chào\n",
       4.5, "xin chào"},
      {"header lines and notes before the first cue",
       "WEBVTT - tiêu đề\nKind: captions\nLanguage: vi\n\nNOTE ghi chú\n\n00:00.000 --> 00:02.000\nxin\n", 4.5, "xin"},
      {"text before any timing is ignored", "tiêu đề lạc\n00:00.000 --> 00:02.000\nchào\n", 4.5, "chào"},
      {"a broken timing line before any cue is ignored", "00:xx.000 --> 00:01.000\nmột\n", 4.5, ""},
      {"a broken timing line inside a cue is text", "00:00.000 --> 00:01.000\nmột\n0a:00 --> hỏng\n", 4.5,
       "một 0a:00 --> hỏng"},
      {"a cue without text does not end the previous one's run",
       "00:00.000 --> 00:01.000\nmột\n\n00:01.000 --> 00:02.000\n<c></c>\n\n00:02.000 --> 00:03.000\nmột\n", 4.5,
       "một"},
      {"only consecutive repeats are dropped",
       "00:00.000 --> 00:01.000\nmột\n\n00:01.000 --> 00:02.000\nhai\n\n00:02.000 --> 00:03.000\nmột\n", 4.5,
       "một hai một"},
      {"a timing without text, then another", "00:00.000 --> 00:01.000\n\n00:01.000 --> 00:02.000\nxin\n", 4.5, "xin"},
      {"an hour count too big for any number ends the text",
       "00:00.000 --> 00:01.000\nmột\n\n" + std::string(400, '9') + ":00:00.000 --> x\nhai\n", kWholeText, "một"},
      {"empty input", "", 4.5, ""},
      {"header only", "WEBVTT\n\n", 4.5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseVTTHook(c.vtt, c.cutoff), c.want) << c.name;
}

TEST(ParseVTTHookTest, CopesWithHugeLinesAndBrokenBytes) {
  std::string line;
  // Each round adds 6 bytes (the letter ữ takes three), so the cue is one line of 1,200,000 bytes.
  for (int i = 0; i < 200000; ++i) line += "chữ ";
  std::string vtt = "WEBVTT\n\n00:00.000 --> 00:02.000\n<b>" + line + "</b>\n";
  std::string hook = ParseVTTHook(vtt, 4.5);
  // Just the trailing space is lost, which leaves 1,199,999 bytes: the size check shows that
  // nothing else was cut.
  EXPECT_EQ(hook.size(), line.size() - 1);

  EXPECT_EQ(ParseVTTHook("00:00.000 --> 00:02.000\nxin\xFF chào\n", 4.5), "xin\xEF\xBF\xBD chào");
}

// The length limit is tested on both sides: the same phrase counts as phantom text at 129
// characters and no longer at 130. Blank text counts as phantom too.
TEST(HallucinationTest, PhantomPhrasesOnlyInShortTexts) {
  // Fills up to an exact number of characters; a longer text comes back unchanged. "hãy subscribe
  // " has 14, so 129 takes 115 fillers, and its final space keeps them apart from the phrase.
  auto padded = [](std::string text, size_t chars) {
    while (CharCount(text) < chars) text += 'x';
    return text;
  };
  // 117 characters but 153 bytes: characters count, not bytes.
  std::string short_in_chars;
  while (short_in_chars.size() < 140) short_in_chars += "đăng ký kênh ";
  struct Case {
    std::string text;
    bool want;
  } cases[] = {
      {"", true},
      {"   \n ", true},
      {"Hãy subscribe cho kênh nha", true},
      {"HÃY SUBSCRIBE", true},
      {"Cảm ơn các bạn đã theo dõi", true},
      {"ghiền mì", true},
      {"xin chào các bạn hôm nay mình nấu canh", false},
      {padded("hãy subscribe ", 129), true},
      {padded("hãy subscribe ", 130), false},
      {padded("hãy subscribe ", 500), false},
      {short_in_chars, true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHallucination(c.text), c.want) << c.text;
}

// The marker is found in any letter case, inside longer text and in both spellings, mì and mỳ.
// "ghiền mì" alone and the empty string are phantom text for IsHallucination but no music marker
// here.
TEST(HallucinationTest, MusicMarkers) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"Ghiền Mì Gõ", true}, {"nhạc nền ... GHIỀN MỲ GÕ ...", true}, {"ghiền mì", false}, {"hãy subscribe", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HasMusicMarker(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace velmora::hook
