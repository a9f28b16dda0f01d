// Jars written at test time by the outside ZIP writers that produce them in the field: Python's
// zipfile module and Info-ZIP's zip, run as the system's own programs (/usr/bin/python3,
// /usr/bin/zip; scripts/install-deps.sh installs both) on files in a temporary folder. Each result
// is made once per test program and kept for later calls with the same arguments.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <string>

namespace qm::test {

// What a jar holds: entry name -> bytes (names with '/' make their folders on disk for Info-ZIP).
using JarFiles = std::map<std::string, std::string>;

// Python's zipfile, every entry stored: `files` in name order, then `filler` empty entries named
// "filler/NNNNNN". Up to 65,535 entries in all it writes a plain end record only (a count of exactly
// 65,535 fills its field with 0xFFFF); with more it adds the ZIP64 records. The bytes, or why the
// program failed.
std::expected<std::string, std::string> python_zipfile_jar(const JarFiles& files, std::size_t filler = 0);

// Info-ZIP's zip with -fz (the ZIP64 records written whatever the archive's size), the files
// added as a folder tree with -r. The bytes, or why the program failed.
std::expected<std::string, std::string> info_zip_fz_jar(const JarFiles& files);

}  // namespace qm::test
