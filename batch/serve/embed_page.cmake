# Writes OUTPUT, a C++ source that holds the files of the page (PAGE_NAMES, separated by
# commas, in PAGE_DIR) as byte arrays, so that the server needs no file beside it. Run with
# cmake -P at build time.
string(REPLACE "," ";" PAGE_FILES "${PAGE_NAMES}")
set(entries "")
set(arrays "")
set(index 0)
foreach(name ${PAGE_FILES})
  file(READ "${PAGE_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND arrays "const unsigned char file${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"/${name}\", reinterpret_cast<const char*>(file${index}), ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.new" "// Made by embed_page.cmake from batch/serve/page; do not edit.
#include \"serve/page_files.h\"

namespace subtext::batch::serve {
namespace {
${arrays}}  // namespace

const std::vector<PageFile>& page_files() {
  static const std::vector<PageFile> files = {
${entries}  };
  return files;
}

}  // namespace subtext::batch::serve
")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
