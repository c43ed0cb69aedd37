#pragma once
#include <QDialog>

class QCheckBox;
class QRadioButton;

// The send-to-archive dialog: what to do with the selected files themselves, and whether their
// rows move to the Archive list. Created once; the choices stay as the user left them. exec()
// gives Accepted for "Ok", Rejected for "Отмена" or closing the window.
class TfToArch : public QDialog {
    Q_OBJECT
public:
    enum class FilesOp { None, Copy, Move };

    explicit TfToArch(QWidget* parent = nullptr);

    FilesOp Operation() const;
    bool ToArchive() const;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QRadioButton* rbNone_ = nullptr;
    QRadioButton* rbCopy_ = nullptr;
    QRadioButton* rbMove_ = nullptr;
    QCheckBox* cbToArch_ = nullptr;
};
