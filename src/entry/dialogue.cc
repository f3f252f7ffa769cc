/*
 * Runs the console dialogue that fills a RunSettings. For each question the prompt is written and
 * flushed, one line is read back and decoded, and the text is then stored as it is or parsed under
 * the integer rule. A failure at any step leaves as an Error, so the prompts after it are not
 * written. An empty answer to the video, region or interval question keeps the value a fresh
 * RunSettings holds, while the precision question has no default.
 */
#include "entry/dialogue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/text_encoding.h"
#include "entry/integer_rule.h"

namespace subtext {
namespace {

constexpr char kNotice[] = "高精度的接口次数有限,请自己去注册";
constexpr char kPrecisionPrompt[] = "请选择调用精度:1普通识别,2高精度识别\n";
constexpr char kVideoPrompt[] = "请输入你的视频文件的完整目录和文件名:默认为 下载.mp4\n";
constexpr char kRegionPrompt[] =
    "请输入字幕的矩形范围格式为:x1,y1,x2,y2 默认为:36,292,598,330 如果输入0则为全屏 \n"
    "矩形坐标可以先默认,然后运行显示起来用截图工具把字幕矩阵区域的坐标搞到来!\n";
constexpr char kIntervalPrompt[] = "请输入视频截图间隔多少帧,默认为60\n";

constexpr char kRegionExpected[] =
    "expected x1,y1,x2,y2 as integers (for example 36,292,598,330), 0 for the whole frame, or "
    "nothing for the default";

// The user sees which answer went wrong and what was typed, so the message can be acted on
// without guessing; answers never hold keys, so echoing them is safe.
std::string not_an_integer(const std::string& subject, const std::string& text) {
  if (text.empty()) return subject + " is empty";
  return subject + " \"" + text + "\" is not an integer";
}

// No range is checked: "-5" comes back as -5, and a value beyond int64_t has already been held at
// the nearest end by parse_integer(). `question` and `expected` serve only the error message.
int64_t integer_answer(const std::string& answer, const std::string& question,
                       const std::string& expected) {
  const std::optional<int64_t> value = parse_integer(answer);
  if (!value) throw Error(not_an_integer("the " + question + " answer", answer) + "; " + expected);
  return *value;
}

std::string ask(std::istream& in, std::ostream& out, const char* prompt,
                const std::string& question) {
  write_console(out, prompt);
  return read_answer(in, question);
}

}  // namespace

Rectangle parse_rectangle(const std::string& answer) {
  if (answer.empty()) return RunSettings{}.rectangle;
  // Compared as typed, before any parsing, so " 0" and "00" do not match and become the one-number
  // list {0}.
  if (answer == "0") return WholeFrame{};
  std::vector<int64_t> numbers;
  size_t start = 0;
  for (;;) {
    const size_t comma = answer.find(',', start);
    // Without a further comma, npos - start still reaches past the end, so substr takes the tail.
    // For "36," the second round starts at size(), which substr allows, and gives an empty piece
    // that is refused below.
    const std::string piece = answer.substr(start, comma - start);
    const std::optional<int64_t> value = parse_integer(piece);
    if (!value) {
      throw Error(
          not_an_integer("piece " + std::to_string(numbers.size() + 1) + " of the region answer",
                         piece) +
          "; " + kRegionExpected);
    }
    numbers.push_back(*value);
    // The number of pieces is not checked here: "36,292" returns two numbers and "10,20,30,40,50"
    // five.
    if (comma == std::string::npos) return numbers;
    start = comma + 1;
  }
}

std::string read_answer(std::istream& in, const std::string& question) {
  std::string line;
  // A last line without LF still counts as an answer; getline fails here once nothing is left to
  // read.
  if (!std::getline(in, line)) {
    throw Error("console input ended before the " + question + " answer");
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return from_native(line, "the " + question + " answer");
}

void read_final_enter(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) throw Error("console input ended before the final prompt answer");
}

void write_console(std::ostream& out, const std::string& utf8) {
  out << to_native(utf8, "console output");
  // The next step is usually a blocking read, so the prompt must leave the buffer first.
  out.flush();
}

RunSettings ask_run_settings(std::istream& in, std::ostream& out) {
  write_console(out, std::string(kNotice) + SUBTEXT_PRODUCT_PAGE + "\n");
  RunSettings settings;

  settings.MS = integer_answer(ask(in, out, kPrecisionPrompt, "precision"), "precision",
                               "expected an integer: 1 for general, 2 for high-precision "
                               "recognition");

  const std::string video = ask(in, out, kVideoPrompt, "video");
  // The name is kept untrimmed and with any quotes typed around it.
  if (!video.empty()) settings.mp4Name = video;

  settings.rectangle = parse_rectangle(ask(in, out, kRegionPrompt, "region"));

  const std::string interval = ask(in, out, kIntervalPrompt, "interval");
  // Must be tested before parsing, because the integer rule refuses empty text.
  if (!interval.empty()) {
    settings.timeS = integer_answer(interval, "interval",
                                    "expected the number of frames between snapshots, or "
                                    "nothing for 60");
  }
  return settings;
}

}  // namespace subtext
