// Sides of a desktop: single sides and sets of sides share one type.
//
// Note for X11 code: Xlib defines a macro named None; a file that includes
// both X11 headers and this one must #undef None after the X11 includes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace geom {

class Side {
 public:
  constexpr Side() = default;
  constexpr explicit Side(uint8_t bits) : bits_(bits) {}

  constexpr uint8_t Bits() const { return bits_; }
  // Whether any bit of `s` is set here (false for None).
  constexpr bool Has(Side s) const { return (bits_ & s.bits_) != 0; }
  // No bit set.
  constexpr bool IsNone() const { return bits_ == 0; }
  // Left <-> Right, Top <-> Bottom; every other value (sets included) None.
  constexpr Side Opposite() const;

  // "left", "right", "top", "bottom"; any other value "none".
  std::string String() const;
  // The translated Korean side word; any other value the translated "없음".
  std::string Korean() const;

  constexpr Side operator|(Side o) const { return Side(static_cast<uint8_t>(bits_ | o.bits_)); }
  constexpr Side operator&(Side o) const { return Side(static_cast<uint8_t>(bits_ & o.bits_)); }
  constexpr Side& operator|=(Side o) {
    bits_ = static_cast<uint8_t>(bits_ | o.bits_);
    return *this;
  }
  friend constexpr bool operator==(Side, Side) = default;

 private:
  uint8_t bits_ = 0;
};

inline constexpr Side None{0};
inline constexpr Side Left{1};
inline constexpr Side Right{2};
inline constexpr Side Top{4};
inline constexpr Side Bottom{8};

// The order in which the sides of an edge hit are tried everywhere.
inline constexpr std::array<Side, 4> AllSides{Left, Right, Top, Bottom};

constexpr Side Side::Opposite() const {
  switch (bits_) {
    case 1:
      return Right;
    case 2:
      return Left;
    case 4:
      return Bottom;
    case 8:
      return Top;
    default:
      return None;
  }
}

struct ParsedSide {
  Side side;
  bool ok = false;
};

// Trims white space and lowers the case, then accepts the English and Korean
// side words ("l", "left", "왼", "좌", "왼쪽", "r", "right", ...).
ParsedSide ParseSide(std::string_view text);

}  // namespace geom
