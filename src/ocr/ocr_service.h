#pragma once

#include <string>

namespace subtext {

// Where the OCR service is reached: a build setting, never read from the environment.
struct OcrService {
  std::string api_host;   // "host" or "host:port", reached by HTTPS
  std::string ca_bundle;  // PEM file of trusted roots; empty means the system's trust store
};

// The service compiled into this executable (CMake cache variables OCR_API_HOST and
// OCR_CA_BUNDLE). Defined in built_in_service.cc, which each executable links in its own variant.
OcrService built_in_ocr_service();

}  // namespace subtext
