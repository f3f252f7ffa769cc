// OpenCV's picture-file and window functions that subtext-batch calls, each a call into the real
// one in OpenCV's library, which is loaded the first time one of them is called. The executable
// is linked with --as-needed, so these definitions leave it no reference to those two libraries
// and it does not load them at start: with what they load in turn (GDAL, GDCM, poppler, Qt) they
// held about 30 MiB of resident memory in every run, where a default run writes no picture and
// opens no window.
#include <dlfcn.h>

#include <opencv2/core.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

namespace {

// The function `symbol` of the library `file`, loaded on first use; a cv::Exception naming both
// when either cannot be had.
void* function_of(const char* file, const char* symbol) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  void* function = library != nullptr ? dlsym(library, symbol) : nullptr;
  if (function == nullptr) {
    const char* why = dlerror();
    CV_Error(cv::Error::StsError, std::string("cannot load ") + symbol + " from " + file + ": " +
                                      (why != nullptr ? why : "not found"));
  }
  return function;
}

template <typename Function>
Function* loaded(const char* file, const char* symbol) {
  return reinterpret_cast<Function*>(function_of(file, symbol));
}

}  // namespace

namespace cv {

bool imencode(const String& ext, InputArray img, std::vector<uchar>& buf,
              const std::vector<int>& params) {
  using Function = bool(const String&, InputArray, std::vector<uchar>&, const std::vector<int>&);
  static Function* const real = loaded<Function>(
      OPENCV_IMGCODECS_FILE,
      "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
      "InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE");
  return real(ext, img, buf, params);
}

void imshow(const String& winname, InputArray mat) {
  using Function = void(const String&, InputArray);
  static Function* const real = loaded<Function>(
      OPENCV_HIGHGUI_FILE,
      "_ZN2cv6imshowERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_InputArrayE");
  real(winname, mat);
}

int waitKey(int delay) {
  using Function = int(int);
  static Function* const real = loaded<Function>(OPENCV_HIGHGUI_FILE, "_ZN2cv7waitKeyEi");
  return real(delay);
}

void destroyAllWindows() {
  using Function = void();
  static Function* const real =
      loaded<Function>(OPENCV_HIGHGUI_FILE, "_ZN2cv17destroyAllWindowsEv");
  real();
}

}  // namespace cv
