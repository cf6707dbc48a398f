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
// A trailer with every section.
constexpr size_t kMaxTrailerSize = kCommandSectionSize + kExtraToolMarkerDistance;

constexpr char kLayoutVersion[] = "2.0";

// Where command_field starts, given the trailer end and the size of the
// extra-tool section (0 or kExtraToolSectionSize).
constexpr int64_t command_field_position(int64_t trailer_end, int32_t section_size) {
  return trailer_end - static_cast<int64_t>(kVersionSectionSize) - section_size -
         static_cast<int64_t>(kCommandSectionSize);
}

// attachment_length is stored most significant byte first.
constexpr uint32_t decode_attachment_length(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// The attachment starts L bytes before command_field, modulo 2^32: a length
// beyond the command field's position wraps to a far position, never a
// negative one.
constexpr uint32_t attachment_start(int64_t command_position, uint32_t length) {
  return static_cast<uint32_t>(command_position) - length;
}

// Both markers are kept with their characters reversed, so that the
// launcher image never holds them in plain order: a launcher without an
// attachment must not look like a package to its own scan.
constexpr char kVersionMarkerReversed[] = ":TTAP_NOISREV_ARVO";
constexpr char kExtraToolMarkerReversed[] = ":TTAP_LOOT_ARTXE_ARVO";

}  // namespace package_layout
