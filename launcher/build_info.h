// Values of the version line that are fixed when the launcher is built.
#pragma once

// "kez" and the suite version, e.g. "kez 1.0.0".
extern const char kSuiteNameAndVersion[];
// "Mmm dd yyyy" and "hh:mm:ss", as the compiler writes __DATE__ and __TIME__
// (SOURCE_DATE_EPOCH fixes both for a reproducible build).
extern const char kBuildDate[];
extern const char kBuildTime[];
// Seven hex digits of the source revision, or "0000000".
extern const char kRevisionHash[];
