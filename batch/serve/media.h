#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace subtext::batch::serve {

struct ApiReply;

// The videos the page plays with the browser's own <video>, which cannot send the page's key
// in a header: each video gets an address /media/<ticket> with a random ticket, which only the
// page (asking with its key) learns. Safe to call from several threads.
class MediaTickets {
 public:
  // The address that plays the file at `path` (canonical), the same for each call.
  std::string address_of(const std::filesystem::path& path);
  // The file a /media/<ticket> path names; nothing for a ticket never given.
  std::optional<std::filesystem::path> file_of(const std::string& target_path) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> files_;  // ticket -> file
  std::map<std::filesystem::path, std::string> tickets_;
};

// The media type a browser needs to play a video file, by its extension; empty when browsers
// play no such file.
std::string media_type_of(const std::filesystem::path& path);

// Bytes of the file at `path` for a Range header ("bytes=A-B", "bytes=A-", "" for none): a 206
// reply with Content-Range of at most 4 MiB (a media element asks for the rest as it plays),
// 200 with the whole of a file that small when there is no Range, 416 for a range past its end.
// Throws Error when the file cannot be read.
ApiReply media_bytes(const std::filesystem::path& path, const std::string& range);

}  // namespace subtext::batch::serve
