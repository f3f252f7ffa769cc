#include "run/preview.h"

#include <xcb/xcb.h>

#include <opencv2/highgui.hpp>

#include "common/error.h"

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
    throw Error("cannot show the preview window: " + e.msg);
  }
}

int WindowPreview::wait_key(int ms) {
  try {
    return cv::waitKey(ms);
  } catch (const cv::Exception& e) {
    throw Error("the preview window failed: " + e.msg);
  }
}

void WindowPreview::close() {
  if (display_checked_) cv::destroyAllWindows();
}

}  // namespace subtext
