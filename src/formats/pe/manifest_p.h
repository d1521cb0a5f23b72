// SPDX-License-Identifier: MIT
// Application manifests (RT_MANIFEST): a conservative well-formedness check and the
// requested execution level, changed by editing the text so everything else stays as it is.
#pragma once

#include "formats/byte_reader_p.h"

#include <string>

namespace kvt::pe {

using formats::Bytes;
using formats::Error;
using formats::Status;

enum class ExecutionLevel { AsInvoker, HighestAvailable, RequireAdministrator };

const char *executionLevelName(ExecutionLevel level);
// "asInvoker", "highestAvailable" or "requireAdministrator"; false on anything else.
bool parseExecutionLevel(const std::string &text, ExecutionLevel *out);

// Checks that text is one well-formed UTF-8 XML document (an optional BOM, declaration,
// comments, processing instructions, one root element with matching tags, quoted and
// unique attributes, known entity references). Document type declarations are refused.
Status checkManifestXml(const Bytes &text);

// The manifest with its requestedExecutionLevel's level set: the attribute's value is
// replaced, or the attribute, the element, or a whole trustInfo block is added where it is
// missing. The input must pass checkManifestXml and have an <assembly> root.
Status setExecutionLevel(const Bytes &manifest, ExecutionLevel level, Bytes *out);

// A complete manifest for a program with nothing but the execution level.
Bytes minimalManifest(ExecutionLevel level);

} // namespace kvt::pe
