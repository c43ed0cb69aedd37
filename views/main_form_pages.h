#pragma once
#include <QString>

class ListView;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QPushButton;
class QTabWidget;
class SelectableRowsModel;

// The controls of the main window that its wiring reaches.
struct MainFormControls {
    QTabWidget* pcMain = nullptr;
    ListView* lvFiles = nullptr;
    ListView* lvLabels = nullptr;
    ListView* lvArch = nullptr;
    QLabel* stAll = nullptr;
    // Within the totals line, at its right: how far the check against the disk is.
    QLabel* stCheck = nullptr;
    QLineEdit* edQuickSearch = nullptr;
    QCheckBox* cbQSFileName = nullptr;
    QCheckBox* cbQSPath = nullptr;
    QCheckBox* cbQSDesc = nullptr;
    QComboBox* cbLabel = nullptr;
    QPushButton* bDel = nullptr;
    QPushButton* bOptions = nullptr;
    QPushButton* bAddFiles = nullptr;
    QPushButton* bAddFolder = nullptr;
    QPushButton* bArch = nullptr;
    QPushButton* bArchDel = nullptr;
    QPushButton* bArchProp = nullptr;
};

// Builds the four tabs of the main window with every control at its place, showing the three
// lists' models; names each control for screen readers, grows the arrangement until every
// caption fits, and sets the window's title and icon.
MainFormControls BuildMainFormControls(QMainWindow* window, const QString& programPath, SelectableRowsModel* files,
                                       SelectableRowsModel* labels, SelectableRowsModel* archive);
