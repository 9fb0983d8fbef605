#pragma once

#include <QString>

// Throw-away TLS material made by the openssl command at test start: a self-signed
// certificate for 127.0.0.1 (subject alternative name IP:127.0.0.1) and its RSA key without a
// pass phrase, as "server-crt.pem" and "server-key.pem" in `folder`. Returns an error text,
// empty on success.
QString makeTestCertificate(const QString &folder, int bits = 2048);
