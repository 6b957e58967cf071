// Build-time helper: writes the certificates of PEM files as DER, one after the other, so
// that the shell embeds its roots in the form the TLS library reads fastest and parses no PEM
// at run time.
//   pem_to_der OUT.der IN.pem...
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: pem_to_der OUT.der IN.pem...\n", stderr);
    return 2;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  int count = 0;
  for (int i = 2; i < argc; ++i) {
    FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::perror(argv[i]);
      return 1;
    }
    while (X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr)) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(certificate, &der);
      if (length <= 0 || std::fwrite(der, 1, std::size_t(length), out) != std::size_t(length)) return 1;
      OPENSSL_free(der);
      X509_free(certificate);
      ++count;
    }
    std::fclose(in);
  }
  if (std::fclose(out) != 0 || count == 0) {
    std::fprintf(stderr, "pem_to_der: %d certificates written\n", count);
    return 1;
  }
  return 0;
}
