/*
 * Hands out ticket addresses for videos and reads their bytes in pieces. MediaTickets keeps two
 * maps under one mutex, path to ticket and ticket to path, so a path keeps one ticket and that
 * ticket leads back to it. media_bytes reads at most 4 MiB a call and labels the piece through
 * media_type_of.
 */
#include "serve/media.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <regex>

#include "common/error.h"
#include "common/secrets.h"
#include "serve/api.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;

constexpr char kMediaPrefix[] = "/media/";
constexpr uint64_t kMostBytes = 4 << 20;

}  // namespace

std::string MediaTickets::address_of(const fs::path& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = tickets_.find(path);
  if (it == tickets_.end()) {
    const std::string ticket = random_hex(16);
    // Both maps are filled under the same lock, so address_of returns no ticket that file_of
    // cannot find.
    files_[ticket] = path;
    it = tickets_.emplace(path, ticket).first;
  }
  return kMediaPrefix + it->second;
}

std::optional<fs::path> MediaTickets::file_of(const std::string& target_path) const {
  const std::string prefix = kMediaPrefix;
  if (target_path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  // Only an exact ticket matches; the text from the request is a lookup key, not a file path.
  auto it = files_.find(target_path.substr(prefix.size()));
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

std::string media_type_of(const fs::path& path) {
  std::string extension = path.extension().string();
  // std::tolower is undefined for negative values, which a plain char may hold, hence the unsigned
  // char.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4" || extension == ".m4v" || extension == ".mov") return "video/mp4";
  if (extension == ".webm") return "video/webm";
  if (extension == ".mkv") return "video/x-matroska";
  if (extension == ".ogv") return "video/ogg";
  return "";
}

ApiReply media_bytes(const fs::path& path, const std::string& range) {
  std::error_code error;
  const uint64_t size = fs::file_size(path, error);
  if (error) throw Error("cannot read " + path.filename().string() + ": " + error.message());
  uint64_t first = 0, last = size == 0 ? 0 : size - 1;
  const bool ranged = !range.empty();
  if (ranged) {
    // Numbers of at most 18 digits fit in 64 bits, so stoull cannot overflow. A start is required:
    // "bytes=-500" gets the 416.
    static const std::regex kRange(R"(bytes=(\d{1,18})-(\d{0,18}))");
    std::smatch m;
    if (!std::regex_match(range, m, kRange) || std::stoull(m[1].str()) >= size) {
      return {416,
              "application/json",
              R"({"error":"that range lies outside the video"})",
              {{"Content-Range", "bytes */" + std::to_string(size)}}};
    }
    first = std::stoull(m[1].str());
    if (m[2].length() > 0) last = std::min<uint64_t>(last, std::stoull(m[2].str()));
    // An end before the start gives one byte: "bytes=5-3" is read as 5 to 5.
    if (last < first) last = first;
  }
  if (!ranged && size <= kMostBytes) first = 0;
  // `last` is inclusive, hence the -1: "bytes=0-" on a file of 10485760 bytes gives 0 to 4194303.
  last = std::min(last, first + kMostBytes - 1);
  std::ifstream in(path, std::ios::binary);
  std::string bytes(last - first + 1, '\0');
  // In an empty file `first` and `last` are both 0, which would ask for one byte.
  if (size == 0) bytes.clear();
  if (!in.seekg(static_cast<std::streamoff>(first)) ||
      !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw Error("cannot read " + path.filename().string());
  }
  ApiReply reply{ranged || size > kMostBytes ? 206 : 200, media_type_of(path), std::move(bytes)};
  reply.headers.push_back({"Accept-Ranges", "bytes"});
  if (reply.status == 206) {
    reply.headers.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                  std::to_string(last) + "/" +
                                                  std::to_string(size)});
  }
  return reply;
}

}  // namespace subtext::batch::serve
