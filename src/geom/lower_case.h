// Lower case for typed side words and for ordering computer names: Unicode's
// simple lower-case mapping, one code point in and one out.
#pragma once

namespace geom {

// The simple lower-case mapping of r; r itself when it has none.
char32_t SimpleLower(char32_t r);

}  // namespace geom
