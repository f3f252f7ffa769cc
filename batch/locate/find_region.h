#pragma once

#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "line_finder.h"
#include "locate/band_finder.h"

namespace subtext::batch {

// The picture --find-region writes when no name is given: "<video name without its
// extension>.region.png" in the working directory.
std::string default_region_image(const std::string& video);

// The detection network of the models in `models_dir`. Throws Error with one line saying how
// to fetch the models when the model is missing or cannot be loaded.
std::unique_ptr<local_ocr::LineFinder> load_line_finder(const std::string& models_dir);

// subtext-batch --find-region: finds the subtitle bands of `video`, prints each as one line
// "x1,y1,x2,y2" on `out`, strongest first, and writes a typical frame with every band drawn on
// it to `image`. Returns 0; when the video shows no recurring text, prints one line saying so on
// `err`, writes nothing and returns 1. Throws Error (a message about the video without its name)
// when it cannot be read, or naming the picture when that cannot be written.
int find_region(const std::string& video, const std::string& image, const std::string& models_dir,
                std::ostream& out, std::ostream& err);

// Where a video's subtitles are, as the default run reads them: one band per track, strongest
// first (none when the video shows no recurring text), and `told`, one line for the user without
// the video's name: "subtitle band x1,y1,x2,y2 (text in 22 of 30 sampled frames)" or why there
// is none.
struct BandChoice {
  std::vector<Band> bands;
  std::string told;
};

// Chooses the bands of `video` (search_bands) and tells them. Throws Error (a message about the
// video without its name) when it cannot be read or the detection model cannot be loaded.
BandChoice choose_bands(const std::string& video, const std::string& models_dir);

}  // namespace subtext::batch
