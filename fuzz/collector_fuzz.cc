/*
 * Parses the fuzz input as JSON, turns it into a run of recognition replies and feeds them one by
 * one to a SubtitleCollector, once in region mode and once in whole-frame mode. Beside it runs a
 * simple model of the transcript, the last text and the console echo, and the two must agree after
 * each reply, so a failure names the first reply where they part. Input that is not JSON is
 * skipped, and a mismatch aborts the process so that the fuzzer records it.
 */
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "run/run_settings.h"
#include "run/subtitle_collector.h"

namespace {

using nlohmann::json;
using Reply = std::optional<subtext::RecognitionResult>;

[[noreturn]] void fail(const char* what, subtext::RunMode mode, size_t reply) {
  std::fprintf(stderr, "collector (%s mode): %s at reply %zu\n",
               mode == subtext::RunMode::region ? "region" : "whole-frame", what, reply);
  std::abort();
}

bool is_valid_utf8(const std::string& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT moves i past the sequence it read and sets c below zero when that sequence is
    // ill-formed.
    if (c < 0) return false;
  }
  return true;
}

// A JSON array is a run of replies, null standing for a frame without a successful reply;
// any other value is the single reply of a one-frame run.
std::vector<Reply> replies_of(const json& document) {
  std::vector<Reply> replies;
  if (!document.is_array()) {
    // A bare null also lands here and becomes a reply holding JSON null, not an empty optional as
    // inside an array. taken_text yields nothing for either.
    replies.emplace_back(document);
    return replies;
  }
  for (const json& item : document) {
    if (item.is_null()) {
      replies.emplace_back(std::nullopt);
    } else {
      replies.emplace_back(item);
    }
  }
  return replies;
}

// The text a reply yields for the mode, or nothing when the frame yields none; an
// independent model of what the collector has to take from a reply.
std::optional<std::string> taken_text(const Reply& reply, subtext::RunMode mode,
                                      std::vector<std::string>& echoed) {
  echoed.clear();
  if (!reply || !reply->is_object() || !reply->contains("words_result")) return std::nullopt;
  const json& lines = (*reply)["words_result"];
  if (!lines.is_array() || lines.empty()) return std::nullopt;
  std::string block;
  for (const json& entry : lines) {
    if (!entry.is_object() || !entry.contains("words") || !entry["words"].is_string()) {
      // One bad entry voids the whole reply, even after good ones. Lines already put in echoed do
      // not count then, because run reads it only when a text was taken.
      return std::nullopt;
    }
    const std::string& words = entry["words"].get_ref<const std::string&>();
    echoed.push_back(words);
    // Entries after the first are not even checked in this mode: [{"words":"a"}, 5] yields "a"
    // here, but nothing for a whole frame.
    if (mode == subtext::RunMode::region) return words;
    block += words + "\n";
  }
  return block;
}

void run(const std::vector<Reply>& replies, subtext::RunMode mode) {
  std::ostringstream console;
  subtext::SubtitleCollector collector(console);
  std::string model_text;
  std::string model_console;
  std::string model_last;
  std::vector<std::string> echoed;
  for (size_t i = 0; i < replies.size(); ++i) {
    const std::string before = collector.text();
    try {
      collector.collect_text(replies[i], mode);
    } catch (...) {
      fail("an exception escaped collect_text", mode, i);
    }
    const std::string& after = collector.text();
    if (after.compare(0, before.size(), before) != 0) fail("the transcript lost text", mode, i);

    const std::optional<std::string> taken = taken_text(replies[i], mode, echoed);
    // The replies "a", none, "a" add "a" only once, since a frame without text leaves model_last
    // as it was. A whole-frame block already ends in a newline, so the one added here leaves a
    // blank line after it.
    if (taken && *taken != model_last) {
      model_text += *taken + "\n";
      for (const std::string& line : echoed) model_console += line + "\n";
    }
    if (taken) model_last = *taken;
    if (after != model_text) fail("the transcript differs from the model", mode, i);
    if (collector.last_text() != model_last) fail("last text differs from the model", mode, i);
    if (console.str() != model_console) fail("the echo differs from the model", mode, i);
  }
  if (!is_valid_utf8(console.str())) fail("the echo is not valid UTF-8", mode, replies.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const json document = json::parse(data, data + size, nullptr, false);
  if (document.is_discarded()) return 0;
  const std::vector<Reply> replies = replies_of(document);
  run(replies, subtext::RunMode::region);
  run(replies, subtext::RunMode::whole_frame);
  return 0;
}
