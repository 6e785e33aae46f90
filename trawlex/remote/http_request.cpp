/*
 * Parses raw HTTP request bytes as they arrive and builds the header of the reply.
 * IsRequestComplete decides when a GET or POST has fully arrived. ParseRequestPath and
 * ParseParameters then take the target path and the name=value pairs, from the query or from the
 * POST body. DecodeParameters turns those into plain text for FindParameter. HeaderValue,
 * CookieValue, BasicCredentials, IsLoopbackHost and IsCrossSiteRequest read single headers. Every
 * function works only on the text it is given and keeps no state between calls.
 */
#include "trawlex/remote/http_request.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "common/strings.h"
#include "platform/net.h"

namespace trawlex::remote {
namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// False when data is shorter than prefix, so "GE" never counts as starting with "GET".
bool StartsWithNoCase(std::string_view data, std::string_view prefix) {
  return data.size() >= prefix.size() &&
         common::EqualsNoCase(data.substr(0, prefix.size()), prefix);
}

std::optional<size_t> FindIn(std::string_view data, std::string_view needle) {
  return common::FindNoCase(data.data(), data.size(), needle);
}

// Where the request target starts (after the method and its blanks), or nothing for a method
// other than GET and POST.
std::optional<size_t> TargetStart(std::string_view data) {
  // A method with no blank after it still matches, at offset 3 or 4. Example: "GET  /a" gives 5,
  // past both blanks.
  size_t at = 0;
  if (StartsWithNoCase(data, "GET"))
    at = 3;
  else if (StartsWithNoCase(data, "POST"))
    at = 4;
  else
    return std::nullopt;
  while (at < data.size() && data[at] == ' ') ++at;
  return at;
}

// The target from `start` up to the first of `stops`; nothing when the data ends first.
std::optional<std::string_view> TargetUpTo(std::string_view data, size_t start,
                                           std::string_view stops) {
  // The result ends before the first stop byte. With '?' among the stops, "/a?b=1 HTTP/1.1" yields
  // "/a".
  const size_t end = data.find_first_of(stops, start);
  if (end == std::string_view::npos) return std::nullopt;
  return data.substr(start, end - start);
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Leading decimal integer with atoi's reading and its wrap to 32 bits.
int32_t LeadingInteger(std::string_view text) {
  // Skips the blanks isspace counts, then reads an optional sign. Digits are capped at 2^62 so the
  // int64 never overflows, and only the low 32 bits survive. Example: "4294967297" gives 1, and
  // "-5x" gives -5.
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  constexpr int64_t kCap = int64_t{1} << 62;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = std::min(kCap, value * 10 + (text[i] - '0'));
  if (negative) value = -value;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // Subtracting 0x37 and masking maps both 'A' (0x41) and 'a' (0x61) to 10, and 'F'/'f' to 15. Any
  // other byte also yields some value in 0-15 rather than an error.
  return (static_cast<unsigned char>(c) - 0x37) & 0x0F;
}

// Strips every byte up to 0x20 at both ends, so a trailing CR from a header line goes too.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Each character adds 6 bits, and a byte is emitted whenever 8 are pending. Example: "TWE=" gives
// 'M' after "TW" and 'a' after 'E'; the last 2 bits are dropped and '=' ends the input. Any other
// byte, blanks included, makes the decode fail.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=')
      break;
    else
      return std::nullopt;
    // Older bits shifting out of the 32-bit word do no harm, because at most 13 bits are ever
    // pending.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

// A GET is complete at its blank line. A POST also needs a Content-Length header, and the bytes
// after the blank line must match that length exactly. Example: headers ending at offset 100 with
// length 5 need exactly 109 bytes; more bytes than that also count as incomplete.
bool IsRequestComplete(std::string_view data) {
  if (StartsWithNoCase(data, "GET ")) return data.find(kHeaderEnd) != std::string_view::npos;
  if (!StartsWithNoCase(data, "POST ")) return false;
  const std::optional<size_t> length_at = FindIn(data, "Content-Length:");
  const size_t end = data.find(kHeaderEnd);
  if (!length_at || end == std::string_view::npos) return false;
  // 15 is the length of "Content-Length:". The value runs to the end of its line and is trimmed
  // before the digits are read.
  std::string_view value = data.substr(*length_at + 15);
  value = value.substr(0, value.find('\n'));
  value = Trim(value);
  uint64_t length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // The cap at 2^40 keeps a long run of digits from overflowing.
    length = std::min<uint64_t>(length * 10 + static_cast<uint64_t>(c - '0'), uint64_t{1} << 40);
  }
  return data.size() == end + kHeaderEnd.size() + length;
}

std::optional<std::string> ParseRequestPath(std::string_view data) {
  const std::optional<size_t> start = TargetStart(data);
  // No target when nothing follows the method and its blanks.
  if (!start || *start >= data.size()) return std::nullopt;
  const std::optional<std::string_view> path = TargetUpTo(data, *start, " \r\n?");
  if (!path) return std::nullopt;
  return std::string(*path);
}

ParamTable ParseParameters(std::string_view data) {
  std::string_view text;
  if (StartsWithNoCase(data, "GET")) {
    const std::optional<size_t> start = TargetStart(data);
    // The method matched "GET", so TargetStart returned a value here.
    const std::optional<std::string_view> target =
        *start < data.size() ? TargetUpTo(data, *start, " \r\n") : std::nullopt;
    if (!target) return {};
    const size_t mark = target->find('?');
    // "GET /a? HTTP/1.1" has an empty query and gives no pairs.
    if (mark == std::string_view::npos || mark + 1 >= target->size()) return {};
    text = target->substr(mark + 1);
  } else if (StartsWithNoCase(data, "POST")) {
    const size_t end = data.find(kHeaderEnd);
    if (end == std::string_view::npos) return {};
    text = data.substr(end + kHeaderEnd.size());
  } else {
    return {};
  }
  ParamTable table;
  // Pieces are split at '&' and then at '='. Only a piece that splits into exactly two parts
  // becomes a parameter, so "a=b=c" is dropped.
  for (const std::string& piece : common::SplitList(text, "&")) {
    common::StringList parts = common::SplitList(piece, "=");
    if (parts.size() == 2) table.push_back({std::move(parts[0]), std::move(parts[1])});
  }
  return table;
}

// A '%' is decoded only when two more bytes follow it. A NUL byte, raw or from "%00", ends the
// output. '+' is left unchanged here.
std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      c = static_cast<char>((HexNibble(text[i + 1]) << 4) | HexNibble(text[i + 2]));
      i += 2;
    }
    if (c == '\0') break;
    out += c;
  }
  return out;
}

ParamTable DecodeParameters(ParamTable table) {
  ParamTable decoded;
  for (RequestParam& p : table) {
    // '+' becomes a blank before the %XX decode, so "%2B" still yields '+'.
    std::replace(p.name.begin(), p.name.end(), '+', ' ');
    std::replace(p.value.begin(), p.value.end(), '+', ' ');
    RequestParam d{UrlDecode(p.name), UrlDecode(p.value)};
    // A parameter whose decoded value is empty is dropped, so FindParameter reports it as absent.
    if (!d.value.empty()) decoded.push_back(std::move(d));
  }
  return decoded;
}

bool FindParameter(std::string_view name, const ParamTable& table, std::string* out) {
  for (const RequestParam& p : table) {
    // Names compare exactly, with case; the first match wins.
    if (p.name == name) {
      *out = p.value;
      return true;
    }
  }
  return false;
}

bool FindParameter(std::string_view name, const ParamTable& table, int32_t* out) {
  std::string text;
  if (!FindParameter(name, table, &text)) return false;
  *out = LeadingInteger(text);
  return true;
}

std::optional<std::string> HeaderValue(std::string_view data, std::string_view name) {
  // Only the header block is searched. The first line is skipped as the request line, and the
  // first matching line wins.
  data = data.substr(0, data.find(kHeaderEnd));
  size_t line_start = data.find('\n');  // past the request line
  while (line_start != std::string_view::npos) {
    ++line_start;
    const size_t line_end = data.find('\n', line_start);
    const std::string_view line = data.substr(
        line_start, line_end == std::string_view::npos ? data.npos : line_end - line_start);
    const size_t colon = line.find(':');
    // The name before the first colon is trimmed and compared without case. The value is trimmed
    // too, which removes the CR.
    if (colon != std::string_view::npos && common::EqualsNoCase(Trim(line.substr(0, colon)), name))
      return std::string(Trim(line.substr(colon + 1)));
    line_start = line_end;
  }
  return std::nullopt;
}

std::optional<std::string> CookieValue(std::string_view cookies, std::string_view name) {
  for (const std::string& piece : common::SplitList(cookies, ";")) {
    const size_t eq = piece.find('=');
    // Cookie names compare exactly after trimming. The first piece with a matching name wins.
    if (eq != std::string::npos && Trim(std::string_view(piece).substr(0, eq)) == name)
      return std::string(Trim(std::string_view(piece).substr(eq + 1)));
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view value) {
  value = Trim(value);
  if (!StartsWithNoCase(value, "Basic ")) return std::nullopt;
  // Six bytes skip "Basic " before the base64 is decoded.
  const std::optional<std::string> plain = Base64Decode(Trim(value.substr(6)));
  if (!plain) return std::nullopt;
  // Splits at the first colon, so the password may itself contain colons.
  const size_t colon = plain->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return std::make_pair(plain->substr(0, colon), plain->substr(colon + 1));
}

// Both '/' and '\' separate segments. A ".." segment anywhere rejects the path, and empty or "."
// segments vanish. Example: "/a//./b\c" becomes "/a/b/c", and "/" stays "/".
std::optional<std::string> NormalizePagePath(std::string_view target) {
  if (target.empty() || target.front() != '/') return std::nullopt;
  if (target.find('\0') != std::string_view::npos) return std::nullopt;
  std::string path;
  size_t start = 0;
  // The <= also visits the last segment. After it, start becomes size+1 and the loop ends.
  while (start <= target.size()) {
    size_t end = target.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = target.size();
    const std::string_view segment = target.substr(start, end - start);
    if (segment == "..") return std::nullopt;
    if (!segment.empty() && segment != ".") {
      path += '/';
      path += segment;
    }
    start = end + 1;
  }
  return path.empty() ? "/" : path;
}

namespace {

// Host and port of a Host value ("name" or "name:port"; port 80 when none is given). Nothing
// for a value that does not split so.
std::optional<std::pair<std::string, uint32_t>> HostAndPort(std::string_view value,
                                                            uint32_t default_port) {
  if (value.empty()) return std::nullopt;
  std::string_view host = value;
  uint32_t port = default_port;
  const size_t colon = value.rfind(':');
  // The last colon starts a port unless a ']' follows it. Example: "[::1]" stays whole as the
  // host, while "[::1]:81" splits into host "[::1]" and port 81.
  if (colon != std::string_view::npos && value.find(']', colon) == std::string_view::npos) {
    const std::string_view digits = value.substr(colon + 1);
    // Up to five digits are accepted, so the port is at most 99999.
    if (digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    port = 0;
    for (char c : digits) port = port * 10 + static_cast<uint32_t>(c - '0');
    host = value.substr(0, colon);
  }
  if (host.empty()) return std::nullopt;
  std::string lower(host);
  // The host is lowercased, so "LocalHost:8080" and "localhost:8080" compare equal.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::make_pair(std::move(lower), port);
}

}  // namespace

bool IsLoopbackHost(std::string_view host) {
  const auto parts = HostAndPort(host, 80);
  return parts && (parts->first == "localhost" || platform::IsLoopbackAddress(parts->first));
}

bool IsCrossSiteRequest(std::string_view data) {
  // Any Sec-Fetch-Site value other than same-origin or none counts as cross-site at once.
  if (std::optional<std::string> site = HeaderValue(data, "Sec-Fetch-Site")) {
    if (!common::EqualsNoCase(*site, "same-origin") && !common::EqualsNoCase(*site, "none"))
      return true;
  }
  const std::optional<std::string> origin = HeaderValue(data, "Origin");
  // A request with no Origin header is taken as same-site.
  if (!origin) return false;
  // "scheme://host[:port]": the port the scheme implies when none is written.
  const size_t sep = origin->find("://");
  if (sep == std::string::npos) return true;
  const std::string scheme = origin->substr(0, sep);
  const uint32_t implied = common::EqualsNoCase(scheme, "https") ? 443 : 80;
  const auto from = HostAndPort(std::string_view(*origin).substr(sep + 3), implied);
  const std::optional<std::string> host = HeaderValue(data, "Host");
  const auto to = host ? HostAndPort(*host, 80) : std::nullopt;
  return !from || !to || *from != *to;
}

std::string ResponseHeader(int status, std::string_view content_type, size_t length,
                           std::string_view extra_lines) {
  // content_type is cut to at most 1000 bytes through %.*s.
  std::string header = common::Format(
      "HTTP/1.1 %d OK\nServer: nginx/0.6.35\nDate: Thu, 27 Aug 2009 06:56:32 GMT\nContent-Type: "
      "%.*s\nConnection: close\nX-Powered-By: PHP/5.1.6\nExpires: Mon, 29 Jule 2006 02:00:00 "
      "GMT\nCache-Control: no-cache, must-revalidate\nPragma: no-cache\nLast-Modified: Mon, 17 "
      "Jan 2006 00:00:00 GMT\nContent-Length: %d\n",
      status, static_cast<int>(std::min<size_t>(content_type.size(), 1000)), content_type.data(),
      static_cast<int>(length));
  // extra_lines goes in exactly as given, and the single '\n' after it ends the header block.
  header += extra_lines;
  header += '\n';
  return header;
}

}  // namespace trawlex::remote
