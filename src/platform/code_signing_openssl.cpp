// SPDX-License-Identifier: MIT
// Authenticode with OpenSSL: the image hash of the planned file, SpcIndirectDataContent
// built here (OpenSSL has no call for it), signed as PKCS#7 SignedData with SHA-256.
#include "platform/code_signing_p.h"

#include "formats/pe/signed_plan_p.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

namespace kvt::platform {

namespace {

using formats::Bytes;
using formats::Status;

// Authenticode's object identifiers.
constexpr char kSpcIndirectData[] = "1.3.6.1.4.1.311.2.1.4";
constexpr char kSpcPeImageData[] = "1.3.6.1.4.1.311.2.1.15";
constexpr char kSpcSpOpusInfo[] = "1.3.6.1.4.1.311.2.1.12";
constexpr char kSpcStatementType[] = "1.3.6.1.4.1.311.2.1.11";
constexpr char kSpcIndividualCodeSigning[] = "1.3.6.1.4.1.311.2.1.21";
constexpr char kSha256[] = "2.16.840.1.101.3.4.2.1";

template <class T, void (*Free)(T *)> struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12, PKCS12_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;

struct SigningKey
{
    KeyPtr key;
    CertPtr cert; // the signer's
    std::vector<CertPtr> chain; // the others the file holds
};

// DER, for the few structures written here.
Bytes der(std::uint8_t tag, const Bytes &content)
{
    Bytes out {tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(std::uint8_t(n));
    } else {
        Bytes len;
        for (std::size_t v = n; v; v >>= 8)
            len.insert(len.begin(), std::uint8_t(v & 0xff));
        out.push_back(std::uint8_t(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes oid(const char *dotted)
{
    std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>> o(OBJ_txt2obj(dotted, 1));
    if (!o)
        return {};
    const int n = i2d_ASN1_OBJECT(o.get(), nullptr);
    if (n <= 0)
        return {};
    Bytes out(static_cast<std::size_t>(n), 0);
    unsigned char *p = out.data();
    i2d_ASN1_OBJECT(o.get(), &p);
    return out;
}

constexpr std::uint8_t Sequence = 0x30;

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue (the PE
// image data: no flags, the customary "<<<Obsolete>>>" file link), messageDigest DigestInfo }
Bytes indirectDataContent(const Bytes &imageHash)
{
    Bytes obsolete;
    for (const char c : std::string("<<<Obsolete>>>")) {
        obsolete.push_back(0);
        obsolete.push_back(std::uint8_t(c));
    }
    // SpcPeImageData ::= SEQUENCE { flags BIT STRING, file [0] EXPLICIT SpcLink }, the link
    // a file ([2] EXPLICIT SpcString), the string unicode ([0] IMPLICIT BMPString).
    const Bytes peImageData =
        der(Sequence, cat({der(0x03, {0x00}), der(0xa0, der(0xa2, der(0x80, obsolete)))}));
    const Bytes data = der(Sequence, cat({oid(kSpcPeImageData), peImageData}));
    const Bytes algorithm = der(Sequence, cat({oid(kSha256), der(0x05, {})}));
    const Bytes digestInfo = der(Sequence, cat({algorithm, der(0x04, imageHash)}));
    return der(Sequence, cat({data, digestInfo}));
}

// The value of a DER encoding, without its tag and length: what Authenticode's
// messageDigest covers.
Bytes derValue(const Bytes &encoded)
{
    std::size_t at = 1;
    const std::uint8_t first = encoded.at(at++);
    if (first & 0x80)
        at += first & 0x7f;
    return Bytes(encoded.begin() + std::ptrdiff_t(at), encoded.end());
}

int nidOf(const char *dotted, const char *name)
{
    const int nid = OBJ_txt2nid(dotted);
    return nid != NID_undef ? nid : OBJ_create(dotted, name, name);
}

ASN1_STRING *sequenceValue(const Bytes &encoded)
{
    ASN1_STRING *s = ASN1_STRING_type_new(V_ASN1_SEQUENCE);
    if (s && !ASN1_STRING_set(s, encoded.data(), int(encoded.size()))) {
        ASN1_STRING_free(s);
        return nullptr;
    }
    return s;
}

Status signFailure(const char *what)
{
    ERR_clear_error();
    return Status::at(formats::Error::Unsupported, "signature",
                      std::string("the signature could not be made (") + what + ")");
}

// SHA-256 of the planned output's ranges, read through the plan.
bool imageHash(const pe::WritePlan &plan, pe::Source &old, const pe::SignatureLayout &layout,
               Bytes *out)
{
    pe::PlanSource now(plan, old);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr))
        return false;
    Bytes buffer(1 << 20);
    for (const pe::ByteRange &r : layout.hashed) {
        for (std::uint64_t at = r.start; at < r.end;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), r.end - at));
            if (!now.read(at, buffer.data(), n) || !EVP_DigestUpdate(ctx.get(), buffer.data(), n))
                return false;
            at += n;
        }
    }
    unsigned int len = 0;
    out->assign(EVP_MAX_MD_SIZE, 0);
    if (!EVP_DigestFinal_ex(ctx.get(), out->data(), &len))
        return false;
    out->resize(len);
    return true;
}

// The PKCS#7 SignedData over the indirect data content, DER.
Status signedData(const SigningKey &k, const Bytes &content, Bytes *out)
{
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed))
        return signFailure("no memory");
    PKCS7_SIGNER_INFO *si = PKCS7_add_signature(p7.get(), k.cert.get(), k.key.get(), EVP_sha256());
    if (!si)
        return signFailure("the key cannot sign with SHA-256");
    if (!PKCS7_add_certificate(p7.get(), k.cert.get()))
        return signFailure("no memory");
    for (const CertPtr &c : k.chain)
        if (!PKCS7_add_certificate(p7.get(), c.get()))
            return signFailure("no memory");
    // The signed attributes Authenticode requires: contentType, SpcSpOpusInfo (empty),
    // the statement type, and the digest of the content's value.
    ASN1_OBJECT *type = OBJ_txt2obj(kSpcIndirectData, 1);
    if (!type || !PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, type)) {
        ASN1_OBJECT_free(type);
        return signFailure("no memory");
    }
    ASN1_STRING *opus = sequenceValue(der(Sequence, {}));
    if (!opus
        || !PKCS7_add_signed_attribute(si, nidOf(kSpcSpOpusInfo, "SpcSpOpusInfo"), V_ASN1_SEQUENCE,
                                       opus)) {
        ASN1_STRING_free(opus);
        return signFailure("no memory");
    }
    ASN1_STRING *statement = sequenceValue(der(Sequence, oid(kSpcIndividualCodeSigning)));
    if (!statement
        || !PKCS7_add_signed_attribute(si, nidOf(kSpcStatementType, "SpcStatementType"),
                                       V_ASN1_SEQUENCE, statement)) {
        ASN1_STRING_free(statement);
        return signFailure("no memory");
    }
    const Bytes value = derValue(content);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    if (!EVP_Digest(value.data(), value.size(), md, &mdLen, EVP_sha256(), nullptr)
        || !PKCS7_add1_attrib_digest(si, md, int(mdLen)))
        return signFailure("no memory");
    if (!PKCS7_SIGNER_INFO_sign(si))
        return signFailure("the key refused to sign");
    // The content: SpcIndirectDataContent under its own content type.
    PKCS7 *inner = PKCS7_new();
    ASN1_TYPE *any = ASN1_TYPE_new();
    ASN1_STRING *seq = sequenceValue(content);
    if (!inner || !any || !seq) {
        PKCS7_free(inner);
        ASN1_TYPE_free(any);
        ASN1_STRING_free(seq);
        return signFailure("no memory");
    }
    ASN1_TYPE_set(any, V_ASN1_SEQUENCE, seq);
    ASN1_OBJECT_free(inner->type);
    inner->type = OBJ_txt2obj(kSpcIndirectData, 1);
    inner->d.other = any;
    if (!PKCS7_set_content(p7.get(), inner)) {
        PKCS7_free(inner);
        return signFailure("no memory");
    }
    const int n = i2d_PKCS7(p7.get(), nullptr);
    if (n <= 0)
        return signFailure("it cannot be encoded");
    out->assign(std::size_t(n), 0);
    unsigned char *p = out->data();
    i2d_PKCS7(p7.get(), &p);
    return Status::okay();
}

Status signPlan(const SigningKey &k, pe::WritePlan &plan, pe::Source &old)
{
    pe::SignatureLayout layout;
    Status st = pe::prepareSignature(plan, old, &layout);
    if (!st)
        return st;
    Bytes hash, p7;
    if (!imageHash(plan, old, layout, &hash))
        return Status::at(formats::Error::Io, "image", "the file could not be read to sign it");
    st = signedData(k, indirectDataContent(hash), &p7);
    if (st)
        st = pe::appendSignature(plan, old, layout, p7);
    return st;
}

int passwordCallback(char *buf, int size, int, void *user)
{
    const QByteArray &password = *static_cast<const QByteArray *>(user);
    const int n = std::min(size, int(password.size()));
    std::memcpy(buf, password.constData(), std::size_t(n));
    return n;
}

BioPtr memoryBio(const QByteArray &bytes)
{
    return BioPtr(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

// PKCS#12: the key, its certificate and the others.
bool loadPkcs12(const QByteArray &bytes, const QByteArray &password, SigningKey *k, QString *why)
{
    BioPtr bio = memoryBio(bytes);
    Pkcs12Ptr p12(d2i_PKCS12_bio(bio.get(), nullptr));
    if (!p12)
        return false;
    const QByteArray pass = password; // NUL-terminated
    // No password may mean an empty one or none at all, as the file was made.
    if (PKCS12_mac_present(p12.get()) && !PKCS12_verify_mac(p12.get(), pass.constData(), -1)
        && !(pass.isEmpty() && PKCS12_verify_mac(p12.get(), nullptr, 0))) {
        *why = QStringLiteral("the password does not open it (--sign-password-file, or "
                              "KVT_SIGN_PASSWORD)");
        return true;
    }
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    STACK_OF(X509) *ca = nullptr;
    if (!PKCS12_parse(p12.get(), pass.constData(), &key, &cert, &ca)) {
        *why = QStringLiteral("its key and certificate could not be read");
        return true;
    }
    k->key.reset(key);
    k->cert.reset(cert);
    for (int i = 0; ca && i < sk_X509_num(ca); ++i)
        k->chain.emplace_back(sk_X509_value(ca, i));
    sk_X509_free(ca);
    if (!k->key || !k->cert)
        *why = QStringLiteral("it holds no private key with its certificate");
    return true;
}

// PEM: the private key and the certificates, in any order; the signer's certificate is
// the one that matches the key.
bool loadPem(const QByteArray &bytes, const QByteArray &password, SigningKey *k, QString *why)
{
    {
        BioPtr bio = memoryBio(bytes);
        QByteArray pass = password;
        k->key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, passwordCallback, &pass));
        pass.fill('\0');
    }
    std::vector<CertPtr> certs;
    {
        BioPtr bio = memoryBio(bytes);
        while (X509 *c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
            certs.emplace_back(c);
    }
    const bool pem = bytes.contains("-----BEGIN ");
    ERR_clear_error();
    if (!pem)
        return false;
    if (!k->key) {
        *why = bytes.contains("ENCRYPTED")
                   ? QStringLiteral("its private key could not be read: the password does not open "
                                    "it (--sign-password-file, or KVT_SIGN_PASSWORD)")
                   : QStringLiteral("it holds no private key");
        return true;
    }
    if (certs.empty()) {
        *why = QStringLiteral("it holds no certificate");
        return true;
    }
    for (CertPtr &c : certs) {
        if (!k->cert && X509_check_private_key(c.get(), k->key.get()) == 1)
            k->cert = std::move(c);
        else
            k->chain.push_back(std::move(c));
    }
    ERR_clear_error();
    if (!k->cert)
        *why = QStringLiteral("its private key does not match any of its certificates");
    return true;
}

QString certificateDate(const ASN1_TIME *t)
{
    struct tm when = {};
    if (!ASN1_TIME_to_tm(t, &when))
        return QStringLiteral("an unreadable date");
    return QStringLiteral("%1-%2-%3")
        .arg(when.tm_year + 1900)
        .arg(when.tm_mon + 1, 2, 10, QLatin1Char('0'))
        .arg(when.tm_mday, 2, 10, QLatin1Char('0'));
}

} // namespace

bool canSign()
{
    return true;
}

PlanStep loadSigner(const QString &file, const QByteArray &password, QString *why,
                    QStringList *warnings)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly)) {
        *why = in.errorString();
        return PlanStep();
    }
    QByteArray bytes = in.readAll();
    in.close();
    auto k = std::make_shared<SigningKey>();
    why->clear();
    const bool known =
        loadPkcs12(bytes, password, k.get(), why) || loadPem(bytes, password, k.get(), why);
    OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    ERR_clear_error();
    if (!known)
        *why = QStringLiteral("it is neither a PKCS#12 file nor PEM");
    if (why->isEmpty() && X509_check_private_key(k->cert.get(), k->key.get()) != 1)
        *why = QStringLiteral("its private key does not match its certificate");
    ERR_clear_error();
    if (!why->isEmpty())
        return PlanStep();
    if (X509_cmp_current_time(X509_get0_notAfter(k->cert.get())) < 0)
        *warnings << QStringLiteral("the certificate expired on %1: the files are signed, but "
                                    "Windows does not trust a signature made after that")
                         .arg(certificateDate(X509_get0_notAfter(k->cert.get())));
    else if (X509_cmp_current_time(X509_get0_notBefore(k->cert.get())) > 0)
        *warnings << QStringLiteral("the certificate is valid only from %1: the files are "
                                    "signed, but Windows does not trust them before then")
                         .arg(certificateDate(X509_get0_notBefore(k->cert.get())));
    return [k](pe::WritePlan &plan, pe::Source &old) { return signPlan(*k, plan, old); };
}

} // namespace kvt::platform
