#include "app/properties_command.h"

#include "app/list_models.h"
#include "app/list_view.h"
#include "catalog/codec.h"
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/line_file.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "shell/file_system.h"
#include "shell/native_path.h"

#include <algorithm>
#include <vector>

namespace {

// Russian text of the program's own messages, as Windows-1251.
std::string Cp(const QString& text) { return shell::ToCp1251(text).value_or(std::string()); }

std::string Quoted(const std::string& text) { return Cp(QStringLiteral("«")) + text + Cp(QStringLiteral("»")); }

// Why a name cannot be given to a file; empty when it can.
std::string NameProblem(const std::string& name)
{
    if (name.empty()) return Cp(QStringLiteral("Файл не переименован: имя не может быть пустым"));
    if (name == "." || name == "..")
        return Cp(QStringLiteral("Файл не переименован: имя ")) + Quoted(name) + Cp(QStringLiteral(" нельзя дать файлу"));
    if (name.find('/') != std::string::npos)
        return Cp(QStringLiteral("Файл не переименован: в имени не может быть знака «/»"));
    // (A NUL here is the escape of a character beyond the code page, not a NUL of the name.)
    if (name.find_first_of("\r\n") != std::string::npos)
        return Cp(QStringLiteral("Файл не переименован: в имени не может быть перевода строки"));
    return {};
}

} // namespace

PropertiesCommand::PropertiesCommand(FilesModel& files, const ListView& view, TfOptions& options, TfLabel& label,
                                     std::function<void(const std::string&)> showError)
    : files_(files), view_(view), options_(options), label_(label), showError_(std::move(showError))
{
}

void PropertiesCommand::Run()
{
    std::vector<char> flags = view_.SelectedFlags();
    if (std::count(flags.begin(), flags.end(), 1) == 1)
        EditProperties(static_cast<std::size_t>(std::find(flags.begin(), flags.end(), 1) - flags.begin()));
    flags = view_.SelectedFlags();
    if (std::count(flags.begin(), flags.end(), 1) > 1) GiveCommonLabel();
}

void PropertiesCommand::EditProperties(std::size_t row)
{
    const catalog::CatalogEntry entry = files_.Entry(row);
    TfOptions::Shown shown{entry.name,  entry.sizeText, entry.folder, entry.label,
                           catalog::DecodeDescriptionText(entry.description), files_.CollectLabels()};
    options_.onRename = [this, row](const std::string& newName) {
        // The dialog stays open: the error is shown over it and the rename simply has not happened.
        try {
            Rename(row, newName);
        } catch (const catalog::Error& e) {
            showError_(e.Message());
        }
    };
    const auto edited = options_.Run(shown);
    options_.onRename = nullptr;
    if (!edited) return;

    // The name may have changed through a rename while the dialog was open.
    const catalog::CatalogEntry now = files_.Entry(row);
    files_.SetRowTexts(row, now.name, edited->label,
                       catalog::EncodeDescriptionText(catalog::SplitLines(edited->text)));
    const std::string path = now.FullPath() + ".txt";
    catalog::WriteTypedDescriptionFile(shell::ToNative(path), edited->label, edited->text, path);
}

void PropertiesCommand::GiveCommonLabel()
{
    const auto label = label_.Run(files_.CollectLabels());
    if (!label) return;
    const std::vector<char> flags = view_.SelectedFlags();
    for (std::size_t r = 0; r < flags.size() && r < files_.size(); ++r) {
        if (!flags[r]) continue;
        const catalog::CatalogEntry entry = files_.Entry(r);
        files_.SetRowTexts(r, entry.name, *label, entry.description);
        // The description comes from the row, not from the file's former content.
        const std::string path = entry.FullPath() + ".txt";
        catalog::WriteDescriptionFile(shell::ToNative(path), *label, catalog::DecodeDescriptionText(entry.description),
                                      path);
    }
}

void PropertiesCommand::Rename(std::size_t row, const std::string& newName)
{
    const catalog::CatalogEntry entry = files_.Entry(row);
    const std::string oldPath = entry.FullPath();
    const std::string oldNative = shell::ToNative(oldPath);
    if (!catalog::IsRegularFile(oldNative)) return; // the file has left its folder
    if (newName == entry.name) return;
    if (const std::string problem = NameProblem(newName); !problem.empty()) throw catalog::Error(problem);

    const std::string newPath = entry.folder + newName;
    const std::string newNative = shell::ToNative(newPath);
    const bool hasDescription = catalog::IsRegularFile(oldNative + ".txt");
    const std::string notRenamed = Cp(QStringLiteral("Файл не переименован: "));
    if (shell::Occupied(newNative))
        throw catalog::Error(notRenamed + Quoted(newPath) + Cp(QStringLiteral(" уже есть")));
    if (hasDescription && shell::Occupied(newNative + ".txt"))
        throw catalog::Error(notRenamed + Cp(QStringLiteral("файл описания ")) + Quoted(newPath + ".txt") +
                             Cp(QStringLiteral(" уже есть")));

    auto failed = [](const std::string& from, const std::string& to, int err) {
        return catalog::Error(Cp(QStringLiteral("Не удалось переименовать ")) + Quoted(from) + Cp(QStringLiteral(" в ")) +
                              Quoted(to) + ". " + catalog::SystemErrorText(err));
    };
    if (const int err = shell::RenameNoReplace(oldNative, newNative)) throw failed(oldPath, newPath, err);
    if (hasDescription) {
        if (const int err = shell::RenameNoReplace(oldNative + ".txt", newNative + ".txt")) {
            // The file goes back to its old name, so it keeps its description file; only when
            // that fails too does the row follow the file.
            if (shell::RenameNoReplace(newNative, oldNative) != 0)
                files_.SetRowTexts(row, newName, entry.label, entry.description);
            throw failed(oldPath + ".txt", newPath + ".txt", err);
        }
    }
    files_.SetRowTexts(row, newName, entry.label, entry.description);
}
