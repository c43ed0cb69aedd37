#pragma once
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class ElidedLabel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// The properties dialog: one catalogued file's name, size, folder, label and description. It
// takes and gives plain Windows-1251 texts; what they belong to is its caller's business.
class TfOptions : public QDialog {
    Q_OBJECT
public:
    // What an opening shows.
    struct Shown {
        std::string name;
        std::string sizeText;
        std::string folder;
        std::string label;
        std::vector<std::string> lines;  // the description lines
        std::vector<std::string> labels; // the label choices
    };
    // What "Ok" hands back.
    struct Edited {
        std::string label;
        // The description as it stands: lines separated by CR LF, with or without a break at
        // its end.
        std::string text;
    };

    explicit TfOptions(QWidget* parent = nullptr);

    // Sets all five fields afresh; the label is picked among the choices without regard to
    // letter case, so it shows in the spelling of the choice.
    void Fill(const Shown& shown);
    // Fills the dialog and shows it modally; on "Ok", what the user left in it.
    std::optional<Edited> Run(const Shown& shown);

    // The archive view: an archived entry's name, size, where it is and description shown
    // modally, with the label box, the rename button and Cancel hidden; whatever the user does,
    // nothing is handed back. Afterwards the three controls show again.
    void ShowArchived(const Shown& shown);

    // The click of bRename, with the name typed into stFile. The dialog stays open.
    std::function<void(const std::string& newName)> onRename;
    // Shows an error box over the dialog; tests collect the messages instead.
    std::function<void(const QString& text)> showError;

    // Esc typed in mMemo or in the window itself: the same as a click on bCancel.
    void FormKeyPress(QChar key);

public slots:
    void bRenameClick();
    void bOkClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QLabel* stSize_ = nullptr;
    QLineEdit* stFile_ = nullptr;
    QPushButton* bRename_ = nullptr;
    ElidedLabel* stPath_ = nullptr; // a long folder loses its middle, never its ends
    QComboBox* cbLabel_ = nullptr;
    QPlainTextEdit* mMemo_ = nullptr;
    QPushButton* bCancel_ = nullptr;
    QPushButton* bOk_ = nullptr;
    Edited edited_;
    bool archiveView_ = false;
};
