#pragma once
#include <QIcon>

// The two 7 x 7 button pictures of the dialogs, drawn here rather than loaded.
namespace glyphs {

// A green check mark outlined in black; its white ground is transparent.
QIcon CheckMark();
// A red cross outlined in black; its magenta ground is transparent.
QIcon Cross();

constexpr int kSize = 7;

} // namespace glyphs
