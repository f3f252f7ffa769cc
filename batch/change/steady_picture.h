#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

namespace subtext::batch {

// One picture of a held subtitle from several frames of it (BGR, same size): each pixel at its
// darkest over them, channel by channel. A subtitle's light strokes stay where they are while
// the scene behind them moves, so the light parts of a moving scene (a pattern, a light block
// sliding by, a panned sky) mostly drop to the darker things that pass over them, and the text
// is left light on dark. Meant for light text. Nothing is copied for one frame; an empty list
// gives an empty picture.
cv::Mat steady_picture(const std::vector<cv::Mat>& frames);

// How many frames of a held picture are read as one (steady_picture), for every engine: the
// PP-OCRv4 detector finds no line, or part of one, where white text with a soft shadow crosses
// a light block in one frame, and Tesseract's binarisation takes a busy scene's light parts for
// the text's colour.
constexpr size_t kSteadyFrames = 3;

}  // namespace subtext::batch
