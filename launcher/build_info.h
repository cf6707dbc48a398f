// The version line, fixed when the launcher is built: "Lodrin 1.0, kez",
// the suite version, ", built on ", the date as the compiler writes
// __DATE__, ", ", the time as it writes __TIME__ (SOURCE_DATE_EPOCH fixes
// both for a reproducible build), ". Git SHA Hash: " and seven hex digits
// of the source revision ("0000000" outside a checkout).
#pragma once

// The line behind LODRIN_VERSION_LINE_PREFIX, whole in the image, so that
// the generator reads it out of a package without running it.
extern const char kVersionLineRecord[];

// The ZIP methods this launcher reads, behind LODRIN_METHODS_RECORD_PREFIX,
// whole in the image: the generator puts Zstandard entries only around a
// launcher that lists 93.
extern const char kMethodsRecord[];
