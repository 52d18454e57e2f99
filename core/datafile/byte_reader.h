// SPDX-License-Identifier: MIT
// A bounds-checked view of little-endian bytes. Every read names its offset
// and either gets all the bytes it asks for or is told they are not held; no
// read touches memory outside the view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace trel {

class LeBytes {
 public:
  constexpr LeBytes() noexcept = default;
  constexpr explicit LeBytes(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}

  [[nodiscard]] constexpr std::size_t size() const noexcept { return bytes_.size(); }
  [[nodiscard]] constexpr std::span<const std::uint8_t> span() const noexcept { return bytes_; }

  // True when `count` bytes from `offset` on are all held (never overflows).
  [[nodiscard]] constexpr bool Holds(std::size_t offset, std::size_t count) const noexcept {
    return offset <= bytes_.size() && count <= bytes_.size() - offset;
  }

  [[nodiscard]] constexpr std::optional<std::uint8_t> U8(std::size_t offset) const noexcept {
    if (!Holds(offset, 1)) {
      return std::nullopt;
    }
    return bytes_[offset];
  }
  [[nodiscard]] constexpr std::optional<std::uint16_t> U16(std::size_t offset) const noexcept {
    if (!Holds(offset, 2)) {
      return std::nullopt;
    }
    return static_cast<std::uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  [[nodiscard]] constexpr std::optional<std::uint32_t> U32(std::size_t offset) const noexcept {
    if (!Holds(offset, 4)) {
      return std::nullopt;
    }
    return Le32(offset);
  }

  // Zero-filled reads: a byte that is not held reads as 0.
  [[nodiscard]] constexpr std::uint8_t U8Or0(std::size_t offset) const noexcept {
    return Holds(offset, 1) ? bytes_[offset] : std::uint8_t{0};
  }
  [[nodiscard]] constexpr std::uint16_t U16Or0(std::size_t offset) const noexcept {
    return static_cast<std::uint16_t>(U8Or0(offset) | (U8Or0(offset + 1) << 8));
  }
  [[nodiscard]] constexpr std::uint32_t U32Or0(std::size_t offset) const noexcept {
    if (Holds(offset, 4)) {
      return Le32(offset);
    }
    return static_cast<std::uint32_t>(U8Or0(offset)) |
           (static_cast<std::uint32_t>(U8Or0(offset + 1)) << 8) |
           (static_cast<std::uint32_t>(U8Or0(offset + 2)) << 16) |
           (static_cast<std::uint32_t>(U8Or0(offset + 3)) << 24);
  }

  // The held part of [offset, offset + count).
  [[nodiscard]] constexpr LeBytes Sub(std::size_t offset, std::size_t count) const noexcept {
    if (offset >= bytes_.size()) {
      return LeBytes();
    }
    const std::size_t left = bytes_.size() - offset;
    return LeBytes(bytes_.subspan(offset, count < left ? count : left));
  }

 private:
  [[nodiscard]] constexpr std::uint32_t Le32(std::size_t offset) const noexcept {
    return static_cast<std::uint32_t>(bytes_[offset]) |
           (static_cast<std::uint32_t>(bytes_[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes_[offset + 3]) << 24);
  }

  std::span<const std::uint8_t> bytes_;
};

}  // namespace trel
