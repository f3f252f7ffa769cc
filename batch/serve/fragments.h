#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace subtext::batch::serve {

// Where a fragment of a fragmented MP4 file starts: its first picture's decode time and the
// byte where its moof box begins. Each fragment starts at a key frame (ffmpeg's frag_keyframe),
// so a player can start at any of them.
struct Fragment {
  double seconds = 0;
  uint64_t offset = 0;
};

// What a fragmented MP4 file being written holds so far.
struct FragmentIndex {
  uint64_t init_end = 0;  // bytes [0, init_end) are the ftyp and moov boxes; 0 until both are
  uint64_t end = 0;       // where the moov or the last whole fragment ends
  std::vector<Fragment> fragments;
  std::string codecs;  // RFC 6381 names of its tracks ("avc1.64001f,mp4a.40.2"), from the moov
  // Read from the moov, to time the fragments by the video track.
  uint32_t video_track = 0;
  uint32_t timescale = 0;
};

// Reads on in the file at `path` from where `index` ended to the last box written whole, adding
// the fragments found; a box still being written is left for a later call. Leaves `index` as it
// was when the file cannot be read or holds no video track in its moov.
void index_fragments(const std::filesystem::path& path, FragmentIndex& index);

}  // namespace subtext::batch::serve
