#include <cstdlib>

#include "common/error.h"
#include "ocr/ocr_service.h"
#include "testing/service_variables.h"

namespace subtext {

// Linked into the program's test build instead of built_in_service.cc: each end-to-end test
// serves its fake service on a port the system picked and hands the address and the CA to
// the program it starts, so no test depends on a fixed port being free. The shipped program
// links built_in_service.cc and reads no environment variable.
OcrService built_in_ocr_service() {
  const char* host = std::getenv(testing::kServiceHostVariable);
  const char* ca_bundle = std::getenv(testing::kServiceCaVariable);
  if (host == nullptr || ca_bundle == nullptr) {
    throw Error(std::string("this test build of the program needs ") +
                testing::kServiceHostVariable + " and " + testing::kServiceCaVariable);
  }
  return {host, ca_bundle};
}

}  // namespace subtext
