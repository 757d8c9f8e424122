/*
 * Runs child programs to an exit status, and turns DER certificates and PKCS #7 messages into
 * values a test can compare. Openssl only puts its program path in front and relies on RunProgram
 * for the bounded wait. The X509 from Certificate belongs to the caller, who frees it once
 * PublicKeyPem and Sm2Verifies have borrowed it.
 */
#include "E2eSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include "OsslKeys.h"
#include "Stack.h"
#include "TestRoot.h"

extern char** environ;

namespace signe2e {

int RunProgram(const std::vector<std::string>& args, int timeoutMs) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Only standard output is discarded; the child's error output still goes where the test's own
    // does.
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so the first argument has to be a path.
    const int spawned = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, which keeps the poll going until exit
    // or time-out.
    if (!ulvex::test::eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
        kill(pid, SIGKILL);
        // The killed child still has to be reaped, or it would stay as a zombie.
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), OPENSSL_PROGRAM);
    return RunProgram(args);
}


X509* Certificate(const Bytes& der) {
    const unsigned char* in = der.data();
    return d2i_X509(nullptr, &in, static_cast<long>(der.size()));
}

std::string PublicKeyPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, X509_get0_pubkey(cert));
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    // data points into the BIO's own memory, so the copy comes before BIO_free.
    std::string pem(data, static_cast<size_t>(n));
    BIO_free(bio);
    return pem;
}

bool Sm2Verifies(X509* cert, const Bytes& signature, const std::string& data) {
    return ulvex::test::sm2Verifies(X509_get0_pubkey(cert), signature, data.data(), data.size());
}


SignedData ParsePkcs7(const Bytes& der) {
    SignedData out;
    const unsigned char* in = der.data();
    PKCS7* p7 = d2i_PKCS7(nullptr, &in, static_cast<long>(der.size()));
    if (!p7 || !PKCS7_type_is_signed(p7)) {
        PKCS7_free(p7);
        return out;
    }
    out.parsed = true;
    PKCS7* inner = p7->d.sign->contents;
    if (inner && PKCS7_type_is_data(inner) && inner->d.data) {
        out.detached = false;
        out.content.assign(reinterpret_cast<const char*>(inner->d.data->data), inner->d.data->length);
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    // With no signer or several, signature stays empty instead of holding an arbitrary one.
    if (sk_PKCS7_SIGNER_INFO_num(signers) == 1) {
        const ASN1_OCTET_STRING* s = sk_PKCS7_SIGNER_INFO_value(signers, 0)->enc_digest;
        out.signature.assign(s->data, s->data + s->length);
    }
    if (sk_X509_num(p7->d.sign->cert) == 1) {
        unsigned char* c = nullptr;
        // Given a null pointer, i2d_X509 allocates the buffer itself, hence the OPENSSL_free after
        // the copy.
        const int n = i2d_X509(sk_X509_value(p7->d.sign->cert, 0), &c);
        out.certificate.assign(c, c + n);
        OPENSSL_free(c);
    }
    PKCS7_free(p7);
    return out;
}

}  // namespace signe2e
