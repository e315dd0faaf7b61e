/*
 * Checks how option text becomes numbers and how numbers become text. Tables of cases go through
 * wholeNumber() and number() with a range: accepted text must give exactly the value listed, and
 * refused text must throw a CLI::ValidationError whose message names the option and its range. The
 * last test sends what numberText() writes back through number(), so the two must agree under a
 * comma locale.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <kestrovalin/command_line/front.h>
#include <kestrovalin/testing/comma_locale.h>

namespace kestrovalin::command_line {
namespace {

TEST(WholeNumberOption, TakesDecimalDigitsWithinItsRange) {
  // Both bounds belong to the range: "1" and "10" pass for 1 to 10.
  const struct {
    const char* text;
    std::uint64_t low, high, value;
  } cases[] = {{"1", 1, 10, 1},
               {"10", 1, 10, 10},
               {"007", 0, 10, 7},
               {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
               {"9223372036854775807", 1, 0x7fffffffffffffffull, 0x7fffffffffffffffull}};
  for (const auto& c : cases) EXPECT_EQ(wholeNumber("--n", c.text, c.low, c.high), c.value) << c.text;
}

TEST(WholeNumberOption, RefusesOthersNamingTheOptionAndRange) {
  // 18446744073709551616 is UINT64_MAX + 1. A parser that wrapped would read it as 0, which lies
  // within 0 to UINT64_MAX, so the range check alone could not refuse it.
  const struct {
    const char* text;
    std::uint64_t low, high;
  } cases[] = {{"", 1, 10},       {"0", 1, 10},    {"11", 1, 10},
               {"-1", 0, 10},     {"+1", 0, 10},   {"1.5", 0, 10},
               {" 1", 0, 10},     {"1e3", 0, 10000}, {"0x10", 0, 100},
               {"18446744073709551616", 0, UINT64_MAX},
               {"99999999999999999999", 0, UINT64_MAX}};
  for (const auto& c : cases) {
    try {
      wholeNumber("--n", c.text, c.low, c.high);
      // Reached only when nothing was thrown; the remaining cases still run.
      ADD_FAILURE() << "accepted '" << c.text << "'";
    } catch (const CLI::ValidationError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("--n"), std::string::npos) << message;
      EXPECT_NE(message.find("from " + std::to_string(c.low) + " to " + std::to_string(c.high)), std::string::npos)
          << message;
      EXPECT_NE(message.find(std::string("got '") + c.text + "'"), std::string::npos) << message;
    }
  }
}

TEST(NumberOption, TakesFiniteNumbersWithinItsRange) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"0.001", 0.001}, {"1e9", 1e9}, {"2.5", 2.5}, {"1E3", 1000.0}, {".5", 0.5}};
  for (const auto& c : cases) EXPECT_EQ(number("--s", c.text, 0.001, 1e9, "seconds"), c.value) << c.text;
}

TEST(NumberOption, RefusesNonFiniteAndOutOfRangeValues) {
  for (const char* text : {"", " 1", "1 ", "nan", "inf", "-inf", "1e10", "1e-300", "0", "-1", "1,5", "1s", "0x10"}) {
    try {
      number("--s", text, 0.001, 1e9, "seconds");
      ADD_FAILURE() << "accepted '" << text << "'";
    } catch (const CLI::ValidationError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("--s"), std::string::npos) << message;
      // The message spells the upper bound out, whereas numberText(1e9) gives "1e+09".
      EXPECT_NE(message.find("seconds from 0.001 to 1000000000"), std::string::npos) << message;
    }
  }
}

TEST(NumberText, IsTheShortestDecimalThatReadsBackInEveryLocale) {
  // Held until the loop ends, so writing and reading back both happen under this locale.
  const testing::CommaLocale comma;
  const struct {
    double value;
    const char* text;
  } cases[] = {{3.0, "3"}, {0.25, "0.25"}, {2048.0, "2048"}, {0.001, "0.001"}, {1e9, "1e+09"}, {0.1, "0.1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(numberText(c.value), c.text) << comma.name();
    EXPECT_EQ(number("--s", numberText(c.value), 0.0, 1e9), c.value) << c.text;
  }
}

}  // namespace
}  // namespace kestrovalin::command_line
