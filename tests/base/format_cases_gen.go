// Prints the table of format cases in format_test.cpp with the texts that
// Go's fmt.Sprintf gives for them, so the expected outputs come from the
// formatter whose rules base::Sprintf follows rather than from our own
// reading of them.
//
// Run: go run format_cases_gen.go > /tmp/cases.inc, then put the rows in
// place of those between the markers in format_test.cpp. Texts are written
// as string_view literals so that embedded NUL bytes survive.
package main

import (
	"fmt"
	"math"
	"strconv"
	"strings"
)

type row struct {
	format string
	args   []any
}

func c(format string, args ...any) row { return row{format, args} }

var rows = []row{
	// Plain text and percent signs.
	c("hello, 세계"),
	c("100%%"),
	c("%5%|"),
	c("%%d", 1),
	c("안녕 %s님, %d개", "철수", 3),
	// Integers.
	c("%d", 5), c("%d", -5), c("%+d", 5), c("%+d", -5), c("% d", 5), c("% d", -5),
	c("%05d", 42), c("%05d", -42), c("%+05d", 42), c("%-5d|", 42), c("%5d|", 42), c("%-05d|", 42),
	c("%.3d", 7), c("%8.3d|", -7), c("%08.3d|", 7), c("%.0d|", 0), c("%5.0d|", 0), c("%.0d", 3),
	c("%d", int64(math.MinInt64)), c("%d", uint64(math.MaxUint64)), c("%v", 42), c("%v", uint(42)),
	c("%+v", 5), c("%#v", 5), c("%#v", uint(5)),
	c("%x", 255), c("%X", 255), c("%#x", 255), c("%#X", 255), c("%x", -255), c("%X", -255),
	c("%#08x", 255), c("%08x", -255), c("%x", int64(math.MinInt64)), c("%x", uint64(math.MaxUint64)),
	c("%o", 8), c("%#o", 8), c("%#o", 0), c("%O", 8), c("%b", 5), c("%#b", 5), c("%b", -5), c("%.5x", 255),
	c("%#x", -255), c("%#o", -8), c("% x", 255), c("%-#10x|", 255), c("%+x", 255), c("%08v", -42), c("%#X", uint64(1) << 63),
	c("%U", -1), c("%c", uint64(math.MaxUint64)), c("%-#8U|", 0x41), c("%#.2x", 1),
	// Code points from integers.
	c("%c", 0xD55C), c("%c", 65), c("%c", -1), c("%c", 0x110000), c("%c", 0xD800), c("%3c|", 65),
	c("%-3c|", 0xD55C), c("%q", 65), c("%q", 10), c("%q", 39), c("%q", 34), c("%q", 0xD55C), c("%+q", 0xD55C),
	c("%q", 0x1F600), c("%+q", 0x1F600), c("%q", 0x7F), c("%q", 0xAD), c("%q", -1),
	c("%U", 0x1F600), c("%U", 0x41), c("%#U", 0xD55C), c("%#U", 7), c("%.6U", 0x41), c("%8U|", 0x41),
	// Booleans.
	c("%t", true), c("%v", false), c("%5t|", true), c("%-6v|", false), c("%d", true), c("%s", false),
	// Floats.
	c("%f", 3.14159), c("%.1f", 3.14159), c("%5.2f", 3.14159), c("%.0f", 0.5), c("%.0f", 1.5),
	c("%.0f", 2.5), c("%.1f", 0.25), c("%.1f", 0.35), c("%.2f", 1.005), c("%.3f", -0.0005), c("%F", 2.5),
	c("%e", 1234.5678), c("%E", 1234.5678), c("%.3e", 0.0), c("%.2e", 1e100), c("%e", 5e-324),
	c("%g", 1234.5678), c("%g", 1e6), c("%g", 1e-5), c("%G", 1e-7), c("%.3g", 1234.5678), c("%.3g", 100.0),
	c("%.0g", 123.0), c("%.5g", 0.0001234), c("%.3G", 1e20), c("%g", 0.0), c("%g", 100000.0),
	c("%v", 1.5), c("%v", 1e6), c("%v", 100000.0), c("%v", 123456789.0), c("%v", 0.0001), c("%v", 0.00001),
	c("%v", 0.0), c("%v", math.Copysign(0, -1)), c("%v", 1e21), c("%v", 1e100), c("%v", 5e-324),
	c("%v", math.MaxFloat64), c("%v", 0.30000000000000004), c("%v", -2.5), c("%v", 1.0/3),
	c("%v", float32(1.1)), c("%g", float32(0.1)), c("%f", float32(1.1)), c("%v", float32(16777216)),
	c("%+.2f", 3.0), c("% .2f", 3.0), c("%08.2f", -3.5), c("%+08.2f", 3.5), c("%-8.2f|", 3.5),
	c("%8.2f|", 3.5), c("% 08.2f", 3.5),
	c("%v", math.Inf(1)), c("%v", math.Inf(-1)), c("%v", math.NaN()), c("%+v", math.NaN()),
	c("%+f", math.NaN()), c("% f", math.NaN()), c("%010f|", math.Inf(1)), c("%-10f|", math.Inf(-1)),
	c("%f", math.Inf(1)), c("%.2f", math.Inf(-1)),
	c("%#g", 1.0), c("%#.0f", 3.0), c("%#.0e", 3.0), c("%#g", 0.0), c("%#.3g", 1.0), c("%#g", 1e6),
	c("%#v", 1.0), c("%+v", 1.5), c("%+g", 1.5),
	c("%.2v", 3.14159), c("%6.2v|", 3.14159), c("%.10v", 1.0/3), c("%10.3e|", -1234.5), c("%-12.4E|", 0.000123456),
	c("%.3g", 0.0001234567), c("%.20f", 0.1), c("%.17g", 0.1), c("%g", 1e-4), c("%g", 123456.0), c("%g", 1234567.0),
	c("%v", float32(3.4e38)), c("%v", float32(1e-45)), c("%e", float32(0.1)), c("%.1f", -0.04), c("%05.1f", -0.04),
	// Wrong verbs for the kind.
	c("%d", 1.5), c("%s", 5), c("%d", "abc"), c("%z", 5), c("%5d", "ab"), c("%t", 5),
	c("%s", nil), c("%v", nil), c("%d", nil), c("%5v|", nil), c("%x", true), c("%s", 1.5),
	c("%c", "x"), c("%q", true), c("%U", 1.5), c("%!", 1), c("%.", 1), c("%한", 1), c("%\xff", 1),
	c("%+d", "abc"), c("%s", uint(7)), c("%q", 2.5), c("%e", 5),
	// Texts.
	c("%s", "abc"), c("%5s|", "abc"), c("%-5s|", "abc"), c("%.2s", "abcdef"), c("%-6s|", "한국"),
	c("%6s|", "한국"), c("%.1s", "한국"), c("%-4.1s|", "한국"), c("%05s", "ab"), c("%-05s|", "ab"),
	c("%s", ""), c("%3s|", ""), c("%.0s|", "abc"), c("%v", "abc"), c("%#v", "a\"b"), c("%+v", "abc"),
	c("%10.4v|", "abcdef"), c("%-10.4s|", "가나다라마바"), c("%.3s", "e\u0301e\u0301"), c("%+10q|", "한"),
	c("%x", "hello"), c("%X", "한"), c("% x", "abc"), c("%# x", "abc"), c("%#x", "abc"), c("%# X", "ab"),
	c("%.2x", "abc"), c("%8x|", "ab"), c("%-8x|", "ab"), c("%08x|", "ab"), c("%x", ""), c("%5x|", ""),
	c("%x", "\xff\x00"),
	// Quoting.
	c("%q", "abc"), c("%q", "a\"b\\c'd"), c("%q", "\a\b\f\n\r\t\v"), c("%q", "\x00\x1b\x1f\x7f"),
	c("%q", "한국"), c("%+q", "한국"), c("%q", "\xff\xfeab"), c("%q", "a\xe4\xb8b"), c("%q", "\xed\xa0\x80"),
	c("%q", "\u00ad"), c("%q", "\u200b"), c("%q", "\u00a0"), c("%q", "\u3000"), c("%q", "\ufeff"),
	c("%q", "\U000e0001"), c("%q", "\U0010ffff"), c("%q", "😀"), c("%+q", "😀"), c("%q", "\u0085"),
	c("%q", "e\u0301"), c("%+q", "a\u00e9\n"), c("%q", "\ufffd"),
	c("%#q", "abc"), c("%#q", "a`b"), c("%#q", "a\tb"), c("%#q", "a\nb"), c("%#q", "\ufeff"), c("%#q", "\xff"),
	c("%#q", "한"), c("%10q|", "ab"), c("%-10q|", "ab"), c("%.1q", "한국"), c("%6q|", "한"), c("%q", ""),
	// Explicit argument indexes.
	c("%[2]s %[1]s", "a", "b"), c("%[1]s %[1]s", "x"), c("%[2]d %d", 1, 2, 3), c("%[3]d", 1, 2),
	c("%[0]d", 1), c("%[x]d", 1), c("%[1]", 1), c("%[2]*[1]d", 12, 5), c("%[1]*d", 5, 42),
	c("%[1]*.[2]*[3]f", 8, 2, 3.14159), c("%[3]*.[2]*[1]f", 12.0, 2, 6), c("%[1]2d", 5), c("%[1].2d", 5),
	c("%[5]d %d", 1, 2), c("%d %d %[1]d %d", 1, 2), c("%[2]s", "a"), c("%[1]d %[1]d", 5), c("%[-1]d", 1),
	c("%[1]d", 1, 2), c("%[", 1), c("%[1", 1), c("%[]d", 1), c("%[1]d %s", 1), c("%[2]d %[1]", 1, 2),
	c("%[99999999999]d", 1), c("%[2]v %[1]v %v", "x", "y"), c("%-[1]*d|", 3, 7), c("%[1]*[2]d|", -3, 7),
	c("%.[2]d", 1, 2), c("%.[2]*d", 1, 2, 3), c("%[2]%d", 1, 2),
	// Star widths and precisions.
	c("%*d", 5, 42), c("%-*d|", 5, 42), c("%*d|", -5, 42), c("%0*d", 5, 42), c("%0*d|", -5, 42),
	c("%.*f", 2, 3.14159), c("%.*d", -1, 42), c("%*d", "x", 42), c("%*d", 10000000, 42), c("%*d", 5),
	c("%*d", uint(5), 42), c("%.*s", 1, "한국"), c("%*.*f|", 8, 3, 3.14159), c("%.*d", 1000001, 1),
	// Missing and surplus arguments, malformed formats.
	c("%d %d", 1), c("%s"), c("%d", 1, "x"), c("x", 1, "a", nil, 2.5, true, uint(3), float32(1.5)),
	c("%"), c("abc%"), c("%-"), c("%5"), c("%.5"), c("%!(NOVERB)"), c("%99999999999d", 1),
	c("%.99999999999d", 1), c("%.f", 2.5), c("%.s|", "abc"), c("%#", 1), c("%d%", 1), c("%v %v", nil, nil),
	c("%[1]d%!", 1), c("%5.5.5d", 1),
}

func cpp(s string) string {
	var b strings.Builder
	b.WriteByte('"')
	for i := 0; i < len(s); {
		ch := s[i]
		switch {
		case ch == '"' || ch == '\\':
			b.WriteByte('\\')
			b.WriteByte(ch)
			i++
		case ch == '?':
			b.WriteString("\\?") // No trigraphs.
			i++
		case ch >= 0x20 && ch < 0x7f:
			b.WriteByte(ch)
			i++
		case ch >= 0x80:
			r, size := decode(s[i:])
			if size > 1 && strconv.IsPrint(r) && r != 0xFEFF && r != 0xFFFD && r < 0x10000 && !isMark(r) {
				b.WriteString(s[i : i+size])
				i += size
				continue
			}
			for j := 0; j < size; j++ {
				fmt.Fprintf(&b, "\\%03o", s[i+j])
			}
			i += size
		default:
			fmt.Fprintf(&b, "\\%03o", ch)
			i++
		}
	}
	b.WriteString(`"sv`)
	return b.String()
}

func decode(s string) (rune, int) {
	for i, r := range s {
		if i == 0 {
			// A range loop gives RuneError with width 1 for an invalid byte.
			w := len(string(r))
			if r == 0xFFFD && !strings.HasPrefix(s, "\ufffd") {
				w = 1
			}
			return r, w
		}
	}
	return 0xFFFD, 1
}

func isMark(r rune) bool { return r >= 0x300 && r < 0x370 }

func arg(a any) string {
	switch v := a.(type) {
	case nil:
		return "nullptr"
	case bool:
		return strconv.FormatBool(v)
	case int:
		return fmt.Sprintf("%d", v)
	case int64:
		if v == math.MinInt64 {
			return "std::numeric_limits<int64_t>::min()"
		}
		return fmt.Sprintf("int64_t{%d}", v)
	case uint:
		return fmt.Sprintf("%du", v)
	case uint64:
		return fmt.Sprintf("uint64_t{%du}", v)
	case float64:
		switch {
		case math.IsInf(v, 1):
			return "kInf"
		case math.IsInf(v, -1):
			return "-kInf"
		case math.IsNaN(v):
			return "kNaN"
		}
		s := strconv.FormatFloat(v, 'g', -1, 64)
		if !strings.ContainsAny(s, ".e") {
			s += ".0"
		}
		return s
	case float32:
		s := strconv.FormatFloat(float64(v), 'g', -1, 32)
		if !strings.ContainsAny(s, ".e") {
			s += ".0"
		}
		return s + "f"
	case string:
		return cpp(v)
	}
	panic(fmt.Sprintf("unsupported %T", a))
}

func main() {
	for _, r := range rows {
		args := make([]string, len(r.args))
		for i, a := range r.args {
			args[i] = arg(a)
		}
		fmt.Printf("    {%s, {%s}, %s},\n", cpp(r.format), strings.Join(args, ", "), cpp(fmt.Sprintf(r.format, r.args...)))
	}
}
