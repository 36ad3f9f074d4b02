#pragma once
// SHA-256, so access tokens are kept only as digests and a leaked database grants nothing.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace server {

std::array<std::uint8_t, 32> Sha256(std::string_view data);

// Lower-case hex of the digest.
std::string Sha256Hex(std::string_view data);

std::string ToHex(const std::uint8_t* data, std::size_t size);

}  // namespace server
