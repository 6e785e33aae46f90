#include "trawlex/scan/entities.h"

#include <gtest/gtest.h>

using trawlex::DecodeEntities;

TEST(DecodeEntities, DecodesInTheDesignedSweepOrder) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"x=1&amp;y=2", "x=1&y=2"},
      {"&AMP;&Amp;", "&&"},
      {"&eacute;", "\xe9"},
      {"&Eacute;", "\xc9"},
      {"&EACUTE;", "\xc9"},
      {"&eAcute;", "\xc9"},  // mixed case belongs to the upper-case row
      {"&THORN;&thorn;", "\xde\xfe"},
      {"a&nbsp;b", "a b"},
      {"&laquo;&raquo;&shy;&tilde;", "\"\"-~"},
      {"&#x41;&#X41;", "AA"},
      {"&#65;", "A"},
      {"&#1234;", "&#1234;"},
      {"a&#65", "aA"},  // at the very end of the text, without ';'
      {"&#321;", "A"},  // modulo 256
      {"a&#x41", "a"},  // hex sweep leaves it, decimal sweep makes a 0 byte
      {"a&#0;b", "a"},  // a 0 byte ends the text
      {"a&#;b", "a"},
      {"&amp;amp;", "&amp;"},  // the sweep never looks back at its own byte
      {"&amp;lt;", "<"},       // a later sweep does
      {"&amp;amp;lt;", "&amp;lt;"},
      {"&unknown;", "&unknown;"},
      {"no references", "no references"},
      {"", ""},
      {"&", "&"},
      {"&#x4g;", ""},  // not hexadecimal: decimal sweep, atoi("x4g") is 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    DecodeEntities(text);
    EXPECT_EQ(text, c.out);
  }
}
