// Random numbers and the three vendor entries (PKCS #7 SignedData, Base64), forwarded to the token library.
#include "CCK_Session_List.h"
#include "P11Module.h"
#include "token/P11Token.h"

// The session is needed only to find the slot, and an unknown handle is answered before the buffer
// is looked at. No seed is passed, which makes the library call a pure request for output.
extern "C" CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pRandomData, CK_ULONG ulRandomLen) {
    P11_ENTRY("C_GenerateRandom");
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    // A null buffer is accepted when no bytes are asked for.
    if (!pRandomData && ulRandomLen) return CKR_ARGUMENTS_BAD;
    // The library's length is 32 bits: without this check a request for 0x100000001 bytes would
    // fill one byte and still look successful.
    if (ulRandomLen > 0xFFFFFFFFu) return CKR_DATA_LEN_RANGE;
    return X_ErrToP11ErrConvert(P11_TOKEN_GenerateRandom(static_cast<uint32_t>(s->slot), nullptr, 0u,
                                           pRandomData, static_cast<uint32_t>(ulRandomLen)));
}

// Uses the same library function as C_GenerateRandom, with the output side null and zero so that
// only the seed is passed.
extern "C" CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
    P11_ENTRY("C_SeedRandom");
    CK_SESSION_OBJECT* s = m_SessionList.Find(hSession);
    if (!s) return CKR_SESSION_HANDLE_INVALID;
    return X_ErrToP11ErrConvert(P11_TOKEN_GenerateRandom(static_cast<uint32_t>(s->slot), pSeed,
                                           static_cast<uint32_t>(ulSeedLen), nullptr, 0u));
}

// Takes no session or slot, because the signature is already made: the certificate, signature and
// content are only handed over to be put together.
extern "C" CK_RV C_SignPKCS7(CK_BYTE_PTR pCertificate, CK_ULONG ulCertificateLen, CK_BYTE_PTR pSignature,
                             CK_ULONG ulSignatureLen, CK_BYTE_PTR pContent, CK_ULONG ulContentLen, CK_BYTE_PTR pOut,
                             CK_ULONG_PTR pulOutLen) {
    P11_ENTRY("C_SignPKCS7");
    // The content and the output buffer may be null here and are passed on so. The length pointer
    // may not, as the result's size comes back through it.
    if (!pCertificate || !pSignature || !pulOutLen) return CKR_ARGUMENTS_BAD;
    if (ulCertificateLen > 0xFFFFFFFFu || ulSignatureLen > 0xFFFFFFFFu || ulContentLen > 0xFFFFFFFFu)
        return CKR_DATA_LEN_RANGE;
    CK_RV rv = X_ErrToP11ErrConvert(P11_TOKEN_SignPKCS7(pCertificate, static_cast<uint32_t>(ulCertificateLen), pSignature,
        static_cast<uint32_t>(ulSignatureLen), pContent, static_cast<uint32_t>(ulContentLen), pOut, pulOutLen));
    P11_LINE("C_SignPKCS7 rv:%08lX\n", rv);
    return rv;
}

// The lengths stay 64 bits wide all the way, so no range check is needed. Empty input may come
// with a null pointer. The text's length is reported through pulOutLen, and callers should not
// count on a terminating null.
extern "C" CK_RV C_Base64Encode(CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    P11_ENTRY("C_Base64Encode");
    if ((!pIn && ulInLen) || !pulOutLen) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_Base64Encode(pIn, ulInLen, reinterpret_cast<char*>(pOut), pulOutLen));
    P11_LINE("C_Base64Encode rv:%08lX\n", rv);
    return rv;
}

// Mirrors C_Base64Encode with the char cast on the input side, since here the input is the text.
// Its end is given by ulInLen and not by a null character.
extern "C" CK_RV C_Base64Decode(CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pOut, CK_ULONG_PTR pulOutLen) {
    P11_ENTRY("C_Base64Decode");
    if ((!pIn && ulInLen) || !pulOutLen) return CKR_ARGUMENTS_BAD;
    CK_RV rv = X_ErrToP11ErrConvert(
        P11_TOKEN_Base64Decode(reinterpret_cast<char*>(pIn), ulInLen, pOut, pulOutLen));
    P11_LINE("C_Base64Decode rv:%08lX\n", rv);
    return rv;
}
