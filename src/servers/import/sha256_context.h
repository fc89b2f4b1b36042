#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>

namespace tamrik {

// SHA-256 through one context, fetched and made once: the crypto library's
// one-shot digest looks its algorithm up and makes a context on every call,
// which costs more than the digest of a short text. Not thread-safe: keep one
// per thread.
class Sha256Context {
 public:
  Sha256Context() : m_md(EVP_MD_fetch(nullptr, "SHA256", nullptr)), m_context(EVP_MD_CTX_new()) {}
  ~Sha256Context() {
    EVP_MD_CTX_free(m_context);
    EVP_MD_free(m_md);
  }
  Sha256Context(const Sha256Context&) = delete;
  Sha256Context& operator=(const Sha256Context&) = delete;

  // False when the library could not give a digest (then `out` is not valid).
  bool digest(const char* data, std::size_t size, std::array<unsigned char, 32>& out) {
    unsigned int length = 0;
    return m_md && m_context && EVP_DigestInit_ex(m_context, m_md, nullptr) == 1 &&
           EVP_DigestUpdate(m_context, data, size) == 1 && EVP_DigestFinal_ex(m_context, out.data(), &length) == 1 &&
           length == out.size();
  }

 private:
  EVP_MD* m_md;
  EVP_MD_CTX* m_context;
};

}  // namespace tamrik
