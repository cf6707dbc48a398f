// Descriptors 0, 1 and 2 as the launcher needs them at start.
#pragma once

// Opens /dev/null on each of 0, 1 and 2 that the launcher was started with
// closed. Left closed, the next file the run opens would take the number,
// and its lines on stdout or stderr would land in archive.zip or in an
// unpacked file. Where /dev/null cannot be had, a pipe end stands in: reads
// find its end, writes fail.
void open_closed_standard_descriptors();
