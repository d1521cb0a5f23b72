// SPDX-License-Identifier: MIT
// Authenticode signing of a planned executable (SHA-256, no timestamp), with the crypto
// library where the build has one (code_signing_openssl.cpp; code_signing_none.cpp says it
// cannot). The key stays in memory: never in a file we write, a log or a message.
#pragma once

#include "platform/resource_update_p.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kvt::platform {

// Whether this build can sign (it has a crypto library).
bool canSign();

// The signing step for ResourceUpdater::setPlanStep, with the key and certificate chain of
// `file`: PKCS#12, or PEM holding the private key and the certificates (the signer's first).
// An empty step and *why (one clause, naming no key material) when the file cannot be read,
// the password is wrong, or the key does not match the certificate. *warnings: what signs
// but a verifier may refuse (an expired certificate).
PlanStep loadSigner(const QString &file, const QByteArray &password, QString *why,
                    QStringList *warnings);

} // namespace kvt::platform
