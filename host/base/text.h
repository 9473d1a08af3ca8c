// Text helpers every layer shares: how a message shows text that came from
// a file or from module code, the one ASCII case folding that file, module,
// DLL and class names are compared with, the comparison of a secret, and hex
// numbers as messages print them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gh::base {

// Text from a file or from module code as a message shows it: every byte
// that is not part of a printable UTF-8 character (C0 and C1 controls, DEL,
// invalid or overlong sequences, the line separators and bidirectional
// controls) escaped as \xNN, and cut, at a whole character, to at most 64
// bytes as shown (then "..."), so that one bad name still gives one short
// line and cannot reach the terminal as an escape sequence.
std::string excerpt(std::string_view text);

// The same escaping without the cut, for a whole message or a path.
std::string printable(std::string_view text);

// The text with A-Z turned to a-z and every other byte left alone, whatever
// the locale: names from files and modules are compared as Windows compares
// them, not as the user's language would.
std::string lower(std::string_view text);

// Whether the two texts are the same when A-Z and a-z count as one.
bool same_text_ignoring_case(std::string_view a, std::string_view b);

// Whether `text` ends with `suffix`, A-Z and a-z counting as one.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix);

// Whether `given` is `secret`, in a time that depends on their lengths
// only, not on where they first differ, so that timing the answer tells
// nothing of the secret's bytes.
bool same_secret(std::string_view given, std::string_view secret);

// "0x" and the value in lower-case hex digits, at least `min_digits` of them
// (zeros in front): hex(0x1f) is "0x1f", hex(0x1f, 8) "0x0000001f".
std::string hex(uint64_t value, int min_digits = 1);
// The same, appended to `to`.
void append_hex(std::string& to, uint64_t value, int min_digits = 1);

}  // namespace gh::base
