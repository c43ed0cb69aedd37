#pragma once
#include <QColor>
#include <QIcon>

// The two 7 x 7 button pictures of the dialogs, drawn here rather than loaded.
namespace glyphs {

// A green check mark outlined in black; its white ground is transparent. The outline may take
// the colour of the button's text instead, so that it shows on a dark button too.
QIcon CheckMark(const QColor& outline = Qt::black);
// A red cross outlined in black (or in the outline colour); its magenta ground is transparent.
QIcon Cross(const QColor& outline = Qt::black);

constexpr int kSize = 7;

} // namespace glyphs
