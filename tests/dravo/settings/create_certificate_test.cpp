// The server's certificate and key: made when either is missing, left alone otherwise,
// and usable by a TLS server context.
#include "settings/create_certificate.hpp"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <ctime>

#include "support/temporary_program_data.hpp"

namespace fs = boost::filesystem;

namespace {

X509* LoadCertificate(const fs::path& file) {
  FILE* in = fopen(file.c_str(), "r");
  if (!in) return nullptr;
  X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr);
  fclose(in);
  return certificate;
}

std::string Entry(X509_NAME* name, int index) {
  X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, index);
  const char* field = OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)));
  const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
  return std::string(field) + "=" +
         std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     ASN1_STRING_length(value));
}

}  // namespace

using CreateCertificateTest = TemporaryProgramData;

TEST_F(CreateCertificateTest, MakesAMatchingSelfSignedPairThatAServerContextLoads) {
  const time_t before = time(nullptr);
  ASSERT_TRUE(CreateCertificate());
  const fs::path cert = Server() / "cert.pem", key = Server() / "key.pem";

  struct stat info {};
  ASSERT_EQ(stat(key.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(Read(key).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);

  X509* certificate = LoadCertificate(cert);
  ASSERT_NE(certificate, nullptr);
  EXPECT_EQ(X509_get_version(certificate), 0);
  EXPECT_EQ(ASN1_INTEGER_get(X509_get0_serialNumber(certificate)), 1);
  EXPECT_EQ(X509_get_signature_nid(certificate), NID_sha1WithRSAEncryption);
  int days = 0, seconds = 0;
  ASSERT_TRUE(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate),
                             X509_get0_notAfter(certificate)));
  EXPECT_EQ(days, 18250);
  EXPECT_EQ(seconds, 0);
  time_t start = before - 1;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(certificate), &start), 1);    // made just now
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(certificate), nullptr), -1);  // not in the future
  X509_NAME* subject = X509_get_subject_name(certificate);
  ASSERT_EQ(X509_NAME_entry_count(subject), 6);
  const char* fields[] = {"C=US", "ST=CA", "L=", "O=", "OU=rnd", "CN="};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Entry(subject, i).rfind(fields[i], 0), 0u) << i;
  EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(certificate)), 0);
  EVP_PKEY* public_key = X509_get0_pubkey(certificate);
  EXPECT_EQ(EVP_PKEY_get_base_id(public_key), EVP_PKEY_RSA);
  EXPECT_EQ(EVP_PKEY_get_bits(public_key), 2048);
  BIGNUM* exponent = nullptr;
  ASSERT_TRUE(EVP_PKEY_get_bn_param(public_key, "e", &exponent));
  EXPECT_EQ(BN_get_word(exponent), 65537u);
  BN_free(exponent);
  EXPECT_EQ(X509_verify(certificate, public_key), 1);
  X509_free(certificate);

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context, cert.c_str()), 1);
  EXPECT_EQ(SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM), 1);
  EXPECT_EQ(SSL_CTX_check_private_key(context), 1);
  SSL_CTX_free(context);
}

TEST_F(CreateCertificateTest, BothFilesPresentAreLeftAlone) {
  MakeServerFolder();
  Write(Server() / "cert.pem", "");
  Write(Server() / "key.pem", "expired");
  EXPECT_TRUE(CreateCertificate());
  EXPECT_EQ(Read(Server() / "cert.pem"), "");
  EXPECT_EQ(Read(Server() / "key.pem"), "expired");
}

TEST_F(CreateCertificateTest, OneFileMissingReplacesBothWithANewPair) {
  for (const char* present : {"cert.pem", "key.pem"}) {
    fs::remove_all(Server());
    MakeServerFolder();
    Write(Server() / present, "stale");
    ASSERT_TRUE(CreateCertificate()) << present;
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    EXPECT_EQ(SSL_CTX_use_certificate_chain_file(context, (Server() / "cert.pem").c_str()), 1);
    EXPECT_EQ(
        SSL_CTX_use_PrivateKey_file(context, (Server() / "key.pem").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_check_private_key(context), 1) << present;
    SSL_CTX_free(context);
  }
}

TEST_F(CreateCertificateTest, FileThatIsNoRegularFileCountsAsMissing) {
  // Present as a FIFO, it would block whoever reads it; a new pair takes its place.
  for (const char* special : {"cert.pem", "key.pem"}) {
    fs::remove_all(Server());
    MakeServerFolder();
    Write(Server() / "cert.pem", "stale");
    Write(Server() / "key.pem", "stale");
    fs::remove(Server() / special);
    ASSERT_EQ(mkfifo((Server() / special).c_str(), 0600), 0);
    ASSERT_TRUE(CreateCertificate()) << special;
    EXPECT_TRUE(fs::is_regular_file(Server() / "cert.pem")) << special;
    EXPECT_TRUE(fs::is_regular_file(Server() / "key.pem")) << special;
    EXPECT_NE(Read(Server() / "cert.pem"), "stale") << special;
  }
}

TEST_F(CreateCertificateTest, UnwritableDataFolderAnswersFalseWithTheReason) {
  MakeServerFolder();
  // A folder in the key's place: the new key cannot be renamed over it.
  fs::create_directory(Server() / "key.pem");
  Write(Server() / "key.pem" / "x", "");
  std::string why;
  EXPECT_FALSE(CreateCertificate(why));
  EXPECT_EQ(why.rfind("key.pem: ", 0), 0u) << why;
  EXPECT_GT(why.size(), std::string("key.pem: ").size()) << why;

  fs::remove_all(root / "Orvan");
  Write(root / "Orvan", "a file where the folder belongs");
  EXPECT_FALSE(CreateCertificate());
}
