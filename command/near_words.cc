/*
 * Words are compared by edit distance, worked out row by row on their normalised forms, and the
 * closest known word within the limit is picked.
 */
#include "command/near_words.h"

#include <algorithm>

namespace {

std::string normalised(const std::string& word) {
  std::string result = word;
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return result;
}

}  // namespace

size_t word_distance(const std::string& typed, const std::string& known) {
  const std::string a = normalised(typed), b = normalised(known);
  // Two rows of the table of distances between the beginnings of a and b.
  std::vector<size_t> previous(b.size() + 1), current(b.size() + 1);
  // From an empty beginning, the first j letters of b take j additions.
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t replaced = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      // The three choices are replacing or keeping a letter, dropping one of a, and adding one of
      // b.
      current[j] = std::min({replaced, previous[j] + 1, current[j - 1] + 1});
    }
    // The finished row is now in previous, which is why the result is read there, also when a is
    // empty and the loop never ran.
    previous.swap(current);
  }
  return previous[b.size()];
}

std::string nearest_word(const std::string& typed, const std::vector<std::string>& known) {
  std::string nearest;
  // Starting one past the limit lets the strict comparison below turn away words too far off and
  // keep the first of equals.
  size_t best = kNearWordDistance + 1;
  for (const std::string& word : known) {
    size_t distance = word_distance(typed, word);
    if (distance < best) {
      best = distance;
      nearest = word;
    }
  }
  return nearest;
}
