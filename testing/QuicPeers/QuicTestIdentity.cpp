/*
 * Makes a key pair and a self-signed certificate with GnuTLS and returns both as DER bytes. The
 * key comes first, since the certificate holds its public half and is signed with it. GnuTLS
 * results go through check, which ends the process on failure, so a caller never receives a
 * half-made identity.
 */
#include "testing/QuicPeers/QuicTestIdentity.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstdlib>
#include <memory>

namespace quic_peers {
namespace {

void check(int result) {
    // GnuTLS reports errors as negative numbers; zero and above mean success.
    if (result < 0) {
        std::abort();  // a test fixture that cannot make its certificate cannot go on
    }
}

}  // namespace

platform::quic::TlsIdentity makeTestIdentity(KeyKind kind) {
    gnutls_x509_privkey_t key = nullptr;
    gnutls_x509_crt_t certificate = nullptr;
    check(gnutls_x509_privkey_init(&key));
    // For ECDSA the size argument carries a curve, packed by GNUTLS_CURVE_TO_BITS, while RSA takes
    // a plain bit count.
    switch (kind) {
        case KeyKind::p256:
            check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                               GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP256R1), 0));
            break;
        case KeyKind::p384:
            check(gnutls_x509_privkey_generate(key, GNUTLS_PK_ECDSA,
                                               GNUTLS_CURVE_TO_BITS(GNUTLS_ECC_CURVE_SECP384R1), 0));
            break;
        case KeyKind::rsa2048:
            check(gnutls_x509_privkey_generate(key, GNUTLS_PK_RSA, 2048, 0));
            break;
    }
    check(gnutls_x509_crt_init(&certificate));
    check(gnutls_x509_crt_set_version(certificate, 3));
    const unsigned char serial[] = {0x01, 0x02, 0x03};
    check(gnutls_x509_crt_set_serial(certificate, serial, sizeof serial));
    check(gnutls_x509_crt_set_activation_time(certificate, 1'767'225'600));  // 2026-01-01
    check(gnutls_x509_crt_set_expiration_time(certificate, 2'082'758'400));  // 2036-01-01
    check(gnutls_x509_crt_set_dn_by_oid(certificate, GNUTLS_OID_X520_COMMON_NAME, 0, "test", 4));
    check(gnutls_x509_crt_set_key(certificate, key));
    // Passing the certificate as its own issuer makes it self-signed. This has to follow the
    // setters above, because the signature covers what they wrote.
    check(gnutls_x509_crt_sign2(certificate, certificate, key, GNUTLS_DIG_SHA256, 0));

    platform::quic::TlsIdentity identity;
    gnutls_datum_t out{};
    check(gnutls_x509_crt_export2(certificate, GNUTLS_X509_FMT_DER, &out));
    // GnuTLS allocates out.data, so the bytes are copied before it is freed and out is used again
    // for the key.
    identity.certificateDer.assign(out.data, out.data + out.size);
    gnutls_free(out.data);
    check(gnutls_x509_privkey_export2_pkcs8(key, GNUTLS_X509_FMT_DER, nullptr, GNUTLS_PKCS_PLAIN, &out));
    identity.privateKeyPkcs8.assign(out.data, out.data + out.size);
    gnutls_free(out.data);
    gnutls_x509_crt_deinit(certificate);
    gnutls_x509_privkey_deinit(key);
    return identity;
}

}  // namespace quic_peers
