// SPDX-License-Identifier: MIT
// Authenticode with OpenSSL (to be filled in).
#include "platform/code_signing_p.h"

namespace kvt::platform {

bool canSign()
{
    return false;
}

PlanStep loadSigner(const QString &, const QByteArray &, QString *why, QStringList *)
{
    *why = QStringLiteral("this build cannot sign: it has no crypto library");
    return PlanStep();
}

} // namespace kvt::platform
