// Attention keys of a 3270 session as a person types them: by name at the start of a line
// ("\pf3", "\clear text"), or with a function key of the terminal (F3, then ENTER). The library
// takes the key as ESC and its attention byte in front of the text; this turns the typed forms
// into that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tzel {

// The line to send for a typed 3270 line: ESC, the key's attention byte and the text after the
// key's name (one blank after the name is dropped) when the line starts with a key name or a
// function key's escape sequence; "\\" at the start stands for one backslash; any other line
// goes as it is (ENTER, or ESC and a byte given directly). "\reset" alone is the RESET key, ESC
// 'R', which unlocks the keyboard and sends nothing. nullopt for a backslash followed by a name
// that is no key, and for "\reset" with text after it, so that a typing slip never presses a key
// the user did not choose.
std::optional<std::string> keyedLine(std::string_view typed);

// The key names as the help text lists them.
std::string_view keyNames();

}  // namespace tzel
