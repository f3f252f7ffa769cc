// Fragmented MP4 files written by the real ffmpeg, indexed whole and while they grow, against
// the key frames ffprobe reports.
#include "serve/fragments.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace subtext::batch::serve {
namespace {

namespace fs = std::filesystem;
using subtext::testing::TempDir;

// Starts a fragment at each key frame, after a moov written up front without samples. The spaces
// at both ends let it be joined to other options.
constexpr char kFragmented[] = " -movflags +frag_keyframe+empty_moov+default_base_moof ";

// Five seconds of testsrc2 with a tone at `path`, encoded with `options`.
void render(const fs::path& path, const std::string& options) {
  const std::string command =
      "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x180:r=25:d=5 -f lavfi -i sine=d=5 "
      "-shortest " +
      options + " '" + path.string() + "'";
  // A failed ASSERT returns from this function only, so the calling test goes on and fails on what
  // it then finds.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// The decode times of the video's key frames, by ffprobe.
std::vector<double> key_frame_seconds(const fs::path& path) {
  const std::string command =
      "ffprobe -v error -select_streams v -show_entries packet=dts_time,flags "
      "-of csv=p=0 '" +
      path.string() + "'";
  std::vector<double> seconds;
  FILE* pipe = popen(command.c_str(), "r");
  char line[128];
  while (pipe && fgets(line, sizeof line, pipe)) {
    // A line reads like "2.000000,K__": the K marks a key frame, and atof stops at the comma.
    // Decode times are asked for because the index takes its seconds from the fragments' decode
    // times.
    if (std::string(line).find('K') != std::string::npos) seconds.push_back(std::atof(line));
  }
  if (pipe) pclose(pipe);
  return seconds;
}

std::string bytes_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FragmentsTest, IndexesEachKeyFrameOfTheFilesTheCopiesAre) {
  struct Case {
    const char* name;
    std::string options;
    std::string codecs;  // before the audio's
    std::string audio;
  };
  // Over five seconds the first forces key frames at 0, 2 and 4 s; the second has one at least
  // every 25 pictures, or each second. The encoder may add more, so the expected count comes from
  // ffprobe.
  const Case cases[] = {
      {"H.264 and AAC, a key frame each 2 s",
       "-c:v libx264 -force_key_frames 'expr:gte(t,n_forced*2)' -c:a aac" +
           std::string(kFragmented),
       "avc1.64", "mp4a.40.2"},
      {"baseline H.264 and MP3, a key frame each second",
       "-c:v libx264 -profile:v baseline -g 25 -c:a libmp3lame" + std::string(kFragmented),
       "avc1.42", "mp4a.6b"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path file = fs::path(dir.path()) / "copy.mp4";
    render(file, c.options);
    FragmentIndex index;
    index_fragments(file, index);
    const std::vector<double> keys = key_frame_seconds(file);
    ASSERT_EQ(index.fragments.size(), keys.size()) << c.name;
    for (size_t i = 0; i < keys.size(); ++i) {
      EXPECT_NEAR(index.fragments[i].seconds, keys[i], 0.001) << c.name << " fragment " << i;
      // A box opens with its size in four bytes, so its type is found at offset + 4.
      const std::string moof = bytes_of(file).substr(index.fragments[i].offset + 4, 4);
      EXPECT_EQ(moof, "moof") << c.name << " fragment " << i;
    }
    EXPECT_GT(index.init_end, 0u);
    EXPECT_EQ(index.fragments.front().offset, index.init_end) << c.name;
    // Only the start is compared, "avc1." and the profile byte, since the bytes after it depend on
    // the encoder's settings.
    EXPECT_EQ(index.codecs.rfind(c.codecs, 0), 0u) << c.name << ": " << index.codecs;
    EXPECT_EQ(index.codecs.substr(index.codecs.find(',') + 1), c.audio) << c.name;
  }
}

// A copy read while ffmpeg writes it: cut anywhere, the index ends at the last whole fragment,
// and reading on once more is written finds the rest, as reading the whole file at once does.
TEST(FragmentsTest, ReadsOnAsTheFileGrows) {
  TempDir dir;
  const fs::path whole = fs::path(dir.path()) / "whole.mp4";
  render(whole, "-c:v libx264 -g 25 -c:a aac" + std::string(kFragmented));
  FragmentIndex all;
  index_fragments(whole, all);
  const std::string bytes = bytes_of(whole);
  ASSERT_GE(all.fragments.size(), 5u);
  // ffmpeg ends the file with an index of its own (mfra), after the last fragment.
  const size_t last_ends = bytes.rfind("mfra") - 4;

  const fs::path growing = fs::path(dir.path()) / "growing.mp4";
  FragmentIndex index;
  // In turn: less than one box header, a moov lacking 3 bytes, a first moof just begun, two whole
  // fragments and 9 bytes of the third, exactly three fragments, a file short of its last byte,
  // and all of it. The cuts must grow, as the index never goes back.
  const size_t cuts[] = {10,
                         all.init_end - 3,
                         all.init_end + 20,
                         all.fragments[2].offset + 9,
                         all.fragments[3].offset,
                         bytes.size() - 1,
                         bytes.size()};
  for (size_t cut : cuts) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is indexed.
    std::ofstream(growing, std::ios::binary) << bytes.substr(0, cut);
    index_fragments(growing, index);
    size_t whole_fragments = 0;
    for (size_t i = 0; i < all.fragments.size(); ++i) {
      // A fragment ends where the next begins, and the last one where mfra begins. A cut at
      // fragments[3].offset thus makes i = 2 the last whole one, and the count 3.
      const uint64_t ends = i + 1 < all.fragments.size() ? all.fragments[i + 1].offset : last_ends;
      if (ends <= cut) whole_fragments = i + 1;
    }
    EXPECT_EQ(index.fragments.size(), whole_fragments) << "cut at " << cut;
    EXPECT_LE(index.end, cut);
    EXPECT_EQ(index.end, whole_fragments > 0 ? (whole_fragments < all.fragments.size()
                                                    ? all.fragments[whole_fragments].offset
                                                    : last_ends)
                                             : index.init_end)
        << "cut at " << cut;
  }
  ASSERT_EQ(index.fragments.size(), all.fragments.size());
  for (size_t i = 0; i < all.fragments.size(); ++i) {
    EXPECT_EQ(index.fragments[i].offset, all.fragments[i].offset);
    // Exact equality holds because both passes divide the same whole number of ticks by the same
    // timescale.
    EXPECT_EQ(index.fragments[i].seconds, all.fragments[i].seconds);
  }
}

TEST(FragmentsTest, FilesNotFragmentedOrNotMp4HaveNoFragments) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* file;
    std::string options;
    bool has_moov;
  };
  const Case cases[] = {
      {"an MP4 with its moov first", "plain.mp4", "-c:v libx264 -c:a aac -movflags +faststart",
       true},
      {"a Matroska file", "film.mkv", "-c:v libx264 -c:a aac", false},
  };
  // The plain MP4 sets init_end from its moov but has no moof to add. Matroska opens with the
  // bytes 1A 45 DF A3, which read as a box size are over 400 MB, more than the file holds, so
  // indexing stops at once.
  for (const Case& c : cases) {
    const fs::path file = fs::path(dir.path()) / c.file;
    render(file, c.options);
    FragmentIndex index;
    index_fragments(file, index);
    EXPECT_TRUE(index.fragments.empty()) << c.name;
    EXPECT_EQ(index.init_end > 0, c.has_moov) << c.name;
  }
  FragmentIndex index;
  // The size of a missing file cannot be read, so the call returns early and leaves the index
  // untouched.
  index_fragments(fs::path(dir.path()) / "missing.mp4", index);
  EXPECT_EQ(index.init_end, 0u);
}

}  // namespace
}  // namespace subtext::batch::serve
