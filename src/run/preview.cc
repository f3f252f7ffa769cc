#include "run/preview.h"

#include <xcb/xcb.h>

#include <opencv2/highgui.hpp>

#include "common/error.h"
#include "common/one_line.h"

namespace subtext {
namespace {

const char kWindowName[] = "image";

// OpenCV's Qt back end aborts the whole process when it cannot reach a display, so the
// display is probed through the same X connection library before the first window.
bool display_available() {
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(nullptr, &screen);
  const bool ok = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return ok;
}

// OpenCV's full message names its own source file and ends in a line break; the user needs
// only what went wrong and where in the library.
std::string opencv_reason(const cv::Exception& e) {
  std::string reason = one_line(e.err);
  if (!e.func.empty()) reason += " (in " + one_line(e.func) + ")";
  return reason;
}

}  // namespace

void WindowPreview::show(const cv::Mat& frame) {
  if (!display_checked_) {
    if (!display_available()) {
      throw Error("cannot open the preview window: no display is available");
    }
    display_checked_ = true;
  }
  try {
    cv::imshow(kWindowName, frame);
  } catch (const cv::Exception& e) {
    throw Error("cannot show the preview window: " + opencv_reason(e));
  }
}

int WindowPreview::wait_key(int ms) {
  try {
    return cv::waitKey(ms);
  } catch (const cv::Exception& e) {
    throw Error("the preview window failed: " + opencv_reason(e));
  }
}

void WindowPreview::close() {
  if (display_checked_) cv::destroyAllWindows();
}

}  // namespace subtext
