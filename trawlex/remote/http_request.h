// Requests of the remote-control server: when one is complete, its path, its form parameters
// and the few header lines the login reads; and the fixed header of every response.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trawlex::remote {

// One form parameter, decoded. The value is never empty.
struct RequestParam {
  std::string name;
  std::string value;
};
using ParamTable = std::vector<RequestParam>;

// True once the bytes hold a whole request: a GET up to its header end, a POST whose body has
// exactly its Content-Length. Other methods are never complete by themselves.
bool IsRequestComplete(std::string_view data);

// The request path without its query, for GET and POST (any case); nothing for other methods
// and for a request line cut off before the path ends.
std::optional<std::string> ParseRequestPath(std::string_view data);

// The name=value pairs of a GET query or a POST body, split but not yet decoded. Empty pieces
// and pieces that do not split into exactly two parts are dropped.
ParamTable ParseParameters(std::string_view data);

// Decodes %XX escapes; a '%' without two characters after it is copied. A decoded zero byte ends
// the text.
std::string UrlDecode(std::string_view text);

// The table with '+' made a blank and escapes decoded in every name and value. Pairs whose value
// decodes to nothing are dropped, as empty values are.
ParamTable DecodeParameters(ParamTable table);

// The first parameter named `name` (case-sensitive), as text or as its leading decimal integer
// (leading blanks, an optional sign, digits; no digits give 0). False when there is none.
bool FindParameter(std::string_view name, const ParamTable& table, std::string* out);
bool FindParameter(std::string_view name, const ParamTable& table, int32_t* out);

// The value of the first header line named `name` (any case), trimmed; nothing without one.
std::optional<std::string> HeaderValue(std::string_view data, std::string_view name);

// The value of cookie `name` in a Cookie header value.
std::optional<std::string> CookieValue(std::string_view cookies, std::string_view name);

// User name and password of an "Authorization: Basic" header value.
std::optional<std::pair<std::string, std::string>> BasicCredentials(std::string_view value);

// The one name of a request target below the pages folder: "/" and its segments joined by "/",
// with '/' and '\' as separators and empty and "." segments dropped. Nothing for a target that
// does not start with '/', that holds a ".." segment or a NUL byte.
std::optional<std::string> NormalizePagePath(std::string_view target);

// True for a Host header value that names this machine's loopback: "localhost" or a dotted quad
// of 127/8, with or without a port.
bool IsLoopbackHost(std::string_view host);

// True for a request a browser sent on behalf of another site: a Sec-Fetch-Site other than
// "same-origin" or "none", or an Origin whose host and port are not the request's Host.
bool IsCrossSiteRequest(std::string_view data);

// The header of every response, byte for byte, with `extra_lines` (each ending in "\n") before
// the blank line.
std::string ResponseHeader(int status, std::string_view content_type, size_t length,
                           std::string_view extra_lines = {});

}  // namespace trawlex::remote
