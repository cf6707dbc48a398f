// Whether the staging directory's file system has room for a run, said
// before anything is written: a full disk found halfway reads as a
// damaged package.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "extract/archive_extractor.h"

// The attachment copied out as archive.zip, and the archive (as the run
// listed it, where it lies in the package) unpacked: its entries' sizes in
// whole blocks (a placeholder size as the most it may write) and one file
// each, archive.zip one more. An archive the extraction refuses unpacks
// nothing. Counted against the free space and free files of dir's file
// system, as the process may use them (root may use the reserve); a half
// the file system reports no limit for (0 in all) is not counted. False
// after the message in messages.
bool has_room_for_run(const std::string& dir, uint64_t attachment_bytes,
                      const ListedArchive& archive, FILE* messages);
