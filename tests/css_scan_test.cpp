/*
 * Tests the CSS link scanner and the srcset splitter against tables of inputs and expected
 * results. Found copies each CssLink's offset, length and text so that whole result vectors
 * compare with ==, and its operator<< prints a mismatch readably. Links turns the scanner's output
 * into that form, and SCOPED_TRACE names the input of a failing case.
 */
#include "trawlex/scan/css_scan.h"

#include <gtest/gtest.h>

using namespace trawlex;

namespace {

struct Found {
  size_t offset, length;
  std::string text;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{" << f.offset << "+" << f.length << " " << f.text << "}";
}

std::vector<Found> Links(std::string_view css) {
  std::vector<Found> out;
  for (const CssLink& l : FindCssLinks(css)) out.push_back({l.offset, l.length, l.text});
  return out;
}

}  // namespace

TEST(CssLinks, EveryUrlAndImportOnce) {
  struct Case {
    std::string css;
    std::vector<Found> want;
  } cases[] = {
      {"@import \"basic.css\";", {{9, 9, "basic.css"}}},
      {"@import url(basic.css) screen;", {{12, 9, "basic.css"}}},
      {"@IMPORT 'a.css';@import url( \"b.css\" );", {{9, 5, "a.css"}, {30, 5, "b.css"}}},
      {"li{list-style-image:url(dot.png)}", {{24, 7, "dot.png"}}},
      {"@font-face{src:url(f.woff2) format('woff2'),url('f.ttf')}",
       {{19, 7, "f.woff2"}, {49, 5, "f.ttf"}}},
      {"a{background:#fff url( \"a b.png\" ) no-repeat}", {{24, 7, "a b.png"}}},
      {"a{background:url(a\\ b\\28 1\\29.png)}", {{17, 16, "a b(1).png"}}},
      {"/* url(no.png) */a{cursor:url(c.cur),auto}", {{30, 5, "c.cur"}}},
      {"a{content:'url(no.png)'}", {}},
      {"a{background:url(data:image/png;base64,AAAA)}", {}},
      {"a{fill:url(#gradient)}", {}},
      {"a{background:image-url(x.png)}", {}},
      {"a{background:URL(x.png)}", {{17, 5, "x.png"}}},
      {"a{background:url(", {}},
      {"a{background:url('unclosed", {{18, 8, "unclosed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.css);
    EXPECT_EQ(Links(c.css), c.want);
  }
}

TEST(CssLinks, TokensLongerThanAUrlAreDropped) {
  const std::string endless(300000, 'x');
  EXPECT_EQ(Links("a{background:url(" + endless), std::vector<Found>{});
  EXPECT_EQ(Links("@import '" + endless), std::vector<Found>{});
  // The 3000-character token is dropped without ending the scan. Four characters for url(, then
  // 3000, then ") " put the second url( at 3006 and ok.png at 3010.
  EXPECT_EQ(Links("url(" + std::string(3000, 'x') + ") url(ok.png)"),
            (std::vector<Found>{{3010, 6, "ok.png"}}));
}

TEST(Srcset, CandidatesWithoutTheirDescriptors) {
  struct Case {
    std::string value;
    std::vector<std::string> want;
  } cases[] = {
      {"a.jpg 1x, b.jpg 2x", {"a.jpg", "b.jpg"}},
      {"a.jpg", {"a.jpg"}},
      {" a.jpg 480w ,b.jpg 800w", {"a.jpg", "b.jpg"}},
      {"a,b.jpg 1x, c.jpg 2x", {"a,b.jpg", "c.jpg"}},
      {"a.jpg,b.jpg", {"a.jpg,b.jpg"}},
      {"a.jpg, b.jpg", {"a.jpg", "b.jpg"}},
      {"a.jpg 1x (ignored, part), b.jpg", {"a.jpg", "b.jpg"}},
      {"", {}},
      {" , ,", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::vector<std::string> got;
    // Each candidate is an offset and length into the value, so substr gives the URL without its
    // descriptor.
    for (const auto& [offset, length] : SrcsetCandidates(c.value))
      got.push_back(c.value.substr(offset, length));
    EXPECT_EQ(got, c.want);
  }
}
