#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace subtext::batch::serve {

// One file of the page, built into the executable from batch/serve/page.
struct PageFile {
  const char* path;  // "/app.js"
  const char* bytes;
  size_t size;
};

// Every file of the page (index.html, the scripts, the style sheet).
const std::vector<PageFile>& page_files();

}  // namespace subtext::batch::serve
