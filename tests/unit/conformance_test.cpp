// Runs the whole conformance corpus through the message reader. Each record
// holds a message text and the expected result: the message read, or the
// error description. Positions are not compared; nor are the digits inside
// "integer `...`" and "floating point `...`" where the record says so; nor
// which characters an error writes as \u{hex}.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/utf8.h"
#include "ipc/messages.h"
#include "json_tree.h"

namespace kestrum::test {
namespace {

// Replaces each \u{hex} escape by the character it stands for.
std::string unescape_braced(const std::string& text) {
  std::string out;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (text.compare(k, 3, "\\u{") == 0) {
      std::size_t close = text.find('}', k + 3);
      if (close != std::string::npos && close - k - 3 >= 1 && close - k - 3 <= 6) {
        unsigned long cp = std::stoul(text.substr(k + 3, close - k - 3), nullptr, 16);
        if (cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF)) {
          append_utf8(out, static_cast<char32_t>(cp));
          // Jumping to the closing brace lets the loop's ++k step past it.
          k = close;
          continue;
        }
      }
    }
    out += text[k];
  }
  return out;
}

// Blanks the text inside "integer `...`" and "floating point `...`".
std::string blank_numbers(const std::string& text) {
  std::string out;
  std::size_t k = 0;
  while (k < text.size()) {
    // Takes whichever of the two words occurs first from k, so a text holding both is handled left
    // to right.
    std::size_t hit = std::string::npos;
    std::size_t word_len = 0;
    for (std::string_view word : {"integer `", "floating point `"}) {
      std::size_t at = text.find(word, k);
      if (at < hit) {
        hit = at;
        word_len = word.size();
      }
    }
    // With no word left, or a word with no closing backtick, the rest is copied unchanged.
    std::size_t close = hit == std::string::npos ? hit : text.find('`', hit + word_len);
    if (close == std::string::npos) {
      out += text.substr(k);
      break;
    }
    out += text.substr(k, hit + word_len - k);
    // The word is kept and only its contents are replaced: "integer `42` here" becomes "integer #`
    // here".
    out += "#`";
    k = close + 1;
  }
  return out;
}

std::string normalise(const std::string& error, bool number_text_free) {
  // The position is stripped first because strip_position only recognises " at line L column C" at
  // the very end of the text.
  std::string text = unescape_braced(strip_position(error));
  return number_text_free ? blank_numbers(text) : text;
}

TEST(Conformance, EveryRecordOfTheCorpusMatches) {
  std::ifstream corpus(KESTRUM_DATA_DIR "/messages.jsonl", std::ios::binary);
  ASSERT_TRUE(corpus) << "cannot open " KESTRUM_DATA_DIR "/messages.jsonl";
  std::string line;
  int records = 0, mismatches = 0;
  while (std::getline(corpus, line)) {
    // Blank lines are skipped and not counted, so record numbers in failure messages count only
    // non-empty lines.
    if (line.empty()) continue;
    ++records;
    Content record = parse_json(line);
    const Content* input = member(record, "input");
    const Content* expect = member(record, "expect");
    // ASSERT stops the whole test here, since the later code dereferences both pointers.
    ASSERT_TRUE(input && expect) << "record " << records << " lacks input or expect";
    const Content* category = member(record, "category");
    std::string where =
        "record " + std::to_string(records) + " [" + (category ? category->s : std::string()) + "]";

    auto got = ipc::read_message(input->s);
    if (expect->s == "OK") {
      if (!got) {
        ++mismatches;
        ADD_FAILURE() << where << ": expected a message, got " << got.error().message();
        continue;
      }
      // A read message is compared by writing it back as a response and comparing the parsed
      // trees, so member order in the expected value does not matter.
      if (!same_json(parse_json(ipc::write_response(*got)), *member(record, "value"))) {
        ++mismatches;
        ADD_FAILURE() << where << ": read as " << ipc::write_response(*got);
      }
      continue;
    }
    if (got) {
      ++mismatches;
      ADD_FAILURE() << where << ": expected an error, read " << ipc::write_response(*got);
      continue;
    }
    const std::string& text = got.error().message();
    // Every error must end with a position; strip_position returns the text unchanged when it
    // finds none.
    EXPECT_NE(strip_position(text), text) << where << ": no position in " << text;
    const Content* free = member(record, "number_text_free");
    // Only a Bool member set to true turns the number blanking on; an absent member or any other
    // kind leaves the digits compared.
    bool number_text_free = free && free->kind == Content::Kind::Bool && free->b;
    if (normalise(text, number_text_free) !=
        normalise(member(record, "error")->s, number_text_free)) {
      ++mismatches;
      ADD_FAILURE() << where << ": error " << text.substr(0, 300) << "\nexpected "
                    << member(record, "error")->s.substr(0, 300);
    }
  }
  // Guards against an empty corpus passing with zero mismatches.
  EXPECT_GT(records, 0);
  EXPECT_EQ(mismatches, 0) << "of " << records << " records";
}

}  // namespace
}  // namespace kestrum::test
