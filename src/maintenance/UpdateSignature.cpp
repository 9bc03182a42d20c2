/*
 * Checks an Ed25519 signature over a byte buffer against a PEM public key, calling libcrypto
 * through function pointers looked up at run time. Verify parses the key and insists it is
 * Ed25519. It then requires a 64-byte signature and runs OpenSSL's one-shot verification. Each
 * failure becomes a std::runtime_error with its own message. The thread's OpenSSL error queue is
 * cleared before and after, so leftover errors do not reach later OpenSSL calls. Every OpenSSL
 * object is freed through unique_ptr with the library's matching free function.
 */
#include "maintenance/UpdateSignature.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "platform/SharedLib.h"

namespace tavrix {

namespace {

// libcrypto, loaded at the first check of a download.
struct TCrypto {
  BIO* (*BIO_new_mem_buf)(const void*, int);
  int (*BIO_free)(BIO*);
  EVP_PKEY* (*PEM_read_bio_PUBKEY)(BIO*, EVP_PKEY**, pem_password_cb*, void*);
  int (*EVP_PKEY_get_base_id)(const EVP_PKEY*);
  void (*EVP_PKEY_free)(EVP_PKEY*);
  EVP_MD_CTX* (*EVP_MD_CTX_new)();
  void (*EVP_MD_CTX_free)(EVP_MD_CTX*);
  int (*EVP_DigestVerifyInit)(EVP_MD_CTX*, EVP_PKEY_CTX**, const EVP_MD*, ENGINE*, EVP_PKEY*);
  int (*EVP_DigestVerify)(EVP_MD_CTX*, const unsigned char*, size_t, const unsigned char*, size_t);
  void (*ERR_clear_error)();
};

const TCrypto& Crypto() {
  return platform::LoadFunctions<TCrypto>("libcrypto.so.3", "libcrypto", [](const platform::TSharedLib& lib,
                                                                            TCrypto& c) {
// Looks up the symbol spelled like the field and casts it to that field's pointer type, so each
// pointer matches its OpenSSL prototype.
#define TAVRIX_BIND(name) c.name = lib.Get<decltype(c.name)>(#name)
    TAVRIX_BIND(BIO_new_mem_buf);
    TAVRIX_BIND(BIO_free);
    TAVRIX_BIND(PEM_read_bio_PUBKEY);
    TAVRIX_BIND(EVP_PKEY_get_base_id);
    TAVRIX_BIND(EVP_PKEY_free);
    TAVRIX_BIND(EVP_MD_CTX_new);
    TAVRIX_BIND(EVP_MD_CTX_free);
    TAVRIX_BIND(EVP_DigestVerifyInit);
    TAVRIX_BIND(EVP_DigestVerify);
    TAVRIX_BIND(ERR_clear_error);
#undef TAVRIX_BIND
  });
}

}  // namespace

void TUpdateSignature::Verify(std::string_view AData, std::string_view ASignature, const std::string& APublicKeyPem) {
  const TCrypto& c = Crypto();
  // Clears errors left on this thread's queue by earlier OpenSSL calls.
  c.ERR_clear_error();
  // The BIO reads the PEM text straight from the string's memory; its length is passed as int, as
  // the API requires.
  std::unique_ptr<BIO, int (*)(BIO*)> bio(c.BIO_new_mem_buf(APublicKeyPem.data(), static_cast<int>(APublicKeyPem.size())),
                                          c.BIO_free);
  if (!bio) throw std::runtime_error("out of memory");
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(c.PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr),
                                                     c.EVP_PKEY_free);
  // A failed PEM parse leaves entries on the queue; they are cleared before the throw.
  c.ERR_clear_error();
  if (!key) throw std::runtime_error("the update key is no PEM public key");
  // A well-formed PEM key of another type, such as RSA, is refused here.
  if (c.EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_ED25519) throw std::runtime_error("the update key is no Ed25519 key");
  // Ed25519 signatures are always 64 bytes, so any other length is refused before verification.
  if (ASignature.size() != 64) throw std::runtime_error("the signature is not 64 bytes long");
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(c.EVP_MD_CTX_new(), c.EVP_MD_CTX_free);
  // Ed25519 in OpenSSL takes no message digest, hence the null digest and the single
  // EVP_DigestVerify call over the whole data.
  if (!ctx || c.EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    c.ERR_clear_error();
    throw std::runtime_error("cannot check the signature");
  }
  // Returns 1 on a match, 0 on a mismatch and a negative value on error; only 1 is accepted.
  const int ok = c.EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(ASignature.data()),
                                    ASignature.size(), reinterpret_cast<const unsigned char*>(AData.data()),
                                    AData.size());
  c.ERR_clear_error();
  if (ok != 1) throw std::runtime_error("the signature does not match the downloaded file");
}

}  // namespace tavrix
