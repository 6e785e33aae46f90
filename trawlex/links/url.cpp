#include "trawlex/links/url.h"

#include <cstring>

#include "common/byte_masks.h"
#include "common/strings.h"

namespace trawlex {
namespace {

// Decodes %XX escapes; "%00" stays as it is so that no part holds a 0 byte.
std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = common::HexDigitValue(s[i + 1]), lo = common::HexDigitValue(s[i + 2]);
      if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// Position of the '#' that starts the fragment, or npos.
size_t FragmentStart(std::string_view url) {
  if (url.size() < 2) return std::string_view::npos;
  const void* last = memrchr(url.data(), '#', url.size());
  if (!last) return std::string_view::npos;
  const size_t hash = static_cast<size_t>(static_cast<const char*>(last) - url.data());
  if (hash == 0) return std::string_view::npos;
  if (url[hash - 1] == '&') {
    size_t i = hash + 1;
    while (i < url.size() && url[i] >= '0' && url[i] <= '9') ++i;
    if (i > hash + 1 && i < url.size() && url[i] == ';') return std::string_view::npos;
  }
  return hash;
}

// The five components of a reference (RFC 3986 section 3); absent ones are none.
struct Components {
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

bool IsSchemeByte(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '+' || ch == '-' || ch == '.';
}

Components Split(std::string_view r) {
  Components c;
  // A scheme is a letter and scheme bytes up to the first ':'.
  size_t colon = 0;
  while (colon < r.size() && IsSchemeByte(r[colon])) ++colon;
  if (colon > 0 && colon < r.size() && r[colon] == ':' &&
      ((r[0] >= 'A' && r[0] <= 'Z') || (r[0] >= 'a' && r[0] <= 'z'))) {
    c.scheme = r.substr(0, colon);
    r.remove_prefix(colon + 1);
  }
  // One walk to the first '?' or '#': a '#' first has no query before it.
  size_t mark = 0;
  while (mark < r.size() && r[mark] != '?' && r[mark] != '#') ++mark;
  size_t hash = mark < r.size() && r[mark] == '#' ? mark : r.find('#', mark);
  if (hash != std::string_view::npos) {
    c.fragment = r.substr(hash + 1);
    r = r.substr(0, hash);
  }
  if (mark < r.size()) {  // a '?' before any '#'
    c.query = r.substr(mark + 1);
    r = r.substr(0, mark);
  }
  if (r.substr(0, 2) == "//") {
    size_t end = r.find('/', 2);
    if (end == std::string_view::npos) end = r.size();
    c.authority = r.substr(2, end - 2);
    r.remove_prefix(end);
  }
  c.path = r;
  return c;
}

// True when a segment of the path starts with a dot; the usual path's only dot is its extension's.
bool HasDotSegment(std::string_view path) {
  if (!path.empty() && path.front() == '.') return true;
  for (size_t dot = path.find('.', 1); dot != std::string_view::npos; dot = path.find('.', dot + 1))
    if (path[dot - 1] == '/') return true;
  return false;
}

// RFC 3986 section 5.2.4, appended to `out`: the segments it removes are only those it appended.
void AppendWithoutDotSegments(std::string& out, std::string_view in) {
  // Without a segment that starts with a dot there is nothing to remove: the usual link.
  if (!HasDotSegment(in)) {
    out.append(in);
    return;
  }
  const size_t floor = out.size();
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./" || in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      size_t last = out.rfind('/');
      out.erase(last == std::string::npos || last < floor ? floor : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      if (next == std::string_view::npos) next = in.size();
      out.append(in.substr(0, next));
      in.remove_prefix(next);
    }
  }
}

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

size_t CrawlSchemePrefix(std::string_view url, bool follow_https, int32_t* code) {
  struct Scheme {
    const char* prefix;
    int32_t code;
  };
  static constexpr Scheme kSchemes[] = {
      {"http://", kSchemeHttp}, {"ftp://", kSchemeFtp}, {"https://", kSchemeHttps}};
  for (const Scheme& scheme : kSchemes) {
    if (scheme.code == kSchemeHttps && !follow_https) continue;
    if (!common::StartsWithNoCase(url, scheme.prefix)) continue;
    if (code) *code = scheme.code;
    return std::string_view(scheme.prefix).size();
  }
  return 0;
}

bool ParseUrl(std::string_view url, UrlParts& parts, bool follow_https) {
  parts = UrlParts();
  int32_t code = 0;
  const size_t prefix = CrawlSchemePrefix(url, follow_https, &code);
  if (prefix == 0) return false;
  std::string whole = StripFragment(url);
  std::string_view rest = std::string_view(whole).substr(prefix);
  size_t end = rest.find_first_of("/?");
  if (end == std::string_view::npos) end = rest.size();
  std::string_view authority = rest.substr(0, end);
  std::string_view path = rest.substr(end);

  UrlParts p;
  p.scheme = std::string(url.substr(0, prefix - 3));
  p.scheme_code = code;
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    size_t colon = userinfo.find(':');
    p.user = Unescape(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) p.password = Unescape(userinfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  size_t colon = authority.rfind(':');
  size_t bracket = authority.rfind(']');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  p.port = code == kSchemeFtp ? 21 : code == kSchemeHttps ? 443 : 80;
  if (!port.empty()) {
    if (port.size() > 5) return false;
    int value = 0;
    for (char ch : port) {
      if (ch < '0' || ch > '9') return false;
      value = value * 10 + (ch - '0');
    }
    if (value > 65535) return false;
    p.port = value;
  }
  p.host = Unescape(host);
  p.path = Unescape(path);
  for (const std::string* part : {&p.scheme, &p.host, &p.user, &p.password, &p.path})
    if (part->size() > kUrlPartMax) return false;
  if (p.host.empty()) return false;
  parts = std::move(p);
  return true;
}

std::string_view WithoutFragment(std::string_view url) {
  const size_t hash = FragmentStart(url);
  return hash == std::string_view::npos ? url : url.substr(0, hash);
}

std::string StripFragment(std::string_view url) { return std::string(WithoutFragment(url)); }

bool HasFragment(std::string_view url) { return FragmentStart(url) != std::string_view::npos; }

bool WildcardMatch(std::string_view text, std::string_view mask) {
  size_t t = 0, m = 0;
  // Before the first star: the text and the mask go in step.
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') break;
    if (m < mask.size() && (mask[m] == text[t] || mask[m] == '?')) {
      ++m, ++t;
    } else {
      return false;
    }
  }
  size_t star_m = 0, restart = 0;
  while (t < text.size()) {
    if (m < mask.size() && mask[m] == '*') {
      if (++m == mask.size()) return true;
      star_m = m;
      restart = t + 1;
    } else if (m < mask.size() && (mask[m] == text[t] || mask[m] == '?')) {
      ++m, ++t;
    } else {
      m = star_m;
      t = restart++;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

bool IsInScope(std::string_view url, const common::StringList& include,
               const common::StringList& exclude) {
  for (const std::string& mask : exclude)
    if (WildcardMatch(url, mask)) return false;
  if (include.empty()) return true;
  for (const std::string& mask : include)
    if (WildcardMatch(url, mask)) return true;
  return false;
}

void AddDefaultScope(std::string_view start_url, bool follow_https, common::StringList& include) {
  UrlParts parts;
  // An https start is taken apart even when https links are not followed: without masks of its
  // own site the crawl would follow every host on the web.
  if (!ParseUrl(start_url, parts, true)) return;
  const int32_t default_port = parts.scheme_code == kSchemeFtp     ? 21
                               : parts.scheme_code == kSchemeHttps ? 443
                                                                   : 80;
  const std::string port =
      parts.port != default_port ? ":" + std::to_string(parts.port) : std::string();
  auto add = [&](const char* scheme) {
    for (const char* www : {"", "www."}) {
      std::string mask = scheme + std::string(www) + parts.host + port + "/*";
      if (mask.size() > 99) mask.resize(99);
      common::AppendUnique(include, mask);
    }
  };
  switch (parts.scheme_code) {
    case kSchemeFtp:
      add("ftp://");
      break;
    case kSchemeHttps:
      if (!follow_https) {
        add("https://");
        break;
      }
      [[fallthrough]];
    default:
      add("http://");
      if (follow_https) add("https://");
      break;
  }
}

BaseUrl::BaseUrl(std::string_view url) : text_(url) {
  const Components parts = Split(text_);
  scheme_ = parts.scheme, authority_ = parts.authority, query_ = parts.query;
  path_ = parts.path;
  const size_t slash = path_.rfind('/');
  folder_ = authority_ && path_.empty()       ? std::string_view("/")
            : slash == std::string_view::npos ? std::string_view()
                                              : path_.substr(0, slash + 1);
  plain_folder_ = !HasDotSegment(folder_);
  if (scheme_) origin_.append(*scheme_).append(":");
  if (authority_) origin_.append("//").append(*authority_);
  origin_folder_.assign(origin_).append(folder_);
}

bool BaseUrl::ResolvePlainPath(std::string& out, std::string_view r) const {
  if (r.empty() || (r.size() >= 2 && r[0] == '/' && r[1] == '/')) return false;
  size_t ups = 0, start = 0;  // each leading "../" takes one folder off the base's
  while (r.substr(start, 3) == "../") ++ups, start += 3;
  // The path ends at the first '?' or '#'; a ':' before it may end a scheme, and a dot that
  // starts a segment makes one to remove: those links take the general way.
  bool plain = true;
  size_t mark = common::FindMarked(
      r, start,
      [](common::Bytes16 v) {
        using common::EqualTo;
        return EqualTo(v, '?') | EqualTo(v, '#') | EqualTo(v, ':') | EqualTo(v, '.');
      },
      [](unsigned char c) { return c == '?' || c == '#' || c == ':' || c == '.'; },
      [&](size_t at) {
        if (r[at] == '?' || r[at] == '#') return true;
        plain = r[at] == '.' && at > 0 && r[at - 1] != '/';
        return !plain;
      });
  if (!plain) return false;
  if (mark == std::string_view::npos) mark = r.size();
  if (mark == 0) return false;  // no path: the base's own takes its place
  // The path, and the query and fragment as they follow it, go after the origin (an absolute path)
  // or after the base's folder with a folder taken off for each "../".
  size_t head = origin_.size();
  if (ups > 0 || r[0] != '/') {
    if (!plain_folder_) return false;
    size_t keep = folder_.size();
    if (ups > 0) {
      if (folder_.empty() || folder_[0] != '/') return false;
      for (size_t k = 0; k < ups && keep > 1; ++k) keep = folder_.rfind('/', keep - 2) + 1;
    }
    head += keep;
  }
  out.assign(origin_folder_, 0, head).append(r.substr(start));
  return true;
}

bool BaseUrl::Resolve(std::string& out, std::string_view link) const {
  link = TrimBlanks(link);
  if (ResolvePlainPath(out, link)) return out.size() <= kUrlPartMax;
  const Components r = Split(link);
  std::optional<std::string_view> scheme, authority, query;
  // The path is the reference's or the base's as it stands, the reference's without its dot
  // segments, or the reference merged into the base's folder and then without them.
  enum class Path { kAsIs, kDots, kMerged } how = Path::kDots;
  std::string_view path = r.path;
  if (r.scheme) {
    scheme = r.scheme, authority = r.authority, query = r.query;
  } else {
    scheme = scheme_;
    if (r.authority) {
      authority = r.authority, query = r.query;
    } else {
      authority = authority_;
      if (r.path.empty()) {
        how = Path::kAsIs;
        path = path_;
        query = r.query ? r.query : query_;
      } else {
        if (r.path.front() != '/') how = Path::kMerged;
        query = r.query;
      }
    }
  }
  out.clear();
  if (scheme) out.append(*scheme).append(":");
  if (authority) out.append("//").append(*authority);
  if (how == Path::kAsIs) {
    out.append(path);
  } else if (how == Path::kDots) {
    AppendWithoutDotSegments(out, path);
  } else if (plain_folder_ && !HasDotSegment(path)) {
    out.append(folder_).append(path);  // merged, with nothing to remove
  } else {
    thread_local std::string merged;  // its room is kept from link to link
    merged.assign(folder_).append(path);
    AppendWithoutDotSegments(out, merged);
  }
  if (query) out.append("?").append(*query);
  if (r.fragment) out.append("#").append(*r.fragment);
  return out.size() <= kUrlPartMax;
}

bool ResolveLinkInto(std::string& out, std::string_view base, std::string_view link) {
  // A page's links all resolve against its own URL: its parts are split once, not per link.
  thread_local std::optional<BaseUrl> cached;
  if (!cached || cached->text() != base) cached.emplace(base);
  return cached->Resolve(out, link);
}

std::optional<std::string> ResolveLink(std::string_view base, std::string_view link) {
  std::string out;
  out.reserve(base.size() + link.size() + 4);
  if (!ResolveLinkInto(out, base, link)) return std::nullopt;
  return out;
}

}  // namespace trawlex
