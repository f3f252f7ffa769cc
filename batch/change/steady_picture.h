#pragma once

#include <cstddef>
#include <opencv2/core.hpp>
#include <vector>

#include "options/options.h"

namespace subtext::batch {

// One picture of a held subtitle from several frames of it (BGR, same size, the first taken
// first): each pixel at its darkest over them, channel by channel. A subtitle's light strokes
// stay where they are while the scene behind them moves, so the light parts of a moving scene
// (a pattern, a light block sliding by, a panned sky) mostly drop to the darker things that
// pass over them, and the text is left light on dark. Meant for light text. Nothing is copied
// for one frame; an empty list gives an empty picture.
cv::Mat steady_picture(const std::vector<cv::Mat>& frames);

// How many frames of a held picture are read as one (steady_picture) in `languages`: three when
// Tesseract reads lines, whose binarisation takes a busy scene's light parts for the text's
// colour; one for the PP-OCRv4 recogniser alone, which reads the picture as it is.
size_t steady_frames(const Languages& languages);

}  // namespace subtext::batch
