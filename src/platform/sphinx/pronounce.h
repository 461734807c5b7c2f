// Pronunciations for words the recogniser's dictionary lacks, built from
// what it has: a whole word, an initialism spelt letter by letter, or a
// compound of dictionary words. Pure; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vanu::platform::sphinx {

// Phones of a dictionary word (lower case), none when it is not there.
using Lookup = std::function<std::optional<std::string>(const std::string&)>;

// The word's phones, none when no way finds them.
std::optional<std::string> pronounce(const std::string& word, const Lookup& lookup);

}  // namespace vanu::platform::sphinx
