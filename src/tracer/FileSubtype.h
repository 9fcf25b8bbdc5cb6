#pragma once
// What a file found by its signature is beyond its family: the type a ZIP,
// TIFF, ASF, EBML or PE container or a compound document says it is, from the
// names and fields inside it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tracer/Signature.h"
#include "tracer/SourceWindow.h"

namespace qnfat {

class Session;

// The index of the first record of the kind with this extension, or nothing
// when no such record is active.
std::optional<std::size_t> FirstRecord(const std::vector<SignatureRecord>& list, std::uint8_t kind,
                                       const std::string& extension);

// The compound-document subtype of the file at `sector`: the index in
// session.SignatureList of the first kind-2 record with its extension, or
// nothing when the directory sector cannot be made out or no such record is
// active. Directory entries named Word... give "doc", Work... or Book... "xls",
// VisioDocument "vsd", __substg1.0... or __nameid... "msg"; otherwise "ppt".
std::optional<std::size_t> ResolveOfficeSubtype(Session& session, std::uint64_t sector);

// The subtype of the ZIP container in the window (its extension: "docx",
// "odt", "jar"... or "zip"), or "" when it does not start with a local header.
std::string ZipSubtype(SourceWindow& w);

// The subtype of a container of the given kind (3 to 7) in the window, by
// what the file says about itself, or "" when it is not such a container.
std::string ContainerSubtype(std::uint8_t kind, SourceWindow& w);
// The type a container kind falls back to when its subtype is not active.
const char* ContainerGenericExtension(std::uint8_t kind);

} // namespace qnfat
