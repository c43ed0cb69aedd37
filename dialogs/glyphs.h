#pragma once
#include <QIcon>

// The two 7 x 7 glyphs of the dialogs' buttons: a green check mark outlined in black on white,
// and a red cross outlined in black on magenta. The background (the colour of the bottom-left
// pixel) is transparent.
QIcon CheckGlyph();
QIcon CrossGlyph();
