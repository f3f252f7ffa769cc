#include "serve/fragments.h"

#include <cstdio>
#include <fstream>
#include <optional>

namespace subtext::batch::serve {
namespace {

// A box inside a buffer: its type and where its body and the box end.
struct Box {
  std::string type;
  size_t body = 0;
  size_t end = 0;
};

uint64_t big_endian(const std::string& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// The boxes of bytes [from, to), in order; stops at the first that does not fit.
std::vector<Box> boxes_in(const std::string& bytes, size_t from, size_t to) {
  std::vector<Box> boxes;
  while (from + 8 <= to) {
    uint64_t size = big_endian(bytes, from, 4);
    size_t header = 8;
    if (size == 1 && from + 16 <= to) {
      size = big_endian(bytes, from + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - from;
    }
    if (size < header || size > to - from) break;
    boxes.push_back({bytes.substr(from + 4, 4), from + header, from + size});
    from += size;
  }
  return boxes;
}

std::optional<Box> child(const std::string& bytes, const Box& parent, const std::string& type) {
  for (const Box& box : boxes_in(bytes, parent.body, parent.end)) {
    if (box.type == type) return box;
  }
  return std::nullopt;
}

// A full box's field of `width` bytes after its version and flags, at `v0` in version 0 and
// `v1` in version 1.
uint64_t field(const std::string& bytes, const Box& box, size_t v0, size_t v1, int width) {
  const size_t at = box.body + 4 + (bytes[box.body] == 1 ? v1 : v0);
  return at + width <= box.end ? big_endian(bytes, at, width) : 0;
}

// The codec name of a sample entry's track in `stbl`, as MediaSource expects it.
std::string codec_of(const std::string& bytes, const Box& trak) {
  const size_t avcc = bytes.find("avcC", trak.body);
  if (avcc != std::string::npos && avcc + 8 <= trak.end) {
    char name[16];
    std::snprintf(name, sizeof name, "avc1.%02x%02x%02x",
                  static_cast<unsigned>(big_endian(bytes, avcc + 5, 1)),
                  static_cast<unsigned>(big_endian(bytes, avcc + 6, 1)),
                  static_cast<unsigned>(big_endian(bytes, avcc + 7, 1)));
    return name;
  }
  const size_t mp4a = bytes.find("mp4a", trak.body);
  if (mp4a == std::string::npos || mp4a >= trak.end) return "";
  // The object type in the esds names MP3 (0x69, 0x6b); anything else here is AAC.
  const size_t esds = bytes.find("esds", mp4a);
  const size_t decoder = esds == std::string::npos ? std::string::npos : bytes.find('\x04', esds);
  if (decoder != std::string::npos && decoder + 8 < trak.end) {
    // The tag's length takes one to four bytes, each but the last with its high bit set.
    size_t at = decoder + 1;
    while (at < decoder + 4 && (static_cast<unsigned char>(bytes[at]) & 0x80)) ++at;
    const auto type = static_cast<unsigned>(big_endian(bytes, at + 1, 1));
    if (type == 0x69 || type == 0x6b) return type == 0x69 ? "mp4a.69" : "mp4a.6b";
  }
  return "mp4a.40.2";
}

// Reads the tracks of the moov in `bytes`: the video track's id and timescale, and the codecs.
void read_moov(const std::string& bytes, const Box& moov, FragmentIndex& index) {
  std::string codecs;
  for (const Box& trak : boxes_in(bytes, moov.body, moov.end)) {
    if (trak.type != "trak") continue;
    const auto tkhd = child(bytes, trak, "tkhd");
    const auto mdia = child(bytes, trak, "mdia");
    if (!tkhd || !mdia) continue;
    const auto mdhd = child(bytes, *mdia, "mdhd");
    const auto hdlr = child(bytes, *mdia, "hdlr");
    if (!mdhd || !hdlr || hdlr->body + 12 > hdlr->end) continue;
    const std::string handler = bytes.substr(hdlr->body + 8, 4);
    if (handler != "vide" && handler != "soun") continue;
    const std::string codec = codec_of(bytes, trak);
    if (!codec.empty()) codecs += (codecs.empty() ? "" : ",") + codec;
    if (handler == "vide" && index.video_track == 0) {
      index.video_track = static_cast<uint32_t>(field(bytes, *tkhd, 8, 16, 4));
      index.timescale = static_cast<uint32_t>(field(bytes, *mdhd, 8, 16, 4));
    }
  }
  index.codecs = codecs;
}

// The decode time in seconds of the video track's first sample in `moof`, if it has one.
std::optional<double> moof_seconds(const std::string& bytes, const Box& moof,
                                   const FragmentIndex& index) {
  for (const Box& traf : boxes_in(bytes, moof.body, moof.end)) {
    if (traf.type != "traf") continue;
    const auto tfhd = child(bytes, traf, "tfhd");
    const auto tfdt = child(bytes, traf, "tfdt");
    if (!tfhd || !tfdt || field(bytes, *tfhd, 0, 0, 4) != index.video_track) continue;
    const uint64_t time =
        bytes[tfdt->body] == 1 ? field(bytes, *tfdt, 0, 0, 8) : field(bytes, *tfdt, 0, 0, 4);
    return static_cast<double>(time) / index.timescale;
  }
  return std::nullopt;
}

}  // namespace

void index_fragments(const std::filesystem::path& path, FragmentIndex& index) {
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path, std::ios::binary);
  if (error || !in) return;
  // Reads a top-level box whole into `bytes` (moov and moof are small), or only its header.
  auto read = [&](uint64_t at, uint64_t length, std::string& bytes) {
    bytes.assign(length, '\0');
    return static_cast<bool>(in.seekg(static_cast<std::streamoff>(at)) &&
                             in.read(bytes.data(), static_cast<std::streamsize>(length)));
  };
  FragmentIndex next = index;
  std::optional<Fragment> open;  // a moof read whose mdat is not yet whole
  uint64_t at = next.end;
  std::string header, bytes;
  while (at + 16 <= size && read(at, 16, header)) {
    uint64_t length = big_endian(header, 0, 4);
    if (length == 1) length = big_endian(header, 8, 8);
    if (length < 8 || length > size - at) break;
    const std::string type = header.substr(4, 4);
    if (type == "moov" || type == "moof") {
      if (length > (64u << 20) || !read(at, length, bytes)) break;
      const Box box = boxes_in(bytes, 0, bytes.size()).at(0);
      if (type == "moov") {
        read_moov(bytes, box, next);
        if (next.video_track == 0 || next.timescale == 0) return;
        next.init_end = at + length;
      } else if (next.init_end > 0) {
        if (auto seconds = moof_seconds(bytes, box, next)) open = Fragment{*seconds, at};
      }
    }
    at += length;
    if (type == "moov") next.end = at;
    // Only whole fragments count: a moof waits for its mdat. Boxes after the last fragment
    // (ffmpeg's own index, mfra) are no part of what a player is fed.
    if (type == "mdat" && open) {
      next.fragments.push_back(*open);
      next.end = at;
      open.reset();
    }
  }
  if (next.init_end > 0) index = next;
}

}  // namespace subtext::batch::serve
