#!/usr/bin/env python3
# Computes, independently of Bundlewick's signer, the header-signed PUT that
# test_s3sign.cpp holds as a literal. Run once; the output goes into the test.
import hashlib, hmac

access, secret, region = 'AKIAIOSFODNN7EXAMPLE', 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY', 'eu-central-1'
amz_date, day = '20261209T120000Z', '20261209'
host = '127.0.0.1:9000'
path = '/bundlewick/links/Acme%20Tool_20261209-120000_k3J9x2Qa7PzLm4Tc.zip'
payload = 'UNSIGNED-PAYLOAD'
headers = {'content-type': 'application/zip', 'host': host,
           'x-amz-content-sha256': payload, 'x-amz-date': amz_date}
signed = ';'.join(sorted(headers))
canonical = '\n'.join(['PUT', path, '', ''.join('%s:%s\n' % (k, headers[k]) for k in sorted(headers)),
                       signed, payload])
scope = '%s/%s/s3/aws4_request' % (day, region)
to_sign = '\n'.join(['AWS4-HMAC-SHA256', amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])

def h(key, msg):
    return hmac.new(key, msg.encode(), hashlib.sha256).digest()

key = h(h(h(h(('AWS4' + secret).encode(), day), region), 's3'), 'aws4_request')
print('Authorization: AWS4-HMAC-SHA256 Credential=%s/%s,SignedHeaders=%s,Signature=%s'
      % (access, scope, signed, hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest()))

# A multipart part: query parameters sorted and encoded, a hashed body.
body = b'<CompleteMultipartUpload></CompleteMultipartUpload>'
body_hash = hashlib.sha256(body).hexdigest()
headers = {'content-type': 'application/xml', 'host': 's3.example.com',
           'x-amz-content-sha256': body_hash, 'x-amz-date': amz_date}
signed = ';'.join(sorted(headers))
canonical = '\n'.join(['POST', '/bucket/a%2Bb/c.zip', 'uploadId=2~x%2F%3D',
                       ''.join('%s:%s\n' % (k, headers[k]) for k in sorted(headers)), signed, body_hash])
to_sign = '\n'.join(['AWS4-HMAC-SHA256', amz_date, scope, hashlib.sha256(canonical.encode()).hexdigest()])
print('Body hash: ' + body_hash)
print('POST signature: ' + hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest())
