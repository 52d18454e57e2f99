// SPDX-License-Identifier: MIT
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "core/datafile/text_format.h"

namespace trel {

// Computes SHA-256 through OpenSSL's EVP digest calls. The context sits behind State, so the
// header needs no OpenSSL include. The constructor starts it, Add feeds it, and Hex finishes it
// and starts it again, so one object can hash several inputs in turn.
struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

namespace {

void Start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    throw PlatformError("SHA-256 is not available");
  }
}

}  // namespace

Sha256::Sha256() : state_(new State) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) {
    delete state_;
    throw PlatformError("SHA-256: out of memory");
  }
  try {
    Start(state_->ctx);
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the context and State
    // are released here.
    EVP_MD_CTX_free(state_->ctx);
    delete state_;
    throw;
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
  delete state_;
}

void Sha256::Add(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size()) != 1) {
    throw PlatformError("SHA-256 failed");
  }
}

std::string Sha256::Hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest.data(), &size) != 1) {
    throw PlatformError("SHA-256 failed");
  }
  // A finished context takes no more updates until it is initialised again.
  Start(state_->ctx);
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    AppendHex(hex, digest[i], 2);
  }
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return hex;
}

std::string Sha256OfFile(InputFile& file) {
  Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    // A short read does not end the loop: its n bytes are hashed, and a count of 0 stops it.
    const std::size_t n = file.Read(buffer);
    if (n == 0) {
      break;
    }
    hash.Add(std::span<const std::uint8_t>(buffer.data(), n));
  }
  return hash.Hex();
}

}  // namespace trel
