#pragma once

namespace subtext::testing {

// The environment variables through which a test points the program's test build at its
// fake service: "127.0.0.1:<port>" and the path of the CA's PEM file.
inline constexpr char kServiceHostVariable[] = "SUBTEXT_TEST_OCR_HOST";
inline constexpr char kServiceCaVariable[] = "SUBTEXT_TEST_OCR_CA_BUNDLE";

}  // namespace subtext::testing
