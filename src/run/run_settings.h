#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace subtext {

// The answer "0" to the region question: snapshots are whole frames.
struct WholeFrame {
  bool operator==(const WholeFrame&) const { return true; }
};

// Either the whole-frame marker or a non-empty list of integers whose first four are
// x1, y1, x2, y2 in pixels. Integers that were typed larger than 64 bits are held at the
// nearest end of the int64_t range.
using Rectangle = std::variant<WholeFrame, std::vector<int64_t>>;

// The four answers of the dialogue, filled once and never changed during the run.
struct RunSettings {
  int64_t MS = 1;                       // 1: general recognition; anything else: high precision
  std::string mp4Name = "下载.mp4";     // video path, UTF-8, exactly as typed
  Rectangle rectangle = std::vector<int64_t>{36, 292, 598, 330};
  int64_t timeS = 60;                   // sampling interval in frames
};

// The two keys from the credentials file, UTF-8.
struct Credentials {
  std::string AK;
  std::string SK;
};

enum class RunMode { region, whole_frame };

inline RunMode run_mode(const RunSettings& settings) {
  return std::holds_alternative<WholeFrame>(settings.rectangle) ? RunMode::whole_frame
                                                                : RunMode::region;
}

}  // namespace subtext
