#pragma once
// The readable source of the signature database (data/signatures.txt): one row
// per type, columns separated by '|':
//     name | extension | category | offset | pattern | max MiB | selected | kind | end rule
//     | header check
// The pattern is hex bytes and double-quoted text, e.g.  "PK" 03 04 . Lines that
// are empty or start with '#' are skipped. The build compiles the table into the
// "Signature" file.
#include <string>
#include <vector>

#include "tracer/Signature.h"

namespace qnfat {

// Parses the whole table. On any bad row returns false and lists every problem
// with its line number in `errors`.
bool ParseSignatureTable(const std::string& text, std::vector<SignatureRecord>& records,
                         std::vector<std::string>& errors);

// Writes the records as a Signature file (link fields 1 ... 1, 0).
bool WriteSignatureFile(const std::string& path, const std::vector<SignatureRecord>& records,
                        std::string* error);

} // namespace qnfat
