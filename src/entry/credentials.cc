/*
 * Reads the two keys from the credentials file and confirms with the first. Raw bytes are read
 * under a size limit, decoded to UTF-8 and split into lines, and the quoted value is taken from
 * each of the first two. A step that fails throws before the confirmation is written, so that line
 * appears only for a file that parsed.
 */
#include "entry/credentials.h"

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_bytes.h"
#include "common/text_encoding.h"
#include "entry/dialogue.h"

namespace subtext {

const char kCredentialsFile[] = "百度ak和sk.txt";

namespace {

std::string file_description(const std::string& name = kCredentialsFile) {
  return "the credentials file " + name;
}

// Folds CR LF and lone CR to LF, then cuts at each LF. The result holds at least one line, which
// parse_credentials relies on when it takes lines[0]: empty text gives one empty line, and "a\n"
// gives "a" and "".
std::vector<std::string> split_lines(const std::string& text) {
  std::string normalised;
  normalised.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      normalised += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      normalised += text[i];
    }
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = normalised.find('\n', start);
    // On the last line `end` is npos, so the count is far too large and substr stops at the end of
    // the text.
    lines.push_back(normalised.substr(start, end - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

// The message names the line and the key but never echoes the line: it may hold a key.
std::string quoted_value(const std::string& line, int line_number, const char* key,
                         const std::string& file_name) {
  const size_t open = line.find('"');
  if (open == std::string::npos) {
    throw Error(file_description(file_name) + ": line " + std::to_string(line_number) +
                " holds no straight double quote (\"); expected the " + key +
                " in double quotes there");
  }
  const size_t close = line.find('"', open + 1);
  // In AK="a"b" the quotes are at 3 and 5, so substr(4, 1) gives a; two quotes side by side give
  // an empty value, which is accepted.
  return line.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
}

// Two keys take a few dozen bytes; the bound keeps a huge file from exhausting memory.
constexpr size_t kMaxCredentialsBytes = 64 * 1024;

std::string read_whole_file() {
  std::string why;
  const std::optional<std::string> bytes =
      read_file_bytes(kCredentialsFile, &why, kMaxCredentialsBytes);
  if (!bytes) {
    throw Error("cannot read " + file_description() + " in the working directory: " + why);
  }
  return *bytes;
}

}  // namespace

Credentials parse_credentials(const std::string& utf8_text, const std::string& file_name) {
  const std::vector<std::string> lines = split_lines(utf8_text);
  Credentials credentials;
  credentials.AK = quoted_value(lines[0], 1, "API key", file_name);
  if (lines.size() < 2) {
    throw Error(file_description(file_name) +
                " has only one line; expected the secret key in double quotes on line 2");
  }
  credentials.SK = quoted_value(lines[1], 2, "secret key", file_name);
  return credentials;
}

Credentials read_credentials(std::ostream& out) {
  const std::string text = from_native(read_whole_file(), file_description());
  const Credentials credentials = parse_credentials(text);
  write_console(out, "百度ak和sk " + credentials.AK + "\n");
  return credentials;
}

}  // namespace subtext
