/*
 * A command is held as a list of pieces, which starts as the one stored text and is split at each
 * placeholder found. The inserted values are marked as not searchable, and at the end the pieces
 * are joined in order. Both expansions work this way and differ in their placeholders and in what
 * they put in front.
 */
#include "command/template_expansion.h"

#include <cstring>
#include <vector>

#include "command/shell_quote.h"

namespace {

// A run of text and whether placeholders may still be found in it: text that
// a replacement inserted is never searched again.
struct Piece {
  std::string text;
  bool searchable;
};

using Pieces = std::vector<Piece>;

// The placeholder must not be empty: find would match it at the same place forever.
void replace_placeholder(Pieces& pieces, const char* placeholder, const std::string& value) {
  const size_t length = std::strlen(placeholder);
  Pieces replaced;
  for (Piece& piece : pieces) {
    if (!piece.searchable) {
      replaced.push_back(std::move(piece));
      continue;
    }
    size_t start = 0;
    for (size_t found; (found = piece.text.find(placeholder, start)) != std::string::npos;
         start = found + length) {
      // "run %argv% now" becomes "run " and " now", both still searchable, with the fixed value
      // between them. A placeholder at either end leaves an empty piece, which adds nothing when
      // joined.
      replaced.push_back({piece.text.substr(start, found - start), true});
      replaced.push_back({value, false});
    }
    replaced.push_back({piece.text.substr(start), true});
  }
  pieces.swap(replaced);
}

std::string joined(const Pieces& pieces) {
  std::string text;
  for (const Piece& piece : pieces) text += piece.text;
  return text;
}

// Inside double quotes the shell still acts on $ ` " and \.
std::string escape_for_double_quotes(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '$' || c == '`' || c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

std::string current_dir_value(const std::string& caller_dir) {
  // The space after the closing quote keeps the option apart from whatever follows the
  // placeholder.
  return "--current-dir \"" + escape_for_double_quotes(caller_dir) + "/ \" ";
}

std::string ca_bundle_value(const std::string& extraction_dir) {
  return "\"" + escape_for_double_quotes(extraction_dir) + "/ca-bundle.crt\"";
}

}  // namespace

std::string expand_command_template(const std::string& command_template,
                                    const TemplateValues& values) {
  Pieces pieces = {{command_template, true}};
  // An argument that itself contains "%current-dir%" keeps it as plain text, although that
  // placeholder is replaced after this one.
  replace_placeholder(pieces, "%argv%", values.argument_text);
  replace_placeholder(pieces, "%current-dir%", current_dir_value(values.caller_dir));
  replace_placeholder(pieces, "%ca-bundle.crt%", ca_bundle_value(values.extraction_dir));
  return joined(pieces);
}

ExtraToolCommand expand_extra_tool_command(const std::string& stored_command,
                                           const TemplateValues& values) {
  Pieces pieces = {{stored_command, true}};
  replace_placeholder(pieces, "%device%", values.device_text);
  std::string display_form = joined(pieces);
  // Only the directory is quoted here; the slash and the command follow outside the quotes, so the
  // shell still splits the command into words.
  return {quote_shell_word(values.extraction_dir) + "/" + display_form, display_form};
}
