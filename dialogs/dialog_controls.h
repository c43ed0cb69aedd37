#pragma once
#include <QString>

#include <string>
#include <vector>

class QColor;
class QComboBox;
class QIcon;
class QPushButton;
class QWidget;

// The controls the dialogs share, set up so that Qt's own habits do not get in the way.
namespace dialog_controls {

// A bold button with a picture, which Enter never clicks (no button is a default button). The
// picture is drawn with the button's text colour as its outline, again whenever the palette
// changes, so that a dark theme shows it.
using Glyph = QIcon (*)(const QColor& outline);
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, Glyph glyph);

// An editable combo box that takes what is typed as it stands: the typed text never becomes an
// item, and no completion changes its letter case.
QComboBox* MakeLabelBox(QWidget* parent);
// Empties the box and fills it with the labels (Windows-1251); nothing is picked and the text
// is empty.
void FillLabelBox(QComboBox* box, const std::vector<std::string>& labels);

// Moves a window so that it stands centred on the desktop.
void CentreOnDesktop(QWidget* window);

} // namespace dialog_controls
