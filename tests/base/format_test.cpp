#include "base/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/utf8.h"

namespace base {
namespace {

using namespace std::string_view_literals;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
  std::string_view format;
  std::vector<FmtArg> args;
  std::string_view want;
};

std::string Format(const Case& c) { return Vsprintf(c.format, c.args); }

// Every expected text here is what Go's fmt.Sprintf prints for the same
// format and arguments (format_cases_gen.go prints these rows), because the
// translated format strings are written for Go's rules.
const std::vector<Case>& GoCases() {
  static const std::vector<Case> cases = {
      // BEGIN GENERATED
      // clang-format off
      {"hello, 세계"sv, {}, "hello, 세계"sv},
      {"100%%"sv, {}, "100%"sv},
      {"%5%|"sv, {}, "%|"sv},
      {"%%d"sv, {1}, "%d%!(EXTRA int=1)"sv},
      {"안녕 %s님, %d개"sv, {"철수"sv, 3}, "안녕 철수님, 3개"sv},
      {"%d"sv, {5}, "5"sv},
      {"%d"sv, {-5}, "-5"sv},
      {"%+d"sv, {5}, "+5"sv},
      {"%+d"sv, {-5}, "-5"sv},
      {"% d"sv, {5}, " 5"sv},
      {"% d"sv, {-5}, "-5"sv},
      {"%05d"sv, {42}, "00042"sv},
      {"%05d"sv, {-42}, "-0042"sv},
      {"%+05d"sv, {42}, "+0042"sv},
      {"%-5d|"sv, {42}, "42   |"sv},
      {"%5d|"sv, {42}, "   42|"sv},
      {"%-05d|"sv, {42}, "42   |"sv},
      {"%.3d"sv, {7}, "007"sv},
      {"%8.3d|"sv, {-7}, "    -007|"sv},
      {"%08.3d|"sv, {7}, "     007|"sv},
      {"%.0d|"sv, {0}, "|"sv},
      {"%5.0d|"sv, {0}, "     |"sv},
      {"%.0d"sv, {3}, "3"sv},
      {"%d"sv, {std::numeric_limits<int64_t>::min()}, "-9223372036854775808"sv},
      {"%d"sv, {uint64_t{18446744073709551615u}}, "18446744073709551615"sv},
      {"%v"sv, {42}, "42"sv},
      {"%v"sv, {42u}, "42"sv},
      {"%+v"sv, {5}, "5"sv},
      {"%#v"sv, {5}, "5"sv},
      {"%#v"sv, {5u}, "0x5"sv},
      {"%x"sv, {255}, "ff"sv},
      {"%X"sv, {255}, "FF"sv},
      {"%#x"sv, {255}, "0xff"sv},
      {"%#X"sv, {255}, "0XFF"sv},
      {"%x"sv, {-255}, "-ff"sv},
      {"%X"sv, {-255}, "-FF"sv},
      {"%#08x"sv, {255}, "0x000000ff"sv},
      {"%08x"sv, {-255}, "-00000ff"sv},
      {"%x"sv, {std::numeric_limits<int64_t>::min()}, "-8000000000000000"sv},
      {"%x"sv, {uint64_t{18446744073709551615u}}, "ffffffffffffffff"sv},
      {"%o"sv, {8}, "10"sv},
      {"%#o"sv, {8}, "010"sv},
      {"%#o"sv, {0}, "0"sv},
      {"%O"sv, {8}, "0o10"sv},
      {"%b"sv, {5}, "101"sv},
      {"%#b"sv, {5}, "0b101"sv},
      {"%b"sv, {-5}, "-101"sv},
      {"%.5x"sv, {255}, "000ff"sv},
      {"%#x"sv, {-255}, "-0xff"sv},
      {"%#o"sv, {-8}, "-010"sv},
      {"% x"sv, {255}, " ff"sv},
      {"%-#10x|"sv, {255}, "0xff      |"sv},
      {"%+x"sv, {255}, "+ff"sv},
      {"%08v"sv, {-42}, "-0000042"sv},
      {"%#X"sv, {uint64_t{9223372036854775808u}}, "0X8000000000000000"sv},
      {"%U"sv, {-1}, "U+FFFFFFFFFFFFFFFF"sv},
      {"%c"sv, {uint64_t{18446744073709551615u}}, "\357\277\275"sv},
      {"%-#8U|"sv, {65}, "U+0041 'A'|"sv},
      {"%#.2x"sv, {1}, "0x01"sv},
      {"%c"sv, {54620}, "한"sv},
      {"%c"sv, {65}, "A"sv},
      {"%c"sv, {-1}, "\357\277\275"sv},
      {"%c"sv, {1114112}, "\357\277\275"sv},
      {"%c"sv, {55296}, "\357\277\275"sv},
      {"%3c|"sv, {65}, "  A|"sv},
      {"%-3c|"sv, {54620}, "한  |"sv},
      {"%q"sv, {65}, "'A'"sv},
      {"%q"sv, {10}, "'\\n'"sv},
      {"%q"sv, {39}, "'\\''"sv},
      {"%q"sv, {34}, "'\"'"sv},
      {"%q"sv, {54620}, "'한'"sv},
      {"%+q"sv, {54620}, "'\\ud55c'"sv},
      {"%q"sv, {128512}, "'\360\237\230\200'"sv},
      {"%+q"sv, {128512}, "'\\U0001f600'"sv},
      {"%q"sv, {127}, "'\\x7f'"sv},
      {"%q"sv, {173}, "'\\u00ad'"sv},
      {"%q"sv, {-1}, "'\357\277\275'"sv},
      {"%U"sv, {128512}, "U+1F600"sv},
      {"%U"sv, {65}, "U+0041"sv},
      {"%#U"sv, {54620}, "U+D55C '한'"sv},
      {"%#U"sv, {7}, "U+0007"sv},
      {"%.6U"sv, {65}, "U+000041"sv},
      {"%8U|"sv, {65}, "  U+0041|"sv},
      {"%t"sv, {true}, "true"sv},
      {"%v"sv, {false}, "false"sv},
      {"%5t|"sv, {true}, " true|"sv},
      {"%-6v|"sv, {false}, "false |"sv},
      {"%d"sv, {true}, "%!d(bool=true)"sv},
      {"%s"sv, {false}, "%!s(bool=false)"sv},
      {"%f"sv, {3.14159}, "3.141590"sv},
      {"%.1f"sv, {3.14159}, "3.1"sv},
      {"%5.2f"sv, {3.14159}, " 3.14"sv},
      {"%.0f"sv, {0.5}, "0"sv},
      {"%.0f"sv, {1.5}, "2"sv},
      {"%.0f"sv, {2.5}, "2"sv},
      {"%.1f"sv, {0.25}, "0.2"sv},
      {"%.1f"sv, {0.35}, "0.3"sv},
      {"%.2f"sv, {1.005}, "1.00"sv},
      {"%.3f"sv, {-0.0005}, "-0.001"sv},
      {"%F"sv, {2.5}, "2.500000"sv},
      {"%e"sv, {1234.5678}, "1.234568e+03"sv},
      {"%E"sv, {1234.5678}, "1.234568E+03"sv},
      {"%.3e"sv, {0.0}, "0.000e+00"sv},
      {"%.2e"sv, {1e+100}, "1.00e+100"sv},
      {"%e"sv, {5e-324}, "4.940656e-324"sv},
      {"%g"sv, {1234.5678}, "1234.5678"sv},
      {"%g"sv, {1e+06}, "1e+06"sv},
      {"%g"sv, {1e-05}, "1e-05"sv},
      {"%G"sv, {1e-07}, "1E-07"sv},
      {"%.3g"sv, {1234.5678}, "1.23e+03"sv},
      {"%.3g"sv, {100.0}, "100"sv},
      {"%.0g"sv, {123.0}, "1e+02"sv},
      {"%.5g"sv, {0.0001234}, "0.0001234"sv},
      {"%.3G"sv, {1e+20}, "1E+20"sv},
      {"%g"sv, {0.0}, "0"sv},
      {"%g"sv, {100000.0}, "100000"sv},
      {"%v"sv, {1.5}, "1.5"sv},
      {"%v"sv, {1e+06}, "1e+06"sv},
      {"%v"sv, {100000.0}, "100000"sv},
      {"%v"sv, {1.23456789e+08}, "1.23456789e+08"sv},
      {"%v"sv, {0.0001}, "0.0001"sv},
      {"%v"sv, {1e-05}, "1e-05"sv},
      {"%v"sv, {0.0}, "0"sv},
      {"%v"sv, {-0.0}, "-0"sv},
      {"%v"sv, {1e+21}, "1e+21"sv},
      {"%v"sv, {1e+100}, "1e+100"sv},
      {"%v"sv, {5e-324}, "5e-324"sv},
      {"%v"sv, {1.7976931348623157e+308}, "1.7976931348623157e+308"sv},
      {"%v"sv, {0.30000000000000004}, "0.30000000000000004"sv},
      {"%v"sv, {-2.5}, "-2.5"sv},
      {"%v"sv, {0.3333333333333333}, "0.3333333333333333"sv},
      {"%v"sv, {1.1f}, "1.1"sv},
      {"%g"sv, {0.1f}, "0.1"sv},
      {"%f"sv, {1.1f}, "1.100000"sv},
      {"%v"sv, {1.6777216e+07f}, "1.6777216e+07"sv},
      {"%+.2f"sv, {3.0}, "+3.00"sv},
      {"% .2f"sv, {3.0}, " 3.00"sv},
      {"%08.2f"sv, {-3.5}, "-0003.50"sv},
      {"%+08.2f"sv, {3.5}, "+0003.50"sv},
      {"%-8.2f|"sv, {3.5}, "3.50    |"sv},
      {"%8.2f|"sv, {3.5}, "    3.50|"sv},
      {"% 08.2f"sv, {3.5}, " 0003.50"sv},
      {"%v"sv, {kInf}, "+Inf"sv},
      {"%v"sv, {-kInf}, "-Inf"sv},
      {"%v"sv, {kNaN}, "NaN"sv},
      {"%+v"sv, {kNaN}, "NaN"sv},
      {"%+f"sv, {kNaN}, "+NaN"sv},
      {"% f"sv, {kNaN}, " NaN"sv},
      {"%010f|"sv, {kInf}, "      +Inf|"sv},
      {"%-10f|"sv, {-kInf}, "-Inf      |"sv},
      {"%f"sv, {kInf}, "+Inf"sv},
      {"%.2f"sv, {-kInf}, "-Inf"sv},
      {"%#g"sv, {1.0}, "1.00000"sv},
      {"%#.0f"sv, {3.0}, "3."sv},
      {"%#.0e"sv, {3.0}, "3.e+00"sv},
      {"%#g"sv, {0.0}, "0.00000"sv},
      {"%#.3g"sv, {1.0}, "1.00"sv},
      {"%#g"sv, {1e+06}, "1.00000e+06"sv},
      {"%#v"sv, {1.0}, "1"sv},
      {"%+v"sv, {1.5}, "1.5"sv},
      {"%+g"sv, {1.5}, "+1.5"sv},
      {"%.2v"sv, {3.14159}, "3.1"sv},
      {"%6.2v|"sv, {3.14159}, "   3.1|"sv},
      {"%.10v"sv, {0.3333333333333333}, "0.3333333333"sv},
      {"%10.3e|"sv, {-1234.5}, "-1.234e+03|"sv},
      {"%-12.4E|"sv, {0.000123456}, "1.2346E-04  |"sv},
      {"%.3g"sv, {0.0001234567}, "0.000123"sv},
      {"%.20f"sv, {0.1}, "0.10000000000000000555"sv},
      {"%.17g"sv, {0.1}, "0.10000000000000001"sv},
      {"%g"sv, {0.0001}, "0.0001"sv},
      {"%g"sv, {123456.0}, "123456"sv},
      {"%g"sv, {1.234567e+06}, "1.234567e+06"sv},
      {"%v"sv, {3.4e+38f}, "3.4e+38"sv},
      {"%v"sv, {1e-45f}, "1e-45"sv},
      {"%e"sv, {0.1f}, "1.000000e-01"sv},
      {"%.1f"sv, {-0.04}, "-0.0"sv},
      {"%05.1f"sv, {-0.04}, "-00.0"sv},
      {"%d"sv, {1.5}, "%!d(float64=1.5)"sv},
      {"%s"sv, {5}, "%!s(int=5)"sv},
      {"%d"sv, {"abc"sv}, "%!d(string=abc)"sv},
      {"%z"sv, {5}, "%!z(int=5)"sv},
      {"%5d"sv, {"ab"sv}, "%!d(string=   ab)"sv},
      {"%t"sv, {5}, "%!t(int=5)"sv},
      {"%s"sv, {nullptr}, "%!s(<nil>)"sv},
      {"%v"sv, {nullptr}, "<nil>"sv},
      {"%d"sv, {nullptr}, "%!d(<nil>)"sv},
      {"%5v|"sv, {nullptr}, "<nil>|"sv},
      {"%x"sv, {true}, "%!x(bool=true)"sv},
      {"%s"sv, {1.5}, "%!s(float64=1.5)"sv},
      {"%c"sv, {"x"sv}, "%!c(string=x)"sv},
      {"%q"sv, {true}, "%!q(bool=true)"sv},
      {"%U"sv, {1.5}, "%!U(float64=1.5)"sv},
      {"%!"sv, {1}, "%!!(int=1)"sv},
      {"%."sv, {1}, "%!.(int=1)"sv},
      {"%한"sv, {1}, "%!한(int=1)"sv},
      {"%\377"sv, {1}, "%!\357\277\275(int=1)"sv},
      {"%+d"sv, {"abc"sv}, "%!d(string=abc)"sv},
      {"%s"sv, {7u}, "%!s(uint=7)"sv},
      {"%q"sv, {2.5}, "%!q(float64=2.5)"sv},
      {"%e"sv, {5}, "%!e(int=5)"sv},
      {"%s"sv, {"abc"sv}, "abc"sv},
      {"%5s|"sv, {"abc"sv}, "  abc|"sv},
      {"%-5s|"sv, {"abc"sv}, "abc  |"sv},
      {"%.2s"sv, {"abcdef"sv}, "ab"sv},
      {"%-6s|"sv, {"한국"sv}, "한국    |"sv},
      {"%6s|"sv, {"한국"sv}, "    한국|"sv},
      {"%.1s"sv, {"한국"sv}, "한"sv},
      {"%-4.1s|"sv, {"한국"sv}, "한   |"sv},
      {"%05s"sv, {"ab"sv}, "000ab"sv},
      {"%-05s|"sv, {"ab"sv}, "ab   |"sv},
      {"%s"sv, {""sv}, ""sv},
      {"%3s|"sv, {""sv}, "   |"sv},
      {"%.0s|"sv, {"abc"sv}, "|"sv},
      {"%v"sv, {"abc"sv}, "abc"sv},
      {"%#v"sv, {"a\"b"sv}, "\"a\\\"b\""sv},
      {"%+v"sv, {"abc"sv}, "abc"sv},
      {"%10.4v|"sv, {"abcdef"sv}, "      abcd|"sv},
      {"%-10.4s|"sv, {"가나다라마바"sv}, "가나다라      |"sv},
      {"%.3s"sv, {"e\314\201e\314\201"sv}, "e\314\201e"sv},
      {"%+10q|"sv, {"한"sv}, "  \"\\ud55c\"|"sv},
      {"%x"sv, {"hello"sv}, "68656c6c6f"sv},
      {"%X"sv, {"한"sv}, "ED959C"sv},
      {"% x"sv, {"abc"sv}, "61 62 63"sv},
      {"%# x"sv, {"abc"sv}, "0x61 0x62 0x63"sv},
      {"%#x"sv, {"abc"sv}, "0x616263"sv},
      {"%# X"sv, {"ab"sv}, "0X61 0X62"sv},
      {"%.2x"sv, {"abc"sv}, "6162"sv},
      {"%8x|"sv, {"ab"sv}, "    6162|"sv},
      {"%-8x|"sv, {"ab"sv}, "6162    |"sv},
      {"%08x|"sv, {"ab"sv}, "00006162|"sv},
      {"%x"sv, {""sv}, ""sv},
      {"%5x|"sv, {""sv}, "     |"sv},
      {"%x"sv, {"\377\000"sv}, "ff00"sv},
      {"%q"sv, {"abc"sv}, "\"abc\""sv},
      {"%q"sv, {"a\"b\\c'd"sv}, "\"a\\\"b\\\\c'd\""sv},
      {"%q"sv, {"\007\010\014\012\015\011\013"sv}, "\"\\a\\b\\f\\n\\r\\t\\v\""sv},
      {"%q"sv, {"\000\033\037\177"sv}, "\"\\x00\\x1b\\x1f\\x7f\""sv},
      {"%q"sv, {"한국"sv}, "\"한국\""sv},
      {"%+q"sv, {"한국"sv}, "\"\\ud55c\\uad6d\""sv},
      {"%q"sv, {"\377\376ab"sv}, "\"\\xff\\xfeab\""sv},
      {"%q"sv, {"a\344\270b"sv}, "\"a\\xe4\\xb8b\""sv},
      {"%q"sv, {"\355\240\200"sv}, "\"\\xed\\xa0\\x80\""sv},
      {"%q"sv, {"\302\255"sv}, "\"\\u00ad\""sv},
      {"%q"sv, {"\342\200\213"sv}, "\"\\u200b\""sv},
      {"%q"sv, {"\302\240"sv}, "\"\\u00a0\""sv},
      {"%q"sv, {"\343\200\200"sv}, "\"\\u3000\""sv},
      {"%q"sv, {"\357\273\277"sv}, "\"\\ufeff\""sv},
      {"%q"sv, {"\363\240\200\201"sv}, "\"\\U000e0001\""sv},
      {"%q"sv, {"\364\217\277\277"sv}, "\"\\U0010ffff\""sv},
      {"%q"sv, {"\360\237\230\200"sv}, "\"\360\237\230\200\""sv},
      {"%+q"sv, {"\360\237\230\200"sv}, "\"\\U0001f600\""sv},
      {"%q"sv, {"\302\205"sv}, "\"\\u0085\""sv},
      {"%q"sv, {"e\314\201"sv}, "\"e\314\201\""sv},
      {"%+q"sv, {"aé\012"sv}, "\"a\\u00e9\\n\""sv},
      {"%q"sv, {"\357\277\275"sv}, "\"\357\277\275\""sv},
      {"%#q"sv, {"abc"sv}, "`abc`"sv},
      {"%#q"sv, {"a`b"sv}, "\"a`b\""sv},
      {"%#q"sv, {"a\011b"sv}, "`a\011b`"sv},
      {"%#q"sv, {"a\012b"sv}, "\"a\\nb\""sv},
      {"%#q"sv, {"\357\273\277"sv}, "\"\\ufeff\""sv},
      {"%#q"sv, {"\377"sv}, "\"\\xff\""sv},
      {"%#q"sv, {"한"sv}, "`한`"sv},
      {"%10q|"sv, {"ab"sv}, "      \"ab\"|"sv},
      {"%-10q|"sv, {"ab"sv}, "\"ab\"      |"sv},
      {"%.1q"sv, {"한국"sv}, "\"한\""sv},
      {"%6q|"sv, {"한"sv}, "   \"한\"|"sv},
      {"%q"sv, {""sv}, "\"\""sv},
      {"%[2]s %[1]s"sv, {"a"sv, "b"sv}, "b a"sv},
      {"%[1]s %[1]s"sv, {"x"sv}, "x x"sv},
      {"%[2]d %d"sv, {1, 2, 3}, "2 3"sv},
      {"%[3]d"sv, {1, 2}, "%!d(BADINDEX)"sv},
      {"%[0]d"sv, {1}, "%!d(BADINDEX)"sv},
      {"%[x]d"sv, {1}, "%!d(BADINDEX)"sv},
      {"%[1]"sv, {1}, "%!(NOVERB)"sv},
      {"%[2]*[1]d"sv, {12, 5}, "   12"sv},
      {"%[1]*d"sv, {5, 42}, "   42"sv},
      {"%[1]*.[2]*[3]f"sv, {8, 2, 3.14159}, "    3.14"sv},
      {"%[3]*.[2]*[1]f"sv, {12.0, 2, 6}, " 12.00"sv},
      {"%[1]2d"sv, {5}, "%!d(BADINDEX)"sv},
      {"%[1].2d"sv, {5}, "%!d(BADINDEX)"sv},
      {"%[5]d %d"sv, {1, 2}, "%!d(BADINDEX) 1"sv},
      {"%d %d %[1]d %d"sv, {1, 2}, "1 2 1 2"sv},
      {"%[2]s"sv, {"a"sv}, "%!s(BADINDEX)"sv},
      {"%[1]d %[1]d"sv, {5}, "5 5"sv},
      {"%[-1]d"sv, {1}, "%!d(BADINDEX)"sv},
      {"%[1]d"sv, {1, 2}, "1"sv},
      {"%["sv, {1}, "%!(NOVERB)"sv},
      {"%[1"sv, {1}, "%!(NOVERB)"sv},
      {"%[]d"sv, {1}, "%!d(BADINDEX)"sv},
      {"%[1]d %s"sv, {1}, "1 %!s(MISSING)"sv},
      {"%[2]d %[1]"sv, {1, 2}, "2 %!(NOVERB)"sv},
      {"%[99999999999]d"sv, {1}, "%!d(BADINDEX)"sv},
      {"%[2]v %[1]v %v"sv, {"x"sv, "y"sv}, "y x y"sv},
      {"%-[1]*d|"sv, {3, 7}, "7  |"sv},
      {"%[1]*[2]d|"sv, {-3, 7}, "7  |"sv},
      {"%.[2]d"sv, {1, 2}, "2"sv},
      {"%.[2]*d"sv, {1, 2, 3}, "03"sv},
      {"%[2]%d"sv, {1, 2}, "%d"sv},
      {"%*d"sv, {5, 42}, "   42"sv},
      {"%-*d|"sv, {5, 42}, "42   |"sv},
      {"%*d|"sv, {-5, 42}, "42   |"sv},
      {"%0*d"sv, {5, 42}, "00042"sv},
      {"%0*d|"sv, {-5, 42}, "42   |"sv},
      {"%.*f"sv, {2, 3.14159}, "3.14"sv},
      {"%.*d"sv, {-1, 42}, "%!(BADPREC)42"sv},
      {"%*d"sv, {"x"sv, 42}, "%!(BADWIDTH)42"sv},
      {"%*d"sv, {10000000, 42}, "%!(BADWIDTH)42"sv},
      {"%*d"sv, {5}, "%!d(MISSING)"sv},
      {"%*d"sv, {5u, 42}, "   42"sv},
      {"%.*s"sv, {1, "한국"sv}, "한"sv},
      {"%*.*f|"sv, {8, 3, 3.14159}, "   3.142|"sv},
      {"%.*d"sv, {1000001, 1}, "%!(BADPREC)1"sv},
      {"%d %d"sv, {1}, "1 %!d(MISSING)"sv},
      {"%s"sv, {}, "%!s(MISSING)"sv},
      {"%d"sv, {1, "x"sv}, "1%!(EXTRA string=x)"sv},
      {"x"sv, {1, "a"sv, nullptr, 2.5, true, 3u, 1.5f}, "x%!(EXTRA int=1, string=a, <nil>, float64=2.5, bool=true, uint=3, float32=1.5)"sv},
      {"%"sv, {}, "%!(NOVERB)"sv},
      {"abc%"sv, {}, "abc%!(NOVERB)"sv},
      {"%-"sv, {}, "%!(NOVERB)"sv},
      {"%5"sv, {}, "%!(NOVERB)"sv},
      {"%.5"sv, {}, "%!(NOVERB)"sv},
      {"%!(NOVERB)"sv, {}, "%!!(MISSING)(NOVERB)"sv},
      {"%99999999999d"sv, {1}, "%!(NOVERB)%!(EXTRA int=1)"sv},
      {"%.99999999999d"sv, {1}, "%!(NOVERB)%!(EXTRA int=1)"sv},
      {"%.f"sv, {2.5}, "2"sv},
      {"%.s|"sv, {"abc"sv}, "|"sv},
      {"%#"sv, {1}, "%!(NOVERB)%!(EXTRA int=1)"sv},
      {"%d%"sv, {1}, "1%!(NOVERB)"sv},
      {"%v %v"sv, {nullptr, nullptr}, "<nil> <nil>"sv},
      {"%[1]d%!"sv, {1}, "1%!!(MISSING)"sv},
      {"%5.5.5d"sv, {1}, "%!.(int=00001)5d"sv},
      // clang-format on
      // END GENERATED
  };
  return cases;
}

TEST(Sprintf, MatchesGo) {
  for (const Case& c : GoCases()) EXPECT_EQ(Format(c), c.want) << "format: " << c.format;
}

// Where Go's rules meet kinds Go does not have (char, Error) or where we
// deliberately differ (invalid UTF-8 is repaired, %w prints like %v, %x and %b
// on a float are mismatches).
TEST(Sprintf, OwnRules) {
  const Error boom("boom");
  const Error bad_text("a\xff");
  const std::vector<Case> cases = {
      // Invalid UTF-8 is written as one U+FFFD per invalid byte.
      {"%s"sv,
       {"a\xff"
        "b"sv},
       "a\uFFFD"
       "b"sv},
      {"%s"sv, {"\xe4\xb8"sv}, "\uFFFD\uFFFD"sv},
      {"a\xff%d"sv,
       {5},
       "a\uFFFD"
       "5"sv},
      {"%\xe4\xb8"sv, {5}, "%!\uFFFD(int=5)\uFFFD"sv},
      {"%5s|"sv, {"\xff"sv}, "    \uFFFD|"sv},
      {"%-3s|"sv, {"\xc0\x80"sv}, "\uFFFD\uFFFD |"sv},
      {"%.1s"sv, {"\xff\xfe"sv}, "\uFFFD"sv},
      {"%v"sv, {"\xed\xa0\x80"sv}, "\uFFFD\uFFFD\uFFFD"sv},
      {"%d"sv, {"\xff"sv}, "%!d(string=\uFFFD)"sv},
      {"x"sv, {"\xff"sv}, "x%!(EXTRA string=\uFFFD)"sv},
      // ...except where the bytes are what is asked for.
      {"%x"sv,
       {"\xff"
        "a"sv},
       "ff61"sv},
      {"%q"sv,
       {"\xff"
        "a"sv},
       "\"\\xffa\""sv},
      // A char is a character, and a number with %d and %x.
      {"%c|%v|%s"sv, {'A', 'B', 'C'}, "A|B|C"sv},
      {"%d %x %X %o"sv, {'A', 'j', 'j', 'A'}, "65 6a 6A 101"sv},
      {"%c %d %U"sv, {U'한', U'한', U'한'}, "한 54620 U+D55C"sv},
      {"%q %q %+q"sv, {'x', '\n', U'한'}, "'x' '\\n' '\\ud55c'"sv},
      {"%3c|%-3v|"sv, {'a', 'b'}, "  a|b  |"sv},
      {"%t"sv, {'x'}, "%!t(char=x)"sv},
      {"%f"sv, {U'한'}, "%!f(char=한)"sv},
      {"x"sv, {'y'}, "x%!(EXTRA char=y)"sv},
      {"%c"sv, {char32_t{0xD800}}, "\uFFFD"sv},
      // Errors print their text.
      {"%v|%s|%q"sv, {boom, boom, boom}, "boom|boom|\"boom\""sv},
      {"%-6v|%6s|"sv, {boom, boom}, "boom  |  boom|"sv},
      {"%x %X"sv, {boom, boom}, "626f6f6d 626F6F6D"sv},
      {"%d"sv, {boom}, "%!d(error=boom)"sv},
      {"%s"sv, {bad_text}, "a\uFFFD"sv},
      {"x"sv, {boom}, "x%!(EXTRA error=boom)"sv},
      // %w prints as %v.
      {"%w"sv, {boom}, "boom"sv},
      {"%w %w %w"sv, {5, "s"sv, nullptr}, "5 s <nil>"sv},
      {"%5w|"sv, {true}, " true|"sv},
      // Floats have no hex or binary form here.
      {"%x"sv, {1.5}, "%!x(float64=1.5)"sv},
      {"%X"sv, {1.5f}, "%!X(float32=1.5)"sv},
      {"%b"sv, {-2.0}, "%!b(float64=-2)"sv},
      // Other integer types and enumerations.
      {"%d %d %d %d"sv, {int8_t{-8}, uint8_t{200}, int16_t{-300}, uint32_t{4000000000u}}, "-8 200 -300 4000000000"sv},
      {"%x"sv, {size_t{255}}, "ff"sv},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c), c.want) << "format: " << c.format;
}

enum class Color { kRed = 3 };

struct Point {
  int x, y;
  std::string String() const { return Sprintf("(%d,%d)", x, y); }
};

TEST(Sprintf, TemplateArguments) {
  EXPECT_EQ(Sprintf("%d", Color::kRed), "3");
  EXPECT_EQ(Sprintf("%v and %s", Point{1, 2}, Point{3, 4}), "(1,2) and (3,4)");
  EXPECT_EQ(Sprintf("%s %s %s", std::string("a"), "b", std::string_view("c")), "a b c");
  const char* null_text = nullptr;
  EXPECT_EQ(Sprintf("%s", null_text), "<nil>");
  EXPECT_EQ(Sprintf("no verbs"), "no verbs");
  EXPECT_EQ(Sprintf("%d%%"), "%!d(MISSING)%");
  EXPECT_EQ(Sprintf("%s", std::string("a\0b", 3)), std::string("a\0b", 3));
  char mutable_text[] = "m";
  EXPECT_EQ(Sprintf("%s", static_cast<char*>(mutable_text)), "m");
  // Other pointers do not compile instead of printing "true".
  static_assert(!std::is_constructible_v<FmtArg, int*>);
  static_assert(!std::is_constructible_v<FmtArg, const void*>);
}

TEST(Sprintf, LargeWidthIsHonouredUpToTheLimit) {
  const std::string wide = Sprintf("%*s|", 1'000'000, "");
  ASSERT_EQ(wide.size(), 1'000'001u);
  EXPECT_EQ(wide.find_first_not_of(' '), 1'000'000u);
  EXPECT_EQ(Sprintf("%*s|", 1'000'001, "x"), "%!(BADWIDTH)x|");
  EXPECT_EQ(Sprintf("%.*f", 1'000'000, 0.5).size(), 1'000'002u);
}

// Whatever the format and arguments, formatting ends, stays in bounds (the
// sanitizers check that) and writes valid UTF-8.
TEST(Sprintf, SurvivesArbitraryFormats) {
  const Error err("e\xff");
  const std::vector<FmtArg> args = {5,       -7,
                                    0u,      uint64_t{18446744073709551615u},
                                    2.5,     -kInf,
                                    kNaN,    1.5e30f,
                                    "한x"sv, "\xff\xe4"sv,
                                    nullptr, true,
                                    'c',     U'\U0010FFFF',
                                    err,     std::numeric_limits<int64_t>::min()};
  const std::string_view alphabet = "%%%%[]*.-+# 0123456789dsvqxXcteEfgGwUobT!\xff\xe4\xb8";
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string format;
    const size_t len = rng() % 12;
    for (size_t i = 0; i < len; ++i) format += alphabet[rng() % alphabet.size()];
    const size_t first = rng() % args.size();
    const size_t count = rng() % 4;
    std::vector<FmtArg> picked;
    for (size_t i = 0; i < count; ++i) picked.push_back(args[(first + i) % args.size()]);
    const std::string out = Vsprintf(format, picked);
    ASSERT_EQ(ValidUtf8(out), out) << "format: " << format;
  }
}

constexpr ErrorId kErrBusy{"busy"};

TEST(Errorf, WrapsTheFirstErrorArgument) {
  const Error busy(kErrBusy, "장치가 사용 중");
  const Error once = Errorf("열기 실패: %w", busy);
  const Error twice = Errorf("%s 연결: %w", "peer", once);
  EXPECT_EQ(twice.Text(), "peer 연결: 열기 실패: 장치가 사용 중");
  EXPECT_TRUE(twice.Is(kErrBusy));
  EXPECT_TRUE(twice.Is(busy));
  EXPECT_TRUE(twice.Is(once));
  ASSERT_NE(twice.Cause(), nullptr);
  EXPECT_EQ(twice.Cause()->Text(), once.Text());
  EXPECT_EQ(twice.Id(), nullptr);

  // Translations may move the wrapped error; it is found by its verb.
  const Error moved = Errorf("%[2]w (%[1]s)", "ctx", busy);
  EXPECT_EQ(moved.Text(), "장치가 사용 중 (ctx)");
  EXPECT_TRUE(moved.Is(kErrBusy));

  const Error other("other");
  const Error two = Errorf("%w, %w", other, busy);
  EXPECT_TRUE(two.Is(other));
  EXPECT_FALSE(two.Is(kErrBusy));  // Only the first is the cause.

  const Error skip = Errorf("%w %w", 5, busy);  // The first %w holds no error.
  EXPECT_EQ(skip.Text(), "5 장치가 사용 중");
  EXPECT_TRUE(skip.Is(kErrBusy));
}

TEST(Errorf, WithoutErrorVerbHasNoCause) {
  const Error busy(kErrBusy, "busy");
  for (const Error& e : {Errorf("plain"), Errorf("%v", busy), Errorf("%w", 5), Errorf("%w")}) {
    EXPECT_EQ(e.Cause(), nullptr) << e.Text();
    EXPECT_FALSE(e.Is(kErrBusy)) << e.Text();
  }
  EXPECT_EQ(Errorf("%v", busy).Text(), "busy");
  EXPECT_EQ(Errorf("%w").Text(), "%!w(MISSING)");
}

TEST(Vsprintf, ReportsWrappedArgument) {
  const Error busy(kErrBusy, "busy");
  const FmtArg args[] = {"x"sv, busy};
  const Error* wrapped = &busy;  // Overwritten even when nothing is wrapped.
  EXPECT_EQ(Vsprintf("%s", std::span(args, 1), &wrapped), "x");
  EXPECT_EQ(wrapped, nullptr);
  EXPECT_EQ(Vsprintf("%s: %w", args, &wrapped), "x: busy");
  EXPECT_EQ(wrapped, &busy);
}

TEST(ValidUtf8, ReplacesEachInvalidByte) {
  const struct {
    std::string_view in, want;
    size_t code_points;
  } cases[] = {
      {""sv, ""sv, 0},
      {"abc"sv, "abc"sv, 3},
      {"한국"sv, "한국"sv, 2},
      {"😀"sv, "😀"sv, 1},
      {"\uFFFD"sv, "\uFFFD"sv, 1},
      {"a\0b"sv, "a\0b"sv, 3},
      {"\xff"sv, "\uFFFD"sv, 1},
      {"a\xe4\xb8"
       "b"sv,
       "a\uFFFD\uFFFD"
       "b"sv,
       4},                                                      // Cut short.
      {"\xc0\x80"sv, "\uFFFD\uFFFD"sv, 2},                      // Overlong.
      {"\xe0\x80\xaf"sv, "\uFFFD\uFFFD\uFFFD"sv, 3},            // Overlong.
      {"\xed\xa0\x80"sv, "\uFFFD\uFFFD\uFFFD"sv, 3},            // Surrogate.
      {"\xf4\x90\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD"sv, 4},  // Past U+10FFFF.
      {"\xf0\x9f\x98"sv, "\uFFFD\uFFFD\uFFFD"sv, 3},            // Cut at the end.
      {"\x80한"sv, "\uFFFD한"sv, 2},                            // Stray continuation.
      {"\xf8\x88\x80\x80\x80"sv, "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"sv, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidUtf8(c.in), c.want) << testing::PrintToString(c.in);
    EXPECT_EQ(CodePoints(c.in), c.code_points) << testing::PrintToString(c.in);
  }
}

TEST(StripControl, RemovesControlsKeepsText) {
  const struct {
    std::string_view in, want;
  } cases[] = {
      {"a\x1b[31mb\n"sv, "a[31mb"sv},
      {"tab\there\r\n"sv, "tabhere"sv},
      {"\0\x01\x1f\x7f"sv, ""sv},
      {"x\u0085y\u009b1m"sv, "xy1m"sv},  // C1: next line, control sequence introducer.
      {"김철수의 PC"sv, "김철수의 PC"sv},
      {"nbsp\u00a0ok 😀"sv, "nbsp\u00a0ok 😀"sv},
      {"\xff\x9b"
       "a"sv,
       "\uFFFD\uFFFD"
       "a"sv},  // A raw C1 byte is invalid UTF-8.
      {"e\u0301"sv, "e\u0301"sv},
      {""sv, ""sv},
  };
  for (const auto& c : cases) EXPECT_EQ(StripControl(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(CutText, AtACharacterBoundaryWithAMark) {
  const struct {
    std::string_view in;
    size_t max;
    std::string_view want;
  } cases[] = {
      {"abc"sv, 3, "abc"sv},
      {"abcd"sv, 3, "ab…"sv},
      {"가나다라"sv, 4, "가나다라"sv},
      {"가나다라마"sv, 4, "가나다…"sv},  // three bytes each: never split
      {"😀😀😀"sv, 2, "😀…"sv},
      {"ab"sv, 1, "…"sv},
      {"ab"sv, 0, ""sv},
      {""sv, 5, ""sv},
  };
  for (const auto& c : cases) EXPECT_EQ(CutText(c.in, c.max), c.want) << c.in << " " << c.max;
}

TEST(PeerText, ControlsGoneAndCut) {
  EXPECT_EQ(PeerText("pc\x1b[31m-b\n"), "pc[31m-b");
  const std::string huge(60000, 'x');
  const std::string cut = PeerText(huge);
  EXPECT_EQ(CodePoints(cut), kPeerTextChars);
  EXPECT_EQ(cut, std::string(kPeerTextChars - 1, 'x') + "…");
  // Exactly the limit stays whole.
  EXPECT_EQ(PeerText(std::string(kPeerTextChars, 'y')), std::string(kPeerTextChars, 'y'));
}

TEST(LowerASCII, OnlyASCIILettersChange) {
  EXPECT_EQ(utf8::LowerASCII("KestrelPass ABC-xyz 123"), "kestrelpass abc-xyz 123");
  EXPECT_EQ(utf8::LowerASCII("ÄÖ예"), "ÄÖ예");  // not ASCII: unchanged
  EXPECT_EQ(utf8::LowerASCII(""), "");
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\n", ""},
      {"  left  ", "left"},
      {"\u3000오른쪽\u3000", "오른쪽"},  // full-width spaces
      {"\u00a0a b\u2009", "a b"},        // NBSP, thin space; inner space kept
      {"\xe3\x80 x", "\xe3\x80 x"},      // a cut sequence is not space
      {"x\xa0", "x\xa0"},                // a lone continuation byte either
      {"\u200bx", "\u200bx"},            // zero width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(utf8::TrimSpace(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace base
