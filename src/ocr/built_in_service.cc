/*
 * Pairs the API host with the CA bundle that Baiduorc uses by default.
 */
#include "ocr/ocr_service.h"

namespace subtext {

OcrService built_in_ocr_service() { return {SUBTEXT_OCR_API_HOST, SUBTEXT_OCR_CA_BUNDLE}; }

}  // namespace subtext
