#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <string_view>

namespace subtext::local_ocr {

// The width and height that the header of a PNG, JPEG or BMP picture declares, read without
// decoding the picture, so that its size can be refused before decoding costs the memory it
// declares. Nothing for another format, or for a header that is cut short or declares no size.
std::optional<cv::Size> declared_size(std::string_view bytes);

}  // namespace subtext::local_ocr
