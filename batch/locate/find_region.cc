/*
 * Turns the result of search_bands into what the user reads. find_region prints the bands and
 * draws them on a picture, while choose_bands returns them with a one-line account. Both load the
 * detector first, and both handle an empty band list before using the helpers that need a
 * strongest band.
 */
#include "locate/find_region.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <opencv2/core.hpp>

#include "common/error.h"
#include "engine.h"
#include "locate/band_search.h"

namespace subtext::batch {
namespace {

const char kFetchHint[] = "; fetch the models with: bash local_ocr/fetch_models.sh";

// "clips/film.mp4" gives "film"; a path ending in a slash has no stem and gives "video".
std::string stem_of(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  return stem.empty() ? "video" : stem;
}

// Needs found.strongest, which search_bands sets whenever bands is not empty. With several bands,
// the count is still that of the strongest alone.
std::string found_in(const BandSearch& found) {
  return "(text in " + std::to_string(found.strongest->samples_with_text) + " of " +
         std::to_string(found.samples_read) + " sampled frames)";
}

std::string none_found(const BandSearch& found) {
  return "shows no recurring text in " + std::to_string(found.samples_read) +
         " sampled frames, so no subtitle band was found";
}

// " (from 1:05:30 to 1:12:00)" for a band read in a stretch of the video only, else nothing.
std::string stretch_of(const Band& band) {
  if (band.from_s <= 0 && std::isinf(band.to_s)) return "";
  const auto clock = [](double seconds) {
    // Rounded before it is split, so 3599.6 becomes 3600 and reads 1:00:00, not 0:59:60.
    const long s = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return std::string(text);
  };
  return " (from " + clock(band.from_s) + " to " +
         (std::isinf(band.to_s) ? std::string("the end") : clock(band.to_s)) + ")";
}

}  // namespace

std::string default_region_image(const std::string& video) {
  return stem_of(video) + ".region.png";
}

std::unique_ptr<local_ocr::LineFinder> load_line_finder(const std::string& models_dir) {
  const std::string model = local_ocr::ModelFiles::in(models_dir).detector;
  struct stat info {};
  // Checked before loading so that a missing model is told apart from a damaged one; a directory
  // at that path counts as missing too.
  if (stat(model.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    throw Error("the detection model " + model + " is missing" + kFetchHint);
  }
  try {
    return std::make_unique<local_ocr::LineFinder>(model);
  } catch (const std::exception&) {  // OpenCV's own errors span many lines
    throw Error("the detection model " + model + " cannot be loaded (damaged?)" + kFetchHint);
  }
}

int find_region(const std::string& video, const std::string& image, const std::string& models_dir,
                std::ostream& out, std::ostream& err) {
  // The temporary finder lives until the end of this full expression, so it outlasts the search
  // that borrows it.
  const BandSearch found = search_bands(video, *load_line_finder(models_dir));
  if (found.bands.empty()) {
    err << "subtext-batch: " << video << ": " << none_found(found)
        << "; give one with --region x1,y1,x2,y2" << std::endl;
    return 1;
  }
  std::vector<cv::Rect> rects;
  for (const Band& band : found.bands) rects.push_back(band.rect);
  // Written before anything is printed: if it throws, `out` has received no coordinates.
  write_band_picture(image, found.typical_frame, rects);
  // Only coordinates go to `out`; the remarks go to `err`, so a script can read the regions
  // directly.
  for (const cv::Rect& rect : rects) out << region_text(rect) << std::endl;
  err << video << ": " << (rects.size() == 1 ? "band" : "bands") << " drawn in " << image << " "
      << found_in(found) << std::endl;
  for (const Band& band : found.bands) {
    if (!stretch_of(band).empty())
      err << video << ": band " << region_text(band.rect) << " is read" << stretch_of(band)
          << std::endl;
  }
  return 0;
}

BandChoice choose_bands(const std::string& video, const std::string& models_dir) {
  const BandSearch found = search_bands(video, *load_line_finder(models_dir));
  BandChoice result;
  if (found.bands.empty()) {
    // Finding no band is a normal result here, not an Error: the list stays empty and `told`
    // carries the reason.
    result.told = none_found(found);
    return result;
  }
  result.bands = found.bands;
  result.told = std::string(result.bands.size() == 1 ? "subtitle band" : "subtitle bands");
  // A band read in part of the video has its times right after its coordinates, as in
  // "36,292,598,330 (from 0:10:00 to the end)".
  for (const Band& band : result.bands)
    result.told += " " + region_text(band.rect) + stretch_of(band);
  result.told += " " + found_in(found);
  return result;
}

}  // namespace subtext::batch
