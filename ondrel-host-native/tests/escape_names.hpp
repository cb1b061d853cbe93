#pragma once
// Names that must never lead a preset store outside its root, whatever path they arrive by:
// parent and current directory names, separators of every platform, a drive colon, a hidden
// file's leading dot, control characters and the empty name.

namespace ondrel::testing {

inline constexpr const char* ESCAPE_NAMES[] = {"../elsewhere/x", "..",  ".",    ".hidden", "a/b",
                                               "a\\b",           "a:b", "x\ny", "x\x7f",   ""};

}  // namespace ondrel::testing
