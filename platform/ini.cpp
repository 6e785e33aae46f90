/*
 * Reads and writes INI files as plain text with the classic profile rules. Every read loads the
 * whole file, splits it into lines and scans section headers and key lines, matching names without
 * regard to ASCII case. IniReadString and IniReadInt go through Lookup, which takes the first
 * match from IniReadSection. IniWriteString scans once to find the first matching section and,
 * inside it, the key line or the last non-blank line. It then rebuilds the whole text with the
 * file's own line ending and hands it to WriteFileAtomic.
 */
#include "platform/ini.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/files.h"

namespace platform {
namespace {

// Only ASCII a to z are folded, by subtracting 32, so other bytes such as UTF-8 letters must match
// exactly.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Only spaces and tabs are trimmed; a CR inside a line stays.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits into lines; CR LF and LF both end a line.
std::vector<std::string_view> SplitLines(std::string_view data) {
  // A final LF adds no empty last line: for "a\nb\n" start reaches 4, the size, and the loop ends
  // with two lines, while "a\n\nb" gives "a", "" and "b". Empty data gives no lines.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\n', start);
    if (end == std::string_view::npos) end = data.size();
    std::string_view line = data.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  // "[" alone is rejected, and text after the first ']' is ignored, so "[Main] ; note" names
  // "Main" and "[]" names the empty section.
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

// Key of a `key=value` line, or none for comments and lines without '='.
std::optional<std::string_view> KeyOf(std::string_view line) {
  std::string_view t = Trim(line);
  // Only ';' starts a comment, so a line such as "#a=b" counts as key "#a".
  if (t.empty() || t.front() == ';') return std::nullopt;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  // The key ends at the first '=', so "a=b=c" has key "a" and value "b=c", and "=x" has the empty
  // key.
  return Trim(t.substr(0, eq));
}

// Only called on lines that KeyOf accepted, so find never gives npos here. A lone '"' stays,
// because one pair of quotes needs at least two characters.
std::string_view ValueOf(std::string_view line) {
  std::string_view v = Trim(line.substr(line.find('=') + 1));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

namespace {

// The first value of the key in the section, or none.
std::optional<std::string> Lookup(std::string_view section, std::string_view key,
                                  const std::string& path) {
  // The file is read again on every lookup, and the first key in file order wins.
  for (auto& [name, value] : IniReadSection(section, path))
    if (EqualNoCase(name, key)) return std::move(value);
  return std::nullopt;
}

}  // namespace

std::string IniReadString(std::string_view section, std::string_view key, std::string_view fallback,
                          const std::string& path) {
  std::optional<std::string> v = Lookup(section, key, path);
  return v ? *v : std::string(fallback);
}

std::vector<std::pair<std::string, std::string>> IniReadSection(std::string_view section,
                                                                const std::string& path) {
  std::vector<std::pair<std::string, std::string>> keys;
  // A file that cannot be read gives an empty list, just as a missing section does.
  std::optional<std::string> data = ReadWholeFile(path);
  if (!data) return keys;
  bool in_section = false;
  for (std::string_view line : SplitLines(*data)) {
    if (auto name = SectionName(line)) {
      // This is recomputed at every header, so the keys of every block with this name are
      // collected, in file order.
      in_section = EqualNoCase(*name, section);
      continue;
    }
    if (!in_section) continue;
    if (auto k = KeyOf(line)) keys.emplace_back(std::string(*k), std::string(ValueOf(line)));
  }
  return keys;
}

// Example: " -12x" skips the blank, notes the sign, reads 12 and stops at 'x', then 0u - 12 wraps
// back to -12. "99999999999" wraps modulo 2^32 to 1215752191.
int32_t ParseIniInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t value = 0;  // wraps like the platform's own reader
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(text[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

int32_t IniReadInt(std::string_view section, std::string_view key, int32_t fallback,
                   const std::string& path) {
  std::optional<std::string> v = Lookup(section, key, path);
  return v ? ParseIniInt(*v) : fallback;
}

bool IniWriteString(std::string_view section, std::string_view key, std::string_view value,
                    const std::string& path, std::string* error) {
  // A read-only file stays as it is, as the profile functions leave it; even the superuser, who
  // may write anything, leaves a file that nobody is allowed to write.
  struct stat st {};
  // A file that does not exist passes this check and is created below.
  if (::stat(path.c_str(), &st) == 0 &&
      ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)) {
    if (error) *error = "the file is read-only";
    return false;
  }
  // A missing or unreadable file counts as empty, so the output is just the new section.
  std::string data = ReadWholeFile(path).value_or(std::string());
  // One CR LF anywhere makes every written line end in CR LF, because SplitLines dropped the
  // original endings.
  const bool crlf = data.find("\r\n") != std::string::npos;
  const std::string eol = crlf ? "\r\n" : "\n";
  std::vector<std::string_view> lines = SplitLines(data);
  const std::string new_line = std::string(key) + "=" + std::string(value);

  std::optional<size_t> section_line, key_line, last_in_section;
  bool in_section = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (auto name = SectionName(lines[i])) {
      // Only the first matching header opens the section. Later headers with that name act as
      // other sections, so a write changes only the first block.
      in_section = !section_line && EqualNoCase(*name, section);
      // last_in_section starts at the header, so an empty section gets the key right below it.
      if (in_section) section_line = last_in_section = i;
      continue;
    }
    if (!in_section) continue;
    // Blank lines are not counted, but comment lines are. With "[A]", "x=1", "", "[B]" the new key
    // goes after "x=1", before the blank line.
    if (!Trim(lines[i]).empty()) last_in_section = i;
    auto k = KeyOf(lines[i]);
    if (k && EqualNoCase(*k, key)) {
      key_line = i;
      // Later duplicates of the key are left as they are.
      break;
    }
  }

  std::string out;
  out.reserve(data.size() + new_line.size() + section.size() + 8);
  auto emit = [&](std::string_view l) {
    out.append(l);
    out.append(eol);
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    // The whole line is replaced, so its spacing and quotes are lost: "  Size = 3" becomes
    // "Size=7".
    if (key_line && i == *key_line) {
      emit(new_line);
      continue;
    }
    emit(lines[i]);
    if (!key_line && last_in_section && i == *last_in_section) emit(new_line);
  }
  if (!section_line) {
    // out always ends in eol when it is not empty, so this adds a blank line before the new
    // section.
    if (!out.empty()) out.append(eol);
    emit("[" + std::string(section) + "]");
    emit(new_line);
  }
  // Cleared so that a failure which sets no errno gives the generic text.
  errno = 0;
  if (WriteFileAtomic(path, out)) return true;
  if (error) *error = errno ? std::strerror(errno) : "it could not be written";  // NOLINT
  return false;
}

}  // namespace platform
