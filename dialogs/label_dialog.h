#pragma once
#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QPushButton;

// The common label dialog: one label, typed or picked, for several files at once.
class TfLabel : public QDialog {
    Q_OBJECT
public:
    explicit TfLabel(QWidget* parent = nullptr);

    // Empties the label field and offers the choices (Windows-1251); nothing is picked.
    void Fill(const std::vector<std::string>& labels);
    // Fills the dialog and shows it modally; on "Ok", the label to give.
    std::optional<std::string> Run(const std::vector<std::string>& labels);

    // Shows an error box over the dialog; tests collect the messages instead.
    std::function<void(const QString& text)> showError;

public slots:
    void bOkClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QComboBox* cbLabel_ = nullptr;
    QPushButton* bCancel_ = nullptr;
    QPushButton* bOk_ = nullptr;
    std::string label_;
};
