// How near a word someone typed is to one that exists: for naming the word
// a mistake was probably meant to be.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The number of letters to add, drop or replace to turn typed into known,
// after both are lower-cased and every '_' is read as '-': "--SFX_CHECK"
// is 0 from "--sfx-check", "chek" 1 from "check", "arvg" 2 from "argv".
size_t word_distance(const std::string& typed, const std::string& known);

// At most this far, a word is near enough to be named as the one meant.
constexpr size_t kNearWordDistance = 2;

// The nearest of known when it is near enough, the first of equally near
// ones; empty when none is.
std::string nearest_word(const std::string& typed, const std::vector<std::string>& known);
