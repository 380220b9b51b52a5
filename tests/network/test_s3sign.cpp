#include "network/s3sign.h"

#include <QTimeZone>
#include <gtest/gtest.h>

namespace {

const QString kAccess = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
const QString kSecret = QStringLiteral("wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY");

QDateTime Utc(const char *text)
{
    QDateTime dt = QDateTime::fromString(QString::fromLatin1(text), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    dt.setTimeZone(QTimeZone::utc());
    return dt;
}

QByteArray HeaderValue(const QList<TS3Signer::THeader> &headers, const QByteArray &name)
{
    for (const auto &[key, value] : headers)
        if (key.toLower() == name)
            return value;
    return {};
}

// AWS's published example of a presigned GET (query string authentication).
TEST(S3Sign, PresignedGetMatchesAwsPublishedExample)
{
    const TS3Signer signer(kAccess, kSecret, QStringLiteral("us-east-1"));
    const QByteArray query = signer.PresignQuery("GET", "examplebucket.s3.amazonaws.com", "/test.txt", {},
                                                 86400, Utc("20130524T000000Z"));
    EXPECT_EQ(
        query,
        QByteArray("X-Amz-Algorithm=AWS4-HMAC-SHA256"
                   "&X-Amz-Credential=AKIAIOSFODNN7EXAMPLE%2F20130524%2Fus-east-1%2Fs3%2Faws4_request"
                   "&X-Amz-Date=20130524T000000Z&X-Amz-Expires=86400&X-Amz-SignedHeaders=host"
                   "&X-Amz-Signature=aeeed9bbccd4d02ee5c0109b86d86835f995330da4c265957d157751f604d404"));
    EXPECT_FALSE(signer.LastStringToSign().contains(kSecret.toUtf8()));
}

// AWS's published example of a header-signed GET with a Range header.
TEST(S3Sign, HeaderSignedGetMatchesAwsPublishedExample)
{
    const TS3Signer signer(kAccess, kSecret, QStringLiteral("us-east-1"));
    const auto headers = signer.SignHeaders(
        "GET", "examplebucket.s3.amazonaws.com", "/test.txt", {}, { { "Range", "bytes=0-9" } },
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", Utc("20130524T000000Z"));
    EXPECT_EQ(
        HeaderValue(headers, "authorization"),
        QByteArray("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request,"
                   "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date,"
                   "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"));
    EXPECT_EQ(HeaderValue(headers, "x-amz-date"), QByteArray("20130524T000000Z"));
}

// Literals from tests/network/s3sign_reference.py (Python's hmac and
// hashlib), not from this signer.
TEST(S3Sign, HeaderSignedPutAndPostMatchAnIndependentComputation)
{
    const TS3Signer signer(kAccess, kSecret, QStringLiteral("eu-central-1"));
    const QByteArray path
        = "/bundlewick/links/" + TS3Signer::UriEncode("Acme Tool_20261209-120000_k3J9x2Qa7PzLm4Tc.zip", true);
    EXPECT_EQ(path, QByteArray("/bundlewick/links/Acme%20Tool_20261209-120000_k3J9x2Qa7PzLm4Tc.zip"));
    auto headers
        = signer.SignHeaders("PUT", "127.0.0.1:9000", path, {}, { { "Content-Type", "application/zip" } },
                             "UNSIGNED-PAYLOAD", Utc("20261209T120000Z"));
    EXPECT_EQ(
        HeaderValue(headers, "authorization"),
        QByteArray("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20261209/eu-central-1/s3/aws4_request,"
                   "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date,"
                   "Signature=ea865552d683edc2799875af52aa3a6d8f01730cb030e701e6458df01f53e807"));
    EXPECT_EQ(HeaderValue(headers, "x-amz-content-sha256"), QByteArray("UNSIGNED-PAYLOAD"));

    const QByteArray body = "<CompleteMultipartUpload></CompleteMultipartUpload>";
    EXPECT_EQ(TS3Signer::Sha256Hex(body),
              QByteArray("6e842b84ed8c34f3a66be9ed68a3e53471da531989f7efd4dbaf7bc54b0e1f31"));
    headers
        = signer.SignHeaders("POST", "s3.example.com", "/bucket/" + TS3Signer::UriEncode("a+b/c.zip", true),
                             { { "uploadId", "2~x/=" } }, { { "Content-Type", "application/xml" } },
                             TS3Signer::Sha256Hex(body), Utc("20261209T120000Z"));
    EXPECT_TRUE(HeaderValue(headers, "authorization")
                    .endsWith("Signature=c290bb973bebf86a7d008d58f82b2a525aa73a4b331bdea5dc64209bfa0b676c"))
        << signer.LastCanonicalRequest().toStdString();
}

TEST(S3Sign, UriEncodingKeepsOnlyUnreservedCharacters)
{
    EXPECT_EQ(TS3Signer::UriEncode("a b+c/d~e_f.g-h", false), QByteArray("a%20b%2Bc%2Fd~e_f.g-h"));
    EXPECT_EQ(TS3Signer::UriEncode("dir/ä=*", true), QByteArray("dir/%C3%A4%3D%2A"));
}

} // namespace
