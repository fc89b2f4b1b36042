#include "app/diagnostics/aes_gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QThread>
#include <memory>

namespace tamrik::aesgcm {

namespace {
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

unsigned char* bytes(QByteArray& a) { return reinterpret_cast<unsigned char*>(a.data()); }
const unsigned char* bytes(const QByteArray& a) { return reinterpret_cast<const unsigned char*>(a.constData()); }

// The crypto library keeps state per thread (its random generator, its error
// queue) and frees it only in the thread's own exit, which comes after Qt has
// reported the thread finished: a process that ends right after its pools
// waited for their threads can run the library's end first, and the state of a
// worker that sealed is then lost. A Qt thread that used the library here frees
// it as it reports its end, on the thread itself, before any wait for it
// returns. (The main thread's is freed by the library's own end.)
void freeThreadStateWhenThreadFinishes() {
  thread_local bool armed = false;
  if (armed) return;
  armed = true;
  QThread* thread = QThread::currentThread();
  // Once per run of the thread: a pool starts the same thread object again.
  QObject::connect(thread, &QThread::finished, thread, [] { OPENSSL_thread_stop(); },
                   static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
}
}  // namespace

std::optional<QByteArray> randomBytes(int count) {
  freeThreadStateWhenThreadFinishes();
  QByteArray out(count, Qt::Uninitialized);
  if (RAND_bytes(bytes(out), count) != 1) return std::nullopt;
  return out;
}

std::optional<Sealed> seal(const QByteArray& key, const QByteArray& plaintext) {
  if (key.size() != kKeyBytes) return std::nullopt;
  auto nonce = randomBytes(kNonceBytes);
  if (!nonce) return std::nullopt;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  Sealed out{*nonce, QByteArray(plaintext.size(), Qt::Uninitialized), QByteArray(kTagBytes, Qt::Uninitialized)};
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(out.nonce)) != 1) {
    return std::nullopt;
  }
  if (!plaintext.isEmpty() &&
      EVP_EncryptUpdate(ctx.get(), bytes(out.ciphertext), &len, bytes(plaintext), static_cast<int>(plaintext.size())) !=
          1) {
    return std::nullopt;
  }
  int tail = 0;
  unsigned char scratch[16];
  if (EVP_EncryptFinal_ex(ctx.get(), scratch, &tail) != 1 || tail != 0) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out.tag.data()) != 1) return std::nullopt;
  return out;
}

std::optional<QByteArray> open(const QByteArray& key, const Sealed& sealed) {
  if (key.size() != kKeyBytes || sealed.nonce.size() != kNonceBytes || sealed.tag.size() != kTagBytes) {
    return std::nullopt;
  }
  freeThreadStateWhenThreadFinishes();
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!ctx) return std::nullopt;
  QByteArray plain(sealed.ciphertext.size(), Qt::Uninitialized);
  QByteArray tag = sealed.tag;
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(sealed.nonce)) != 1) {
    return std::nullopt;
  }
  if (!sealed.ciphertext.isEmpty() &&
      EVP_DecryptUpdate(ctx.get(), bytes(plain), &len, bytes(sealed.ciphertext),
                        static_cast<int>(sealed.ciphertext.size())) != 1) {
    return std::nullopt;
  }
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1) return std::nullopt;
  int tail = 0;
  unsigned char scratch[16];
  if (EVP_DecryptFinal_ex(ctx.get(), scratch, &tail) != 1) return std::nullopt;
  return plain;
}

}  // namespace tamrik::aesgcm
