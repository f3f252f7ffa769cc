/*
 * Converts text between UTF-8 and a named charset through ICU, with UTF-16 as the step between:
 * decoding goes from charset bytes to UTF-16 to UTF-8, encoding the other way round. When the
 * charset is itself UTF-8, the bytes are only checked and returned as they are. The native
 * functions look up the platform's charset on each call and hand it to the same two conversions.
 * Input that does not convert ends in an Error holding the caller's `what`.
 */
#include "common/text_encoding.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "common/error.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#endif

namespace subtext {
namespace {

// Lets unique_ptr close the converter, so it is released also when a later step throws.
struct ConverterCloser {
  void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// ucnv_compareNames ignores case and hyphens, so "utf8" and "UTF-8" count as the same name.
bool is_utf8(const std::string& charset) {
  return ucnv_compareNames(charset.c_str(), "UTF-8") == 0;
}

// The C/POSIX locale reports plain ASCII, but consoles and files there are UTF-8 in practice,
// and refusing every Chinese prompt would make the program unusable under it.
std::string native_charset() {
#ifdef _WIN32
  // GetACP returns the number of the ANSI code page: 936 becomes "windows-936".
  return "windows-" + std::to_string(GetACP());
#else
  const std::string charset = nl_langinfo(CODESET);
  if (charset.empty() || charset == "ANSI_X3.4-1968" || charset == "US-ASCII" ||
      charset == "ASCII") {
    return "UTF-8";
  }
  return charset;
#endif
}

int32_t checked_length(size_t size, const std::string& what) {
  // ICU takes lengths as int32_t, so the size is checked before the cast; the largest accepted is
  // 2147483647 / 2 = 1073741823.
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2)) {
    throw Error(what + " is too large to convert");
  }
  return static_cast<int32_t>(size);
}

void check_utf8(const std::string& text, const std::string& what) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = checked_length(text.size(), what);
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves `i` past one sequence and makes `c` negative when it is ill-formed. The loop
    // ends by length, so a NUL byte inside the text is an ordinary character.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) throw Error(what + " is not valid UTF-8");
  }
}

Converter open_converter(const std::string& charset, const std::string& what) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(charset.c_str(), &status));
  if (U_FAILURE(status)) {
    throw Error("cannot convert " + what + ": the text encoding " + charset + " is unknown");
  }
  // ICU substitutes by default; a silently altered key or path is worse than a clear stop.
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
  // ICU calls do nothing when `status` already holds a failure, so one check covers both callbacks
  // set above.
  if (U_FAILURE(status)) throw Error("cannot set up the " + charset + " converter for " + what);
  return converter;
}

// Runs an ICU "preflight, then fill" conversion into a buffer of exactly the needed size.
template <typename Char, typename Convert>
std::basic_string<Char> convert_sized(Convert convert, UErrorCode& status) {
  // The first call has no buffer and only reports the size: the four GBK bytes of "下载" need 2
  // UTF-16 units, so the second call gets a buffer of 2.
  const int32_t needed = convert(nullptr, 0, &status);
  // Another status means that the result is empty or that the conversion failed. It is left in
  // `status`, which the caller must check before using the string.
  if (status != U_BUFFER_OVERFLOW_ERROR) return {};
  // The overflow counts as a failure, so without this reset the second call would return at once.
  status = U_ZERO_ERROR;
  std::basic_string<Char> out(static_cast<size_t>(needed), Char{});
  convert(out.data(), needed, &status);
  // The buffer has no room for ICU's own terminating NUL, which the string does not need, so this
  // warning is expected.
  if (status == U_STRING_NOT_TERMINATED_WARNING) status = U_ZERO_ERROR;
  return out;
}

std::u16string utf8_to_utf16(const std::string& utf8, const std::string& what) {
  const int32_t length = checked_length(utf8.size(), what);
  UErrorCode status = U_ZERO_ERROR;
  std::u16string out = convert_sized<char16_t>(
      [&](char16_t* dest, int32_t capacity, UErrorCode* error) {
        int32_t written = 0;
        u_strFromUTF8(dest, capacity, &written, utf8.data(), length, error);
        return written;
      },
      status);
  if (U_FAILURE(status)) throw Error(what + " is not valid UTF-8");
  return out;
}

std::string utf16_to_utf8(const std::u16string& utf16, const std::string& what) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out = convert_sized<char>(
      [&](char* dest, int32_t capacity, UErrorCode* error) {
        int32_t written = 0;
        u_strToUTF8(dest, capacity, &written, utf16.data(), static_cast<int32_t>(utf16.size()),
                    error);
        return written;
      },
      status);
  if (U_FAILURE(status)) throw Error(what + " holds text that cannot be stored as UTF-8");
  return out;
}

}  // namespace

std::string from_charset(const std::string& bytes, const std::string& charset,
                         const std::string& what) {
  if (is_utf8(charset)) {
    check_utf8(bytes, what);
    return bytes;
  }
  // Returns before the converter is opened, so an unknown charset goes unreported when there is
  // nothing to convert.
  if (bytes.empty()) return {};
  const int32_t length = checked_length(bytes.size(), what);
  Converter converter = open_converter(charset, what);
  UErrorCode status = U_ZERO_ERROR;
  std::u16string utf16 = convert_sized<char16_t>(
      [&](char16_t* dest, int32_t capacity, UErrorCode* error) {
        // ucnv_toUChars resets the converter first, so the sizing call leaves no state that could
        // disturb the second one.
        return ucnv_toUChars(converter.get(), dest, capacity, bytes.data(), length, error);
      },
      status);
  if (U_FAILURE(status)) throw Error(what + " does not decode in the text encoding " + charset);
  return utf16_to_utf8(utf16, what);
}

std::string to_charset(const std::string& utf8, const std::string& charset,
                       const std::string& what) {
  if (is_utf8(charset)) {
    check_utf8(utf8, what);
    return utf8;
  }
  if (utf8.empty()) return {};
  // Runs before the converter is opened, so ill-formed UTF-8 is reported ahead of an unknown
  // charset.
  const std::u16string utf16 = utf8_to_utf16(utf8, what);
  Converter converter = open_converter(charset, what);
  UErrorCode status = U_ZERO_ERROR;
  std::string out = convert_sized<char>(
      [&](char* dest, int32_t capacity, UErrorCode* error) {
        return ucnv_fromUChars(converter.get(), dest, capacity, utf16.data(),
                               static_cast<int32_t>(utf16.size()), error);
      },
      status);
  if (U_FAILURE(status)) {
    throw Error(what + " holds a character that the text encoding " + charset +
                " cannot represent");
  }
  return out;
}

std::string from_native(const std::string& bytes, const std::string& what) {
  return from_charset(bytes, native_charset(), what);
}

std::string to_native(const std::string& utf8, const std::string& what) {
  return to_charset(utf8, native_charset(), what);
}

const char* native_line_break() {
#ifdef _WIN32
  return "\r\n";
#else
  return "\n";
#endif
}

}  // namespace subtext
