#include "envfile/envfile.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>

#include "base/format.h"
#include "base/utf8.h"
#include "sys/file.h"

namespace ravlin::envfile {
namespace {

// Lower case ends a name: with A=1, "$Ax" gives "1x", and "$home" has no name at all and stays as
// text. A digit may begin one, so "$5" refers to the key 5.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

using Scratch = detail::Scratch;

// The two escape passes of a double-quoted value (a view of `text` when it has none).
std::string_view Unescape(std::string_view text, Scratch& scratch) {
  if (text.find('\\') == std::string_view::npos) return text;
  std::string& once = scratch.once;
  once.clear();
  once.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'n') {
        once += '\n';
      } else if (next == 'r') {
        once += '\r';
      } else {
        once += '\\';
        once += next;
      }
      ++i;
    } else {
      once += text[i];
    }
  }
  std::string& twice = scratch.unescaped;
  twice.clear();
  twice.reserve(once.size());
  for (size_t i = 0; i < once.size(); ++i) {
    if (once[i] == '\\' && i + 1 < once.size() && once[i + 1] != '$') {
      twice += once[i + 1];
      ++i;
    } else {
      twice += once[i];
    }
  }
  return twice;
}

}  // namespace

namespace {

// Why a line failed: a line without a separator is reported without its number
// (as the format's readers do), a limit on expansion with it.
struct LineError {
  std::string message;
  bool numbered = false;
};
template <class T>
using LineResult = std::expected<T, LineError>;

LineError TooLong() {
  return {fmt::format("expanded value is longer than {} bytes", kMaxLineBytes), true};
}

// Expands references: optional "\", "$", optional "(", optional "{", optional
// name, optional "}". One written "$(" is never expanded (it reads as shell
// command substitution, and secrets hold such text): it stays as written, less a
// backslash that escapes it. budget: what references may still bring into this file.
LineResult<std::string_view> Expand(std::string_view value, const EnvMap& env_map, size_t& budget,
                                    Scratch& scratch) {
  if (value.find('$') == std::string_view::npos) return value;
  std::string& out = scratch.expanded;
  out.clear();
  out.reserve(value.size());
  size_t i = 0;
  while (i < value.size()) {
    size_t start = i;
    bool escaped = false;
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '$') {
      escaped = true;
      ++i;
    } else if (value[i] != '$') {
      out += value[i++];
      continue;
    }
    ++i;  // the "$"
    bool paren = i < value.size() && value[i] == '(';
    if (paren) ++i;
    if (i < value.size() && value[i] == '{') ++i;
    size_t name_start = i;
    while (i < value.size() && IsNameChar(value[i])) ++i;
    std::string_view name = value.substr(name_start, i - name_start);
    if (i < value.size() && value[i] == '}') ++i;
    std::string_view whole = value.substr(start, i - start);

    if (escaped) {
      out.append(whole.substr(1));
    } else if (paren || name.empty()) {
      out.append(whole);
    } else if (auto it = env_map.find(name); it != env_map.end()) {
      const std::string_view text = it->second;
      if (text.size() > kMaxLineBytes - std::min(out.size(), kMaxLineBytes))
        return std::unexpected(TooLong());
      if (text.size() > budget) {
        return std::unexpected(LineError{fmt::format("references expand to more than {} in all",
                                                     base::ByteSize(kMaxExpandedBytes)),
                                         true});
      }
      budget -= text.size();
      out.append(text);
    }
  }
  // Literal text alone stays within the line limit; an escape only shortens it.
  if (out.size() > kMaxLineBytes) return std::unexpected(TooLong());
  return std::string_view(out);
}

// A view of the line, or of the scratch where the value was changed.
LineResult<std::string_view> Value(std::string_view value, const EnvMap& env_map, size_t& budget,
                                   Scratch& scratch) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
  if (value.size() < 2) return value;
  char first = value.front();
  if (first == value.back()) {
    std::string_view inner = value.substr(1, value.size() - 2);
    if (first == '\'') return inner;
    if (first == '"') {
      const std::string_view unescaped = Unescape(inner, scratch);
      if (unescaped.find('$') == std::string_view::npos) return unescaped;
      return Expand(unescaped, env_map, budget, scratch);
    }
  }
  return Expand(value, env_map, budget, scratch);
}

LineResult<std::pair<std::string_view, std::string_view>> Line(std::string_view line,
                                                               const EnvMap& env_map,
                                                               size_t& budget, Scratch& scratch) {
  // The first of "=" and ":" splits; a colon counts only before the first "=".
  const size_t equals = line.find('=');
  const size_t colon = line.substr(0, equals).find(':');
  const size_t split = colon != std::string_view::npos ? colon : equals;
  if (split == std::string_view::npos) {
    return std::unexpected(LineError{"Can't separate key from value"});
  }

  std::string_view key = line.substr(0, split);
  while (!key.empty() && base::IsAsciiSpace(key.front())) key.remove_prefix(1);
  if (key.starts_with("export") && key.size() > 6 && base::IsAsciiSpace(key[6])) {
    key.remove_prefix(6);
    while (!key.empty() && base::IsAsciiSpace(key.front())) key.remove_prefix(1);
  }
  while (!key.empty() && base::IsAsciiSpace(key.back())) key.remove_suffix(1);

  auto value = Value(line.substr(split + 1), env_map, budget, scratch);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::pair{key, *value};
}

}  // namespace

bool IsIgnoredLine(std::string_view line) {
  // Most lines begin with a letter: no white space to trim before it.
  if (!line.empty() && static_cast<unsigned char>(line.front()) < 0x80 &&
      !base::IsWhiteSpace(static_cast<char32_t>(line.front()))) {
    return line.front() == '#';
  }
  std::string_view trimmed = base::TrimWhiteSpace(line);
  return trimmed.empty() || trimmed.front() == '#';
}

namespace {

// The format over one file's content into `env_map`, which is emptied first
// (its room is kept).
base::Status ParseInto(std::string_view content, EnvMap& env_map, Scratch& scratch) {
  // Some editors begin a UTF-8 file with a byte order mark.
  if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
  // Every line is measured before any is interpreted: a long line fails the
  // whole file even after a bad one. A content within the limit has no such line.
  size_t line_no = 0;
  for (size_t at = 0; content.size() > kMaxLineBytes && at < content.size();) {
    ++line_no;
    size_t lf = content.find('\n', at);
    size_t end = lf == std::string_view::npos ? content.size() : lf;
    if (end - at > kMaxLineBytes) {
      return base::Fail(fmt::format("line {} is longer than {} bytes", line_no, kMaxLineBytes));
    }
    at = end + 1;
  }

  env_map.clear();
  // Room for what a small file holds at once (a line is rarely shorter than
  // 16 bytes); a large one grows as it fills.
  env_map.Reserve(std::min<size_t>(content.size(), size_t{64} * 1024),
                  std::min<size_t>(content.size() / 16 + 1, 256));
  size_t budget = kMaxExpandedBytes;
  for (line_no = 1; !content.empty(); ++line_no) {
    size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    content.remove_prefix(lf == std::string_view::npos ? content.size() : lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsIgnoredLine(line)) continue;
    auto kv = Line(line, env_map, budget, scratch);
    if (!kv) {
      const LineError& e = kv.error();
      return base::Fail(e.numbered ? fmt::format("line {}: {}", line_no, e.message) : e.message);
    }
    env_map.insert_or_assign(kv->first, kv->second);
  }
  return {};
}

}  // namespace

base::Result<EnvMap> Parse(std::string_view content) {
  EnvMap env_map;
  Scratch scratch;
  if (auto parsed = ParseInto(content, env_map, scratch); !parsed) {
    return base::Fail(std::move(parsed.error()));
  }
  env_map.Compact();
  return env_map;
}

base::Result<EnvMap> ReadFile(const std::string& filename) {
  return ReadFileAt(AT_FDCWD, filename, filename);
}

base::Result<EnvMap> ReadFileAt(int dir_fd, const std::string& name, const std::string& filename) {
  auto content = sys::ReadFileAt(dir_fd, name, filename, kMaxFileBytes);
  // Read errors pass through as they are; those of Parse carry no file name.
  if (!content) return base::Fail(std::move(content.error()));
  return Parse(*content);
}

base::Status Reader::ReadAt(int dir_fd, const char* name, std::string_view path, bool regular) {
  auto content = sys::ReadFileAt(dir_fd, name, path, kMaxFileBytes, room_,
                                 regular ? sys::Listed::kRegular : sys::Listed::kUnknown);
  if (!content) return base::Fail(std::move(content.error()));
  auto parsed = ParseInto(*content, map_, scratch_);
  // A rare large file does not keep its room for the files after it.
  if (room_.size() > kKeptRoom) std::string().swap(room_);
  return parsed;
}

}  // namespace ravlin::envfile
