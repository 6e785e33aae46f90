// Scanner and helper speed: ScanPage on large link-dense pages (and its growth with size),
// DecodeEntities on URLs with and without references, IsInScope against 20 masks.
#include <benchmark/benchmark.h>

#include <string>

#include "common/strings.h"
#include "trawlex/crawl/local_files.h"
#include "trawlex/links/url.h"
#include "trawlex/scan/entities.h"
#include "trawlex/scan/scanner.h"
#include "trawlex/scan/style_scan.h"

namespace {

using namespace trawlex;

// A page of about `links` * 100 bytes: links of several forms between filler text.
std::string MakePage(size_t links) {
  std::string page = "<html><head><title>bench</title></head><body>\n";
  page.reserve(links * 100 + 100);
  for (size_t i = 0; i < links; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        page += "<p>Some text here. <a href=\"/dir" + std::to_string(i % 50) + "/page" + n +
                ".htm\">p</a>";
        break;
      case 1:
        page += "<img src=\"img/photo" + n + ".jpg\" alt=\"a picture\" width=10>";
        break;
      case 2:
        page += "<a href='../other/file" + n + ".zip'>download</a> and text";
        break;
      default:
        page += "<A HREF=item" + n + ".php?id=" + n + "&amp;x=1>item</A>";
        break;
    }
    while (page.size() < (i + 1) * 100) page += ' ';
    page += '\n';
  }
  return page + "</body></html>\n";
}

// No dumps; links are classified by name with query links as pages, so nothing goes to the
// network.
struct BenchRules {
  common::StringList accept_ext = {".jpg", ".jpeg"}, none;
  UrlRegistry kinds;
  ScanRules Rules() {
    return ScanRules{
        false,
        false,
        false,
        accept_ext,
        none,
        none,
        [rules = ClassifyRules{accept_ext, CgiIdentification::kAsPage, none, {}, kinds}](
            std::string_view url) { return ClassifyLink(url, true, rules); },
        PluginSlots()};
  }
};

void BM_ScanPage(benchmark::State& state) {
  BenchRules bench;
  const ScanRules rules = bench.Rules();
  const size_t links = static_cast<size_t>(state.range(0));
  const std::string page = MakePage(links);
  size_t found = 0;
  for (auto _ : state) {
    FoundLinkList list;
    ScanPage("http://host/dir/page.htm", page.data(), page.size(), rules, list);
    found = list.records.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * found));
  state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
  state.counters["links"] = static_cast<double>(found);
}
// 50,000 links make a 5 MB page; then 2x and 4x, whose time must grow linearly.
BENCHMARK(BM_ScanPage)->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// One pass of the scanner's search over a bench page: every "href" from the start to the end, as
// ExtractAttributeLinks walks it; arg 1 uses the plain one-byte-at-a-time reference.
void BM_FindNoCasePass(benchmark::State& state) {
  const std::string page = MakePage(100000);
  const bool plain = state.range(0) != 0;
  size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (size_t pos = 0; pos < page.size();) {
      const auto at = plain ? common::FindNoCasePlain(page.data() + pos, page.size() - pos, "href")
                            : common::FindNoCase(page.data() + pos, page.size() - pos, "href");
      if (!at) break;
      ++found;
      pos += *at + 1;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["matches"] = static_cast<double>(found);
}
BENCHMARK(BM_FindNoCasePass)->Arg(0)->Arg(1)->ArgNames({"plain"})->Unit(benchmark::kMillisecond);

// The one walk over a bench page's tags that finds every attribute name ScanPage reads; arg 1 reads
// sixteen bytes at a time even where the processor reads 64 at once.
void BM_AttributeNames(benchmark::State& state) {
  const std::string page = MakePage(100000);
  const BlockReading reading = state.range(0) ? BlockReading::kSixteen : BlockReading::kWidest;
  size_t found = 0;
  for (auto _ : state) {
    const AttributeNames names(page, {"src", "href", "srcset", "data", "poster", "style"}, reading);
    found = names.Positions("src").size() + names.Positions("href").size();
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(page.size()));
  state.counters["names"] = static_cast<double>(found);
}
BENCHMARK(BM_AttributeNames)->Arg(0)->Arg(1)->ArgNames({"sixteen"})->Unit(benchmark::kMillisecond);

// One link of each of the bench page's four forms resolved against the page's URL, taken apart
// once, as the scanner does for each value it finds.
void BM_ResolveLink(benchmark::State& state) {
  const BaseUrl base("http://host/dir/page.htm");
  const std::string_view links[] = {"/dir7/page1234.htm", "img/photo1235.jpg",
                                    "../other/file1236.zip", "item1237.php?id=1237&amp;x=1"};
  std::string out;
  for (auto _ : state)
    for (std::string_view link : links) {
      benchmark::DoNotOptimize(base.Resolve(out, link));
      benchmark::DoNotOptimize(out);
    }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(links)));
}
BENCHMARK(BM_ResolveLink);

// The bench page's four kinds of found URL classified as ScanPage classifies them.
void BM_ClassifyLink(benchmark::State& state) {
  BenchRules bench;
  const ScanRules rules = bench.Rules();
  const std::string_view urls[] = {
      "http://host/dir7/page1234.htm", "http://host/dir/img/photo1235.jpg",
      "http://host/other/file1236.zip", "http://host/dir/item1237.php?id=1237&x=1"};
  for (auto _ : state)
    for (std::string_view url : urls) benchmark::DoNotOptimize(rules.classify(url));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(std::size(urls)));
}
BENCHMARK(BM_ClassifyLink);

// A URL without references, one with several kinds, and the bench page's usual "&amp;" link; the
// copy reuses its room, as the scanner's buffer does.
void BM_DecodeEntities(benchmark::State& state) {
  const std::string urls[] = {"http://host/dir/view.php?id=12&page=3&sort=name&q=%20x&lang=en",
                              "http://host/dir/view.php?id=12&amp;page=3&amp;sort=name&#38;q=%20x",
                              "http://host/dir/item1237.php?id=1237&amp;x=1"};
  const std::string& url = urls[state.range(0)];
  std::string copy;
  copy.reserve(100);
  for (auto _ : state) {
    copy.assign(url);
    DecodeEntities(copy);
    benchmark::DoNotOptimize(copy);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeEntities)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"url"});

void BM_IsInScope(benchmark::State& state) {
  common::StringList include, exclude;
  for (int i = 0; i < 10; ++i) {
    include.push_back("http://www.site" + std::to_string(i) + ".example/*");
    exclude.push_back("*/private" + std::to_string(i) + "/*.zip");
  }
  const std::string url = "http://www.site9.example/dir/sub/page123.htm?x=1";
  for (auto _ : state) benchmark::DoNotOptimize(IsInScope(url, include, exclude));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsInScope);

// A hostile style sheet of `kib` KiB, scanned for style links and rewritten as the browsable copy
// does: shape 0 repeats "background-image" with url tokens that never end, shape 1 well-formed
// rules, shape 2 import rules whose tokens overlap the url tokens. Time must grow linearly.
std::string StylePage(size_t kib, int shape) {
  static const char* const kUnits[] = {"background-image:urlxxxxxxxx",
                                       "div{background-image:url(img/a.gif)}\n",
                                       "@import url(background-image:url(a.css"};
  std::string page;
  while (page.size() < kib * 1024) page += kUnits[shape];
  return page;
}

void BM_StyleScanAndRewrite(benchmark::State& state) {
  const std::string page =
      StylePage(static_cast<size_t>(state.range(0)), static_cast<int>(state.range(1)));
  size_t links = 0;
  for (auto _ : state) {
    FoundLinkList list;
    GrabStyle("http://host/dir/page.htm", page.data(), page.size(), list);
    std::string copy = page;
    RewriteLinks(copy, list, [](const FoundLink& link, bool) -> std::optional<std::string> {
      return RelativeLink("host/dir/page.htm", LocalPathBelow("/out/", link.url, false));
    });
    links = list.records.size();
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.counters["links"] = static_cast<double>(links);
}
BENCHMARK(BM_StyleScanAndRewrite)
    ->ArgsProduct({{1024, 2048}, {0, 1, 2}})
    ->ArgNames({"KiB", "shape"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
