// The zip archive reader: a ZIP archive seen as a read-only, flat directory
// of the file-object family.
//
// Entries are stored or deflated, names compare without regard to the case
// of A-Z, and a backslash in a requested name stands for '/'. The archive may
// sit at the end of another file (a library with its resources appended):
// offsets are taken relative to where the archive starts. The central
// directory is read once, at opening.
//
// Listings (i_dir::iterator) and identifiers point into the loaded central
// directory: they stay valid only while the directory object that made them,
// or a file opened from it, lives. An opened entry is an si_file: readable
// and sized, not seekable; its CRC-32 is checked by the read after its last
// byte, so a reader that reads until Read delivers nothing sees a damaged
// entry as 0x4000d. Entries of one archive may be read on different threads
// at once; a single object is used by one thread at a time.
#pragma once

#include "core/include/file/dir.h"

// Takes ownership of `file` (left null) and reads it as a zip archive. Null
// when it is no readable archive; the reason is dropped.
si_dir* OpenZipArchive(ri_file*& file);
