#pragma once
// Checking a file against a minisign signature with libsodium (Ed25519): the key file and the signature file
// in their usual text forms, the legacy signature over the bytes ("Ed") and the default one over their
// BLAKE2b-512 hash ("ED"), and the trusted comment's own signature.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace q::shell::minisign {

struct PublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The two-line public-key file, or the base64 text of that file (the form the build configuration holds).
Result<PublicKey> parse_public_key_file(std::string_view file_text);
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// The four-line signature file; the bytes signed are read from `data`.
Status verify(const PublicKey& key, std::string_view signature_file, std::string_view data);
// The same for a file on disk; the default (hashed) form reads it in pieces.
Status verify_file(const PublicKey& key, std::string_view signature_file, const std::filesystem::path& file);

// Plain base64 (with padding) to bytes; nothing for anything else.
Result<std::string> decode_base64(std::string_view text);

}  // namespace q::shell::minisign
