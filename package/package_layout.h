// The layout of a package file: launcher image, attachment, trailer.
// Shared by the launcher's reader and the package generator.
#pragma once

#include <cstddef>
#include <cstdint>

namespace package_layout {

constexpr size_t kCommandFieldSize = 256;
constexpr size_t kAttachmentLengthSize = 4;
constexpr size_t kMarkerFieldSize = 32;
constexpr size_t kExtraToolCommandFieldSize = 256;
constexpr size_t kLayoutVersionFieldSize = 8;

// command_field + attachment_length.
constexpr size_t kCommandSectionSize = kCommandFieldSize + kAttachmentLengthSize;
// extra_tool_marker + extra_tool_command_field.
constexpr size_t kExtraToolSectionSize = kMarkerFieldSize + kExtraToolCommandFieldSize;
// version_marker + layout_version.
constexpr size_t kVersionSectionSize = kMarkerFieldSize + kLayoutVersionFieldSize;
// Distance of the extra-tool marker from the trailer end.
constexpr size_t kExtraToolMarkerDistance = kVersionSectionSize + kExtraToolSectionSize;

constexpr char kLayoutVersion[] = "2.0";

// Both markers are kept with their characters reversed, so that the
// launcher image never holds them in plain order: a launcher without an
// attachment must not look like a package to its own scan.
constexpr char kVersionMarkerReversed[] = ":TTAP_NOISREV_ARVO";
constexpr char kExtraToolMarkerReversed[] = ":TTAP_LOOT_ARTXE_ARVO";

}  // namespace package_layout
