#include "commands/properties_command.h"

#include "catalogue/list_models.h"
#include "catalog/codec.h"
#include "catalog/description.h"
#include "catalog/error.h"
#include "catalog/file_io.h"
#include "catalog/line_file.h"
#include "dialogs/label_dialog.h"
#include "dialogs/options_dialog.h"
#include "shell/file_system.h"
#include "shell/native_path.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Russian text of the program's own messages, as Windows-1251.
std::string Cp(const QString& text) { return shell::ToCp1251(text).value_or(std::string()); }

std::string Quoted(const std::string& text) { return Cp(QStringLiteral("«")) + text + Cp(QStringLiteral("»")); }

// A name ending in ".txt" in any letter case is a description file's: such a file is never
// catalogued, so its row would be gone at the next start.
bool DescriptionFileName(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".txt";
}

// A message, then one more sentence: the error box adds the last full stop only.
std::string Sentence(const std::string& text)
{
    return !text.empty() && static_cast<unsigned char>(text.back()) > '.' ? text + '.' : text;
}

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
    if (DescriptionFileName(name))
        return Cp(QStringLiteral("Файл не переименован: имя ")) + Quoted(name) +
               Cp(QStringLiteral(" кончается на «.txt», а так называются файлы описания; такой файл не попал бы в "
                                 "каталог при следующем запуске"));
    return {};
}

// What is at a description file's path, to compare at the write with what was there when the
// dialog opened: the write replaces that file only (or creates one where there was none).
catalog::FileStatus DescriptionSeen(const catalog::CatalogEntry& entry)
{
    return catalog::StatusOf(shell::ToNative(entry.FullPath() + ".txt"));
}

// A regular file at the description file's path that is not the one seen at the opening (the
// user's own notes, a file put there meanwhile) is never replaced.
void RefuseForeignFile(const std::string& path, const catalog::FileStatus& seen)
{
    const catalog::FileStatus now = catalog::StatusOf(shell::ToNative(path));
    if (now.kind != catalog::FileKind::Regular) return; // the writer names a folder in the way itself
    if (seen.kind == catalog::FileKind::Regular && seen.device == now.device && seen.inode == now.inode) return;
    throw catalog::Error(Cp(QStringLiteral("Файл описания ")) + Quoted(path) +
                         Cp(QStringLiteral(" не записан: этот файл появился или был заменён другим, пока было "
                                           "открыто окно, и он не заменяется")));
}

// A description file as read when a dialog opens: what its texts are, and its bytes, so that a
// write replaces only that very version. No file there (or none that is ours to read): no bytes.
struct ReadDescription {
    std::optional<std::string> bytes;
    catalog::Description texts;
};

ReadDescription ReadForEdit(const std::string& path)
{
    ReadDescription read;
    const std::string native = shell::ToNative(path);
    std::string bytes;
    std::optional<catalog::ForeignLink> foreign;
    if (catalog::ReadWholeFile(native, bytes, &foreign) == 0) {
        read.texts = catalog::DescriptionFromLines(catalog::ReadDescriptionBytes(bytes).lines);
        read.bytes = std::move(bytes);
    }
    return read;
}

} // namespace

PropertiesCommand::PropertiesCommand(FilesModel& files, TfOptions& options, TfLabel& label,
                                     std::function<void(const std::string&)> showError)
    : files_(files), options_(options), label_(label), showError_(std::move(showError))
{
}

void PropertiesCommand::Run()
{
    std::vector<char> flags = files_.SelectedFlags();
    if (std::count(flags.begin(), flags.end(), 1) == 1)
        EditProperties(static_cast<std::size_t>(std::find(flags.begin(), flags.end(), 1) - flags.begin()));
    flags = files_.SelectedFlags();
    if (std::count(flags.begin(), flags.end(), 1) > 1) GiveCommonLabel();
}

void PropertiesCommand::EditProperties(std::size_t row)
{
    catalog::CatalogEntry entry = files_.Entry(row);
    // A rename in the dialog takes the description file along: the same file, at its new path.
    const catalog::FileStatus seen = DescriptionSeen(entry);
    // The dialog shows the description file as it is now, which another program may have changed
    // since the row last read it; the row learns it too.
    const ReadDescription read = ReadForEdit(entry.FullPath() + ".txt");
    if (read.bytes && (read.texts.label != entry.label || read.texts.text != entry.description)) {
        files_.SetRowTexts(row, entry.name, read.texts.label, read.texts.text);
        entry.label = read.texts.label;
        entry.description = read.texts.text;
    }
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

    // The name may have changed through a rename while the dialog was open. The row shows the
    // new texts only once its file holds them.
    // Ok with nothing changed writes nothing: the file stays as it is, line ends and all.
    const std::vector<std::string> lines = catalog::TypedLines(edited->text);
    if (edited->label == shown.label && lines == shown.lines) return;
    const catalog::CatalogEntry now = files_.Entry(row);
    const std::string path = now.FullPath() + ".txt";
    RefuseForeignFile(path, seen);
    try {
        catalog::WriteTypedDescriptionFile(shell::ToNative(path), edited->label, edited->text, path, seen,
                                           read.bytes ? &*read.bytes : nullptr);
    } catch (const catalog::Error&) {
        // Changed by another program meanwhile (or not ours to write whole): the row shows what
        // the file holds now, and the edit is refused, never written over it.
        if (read.bytes)
            if (const ReadDescription again = ReadForEdit(path); again.bytes)
                files_.SetRowTexts(row, now.name, again.texts.label, again.texts.text);
        throw;
    }
    files_.SetRowTexts(row, now.name, edited->label, catalog::EncodeDescriptionText(lines));
}

void PropertiesCommand::GiveCommonLabel()
{
    // The selected rows, what their paths held and what their description files said.
    struct Seen {
        std::size_t row;
        catalog::FileStatus status;
        ReadDescription read;
    };
    std::vector<Seen> rows;
    const std::vector<char> flags = files_.SelectedFlags();
    for (std::size_t r = 0; r < flags.size() && r < files_.size(); ++r)
        if (flags[r]) {
            const catalog::CatalogEntry entry = files_.Entry(r);
            rows.push_back({r, DescriptionSeen(entry), ReadForEdit(entry.FullPath() + ".txt")});
            // The row learns what another program wrote since it last read the file.
            const catalog::Description& texts = rows.back().read.texts;
            if (rows.back().read.bytes && (texts.label != entry.label || texts.text != entry.description))
                files_.SetRowTexts(r, entry.name, texts.label, texts.text);
        }
    const auto label = label_.Run(files_.CollectLabels());
    if (!label) return;
    std::vector<std::string> written;
    std::size_t tried = 0;
    for (const Seen& seen : rows) {
        ++tried;
        const std::size_t r = seen.row;
        const catalog::CatalogEntry entry = files_.Entry(r);
        // The description comes from the file as read when the dialog opened (the row's when
        // there was none); a file already holding the label is left as it is.
        const std::string description = seen.read.bytes ? seen.read.texts.text : entry.description;
        if (seen.read.bytes && seen.read.texts.label == *label) {
            if (entry.label != *label || entry.description != description)
                files_.SetRowTexts(r, entry.name, *label, description);
            continue;
        }
        const std::string path = entry.FullPath() + ".txt";
        try {
            RefuseForeignFile(path, seen.status);
            catalog::WriteDescriptionFile(shell::ToNative(path), *label, catalog::DecodeDescriptionText(description),
                                          path, seen.status, seen.read.bytes ? &*seen.read.bytes : nullptr);
        } catch (const catalog::Error& e) {
            // A file that was the row's description when the dialog opened, changed since: the row
            // shows what it holds now. (One that appeared meanwhile is not taken for it.)
            if (seen.read.bytes)
                if (const ReadDescription again = ReadForEdit(path); again.bytes)
                    files_.SetRowTexts(r, entry.name, again.texts.label, again.texts.text);
            throw catalog::Error(PassStopped(e.Message(), written, rows.size() - tried));
        }
        // The row takes the label once its file holds it.
        files_.SetRowTexts(r, entry.name, *label, description);
        written.push_back(path);
    }
}

std::string PropertiesCommand::PassStopped(const std::string& error, const std::vector<std::string>& written,
                                           std::size_t notTried)
{
    // Long lists are cut: the box must fit on the screen.
    constexpr std::size_t kListed = 20;
    std::string text = Sentence(error);
    if (written.empty()) {
        text += Cp(QStringLiteral("\nНовая метка не записана ни в один файл."));
    } else {
        text += Cp(QStringLiteral("\nНовая метка записана в файлы описания (%1):").arg(written.size()));
        for (std::size_t i = 0; i < written.size() && i < kListed; ++i) text += "\n" + written[i];
        if (written.size() > kListed) text += Cp(QStringLiteral("\n... и ещё %1").arg(written.size() - kListed));
    }
    if (notTried > 0)
        text += Cp(QStringLiteral("\nФайлы описания остальных выбранных строк (%1) не изменены.").arg(notTried));
    return text;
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
    // Whatever is at the new name + ".txt" would become this file's description and be replaced
    // by the next Ok: refused also for a file that has no description of its own.
    if (shell::Occupied(newNative + ".txt"))
        throw catalog::Error(notRenamed + Cp(hasDescription ? QStringLiteral("файл описания ") : QStringLiteral("")) +
                             Quoted(newPath + ".txt") +
                             Cp(hasDescription ? QStringLiteral(" уже есть")
                                               : QStringLiteral(" уже есть и стал бы файлом описания этого файла")));

    auto failed = [](const std::string& from, const std::string& to, int err) {
        return Cp(QStringLiteral("Не удалось переименовать ")) + Quoted(from) + Cp(QStringLiteral(" в ")) + Quoted(to) +
               ". " + catalog::SystemErrorText(err);
    };
    if (beforeRename) beforeRename({false, false, {{oldPath, newPath}}, 0});
    struct Followed {
        const std::function<void()>& after;
        ~Followed()
        {
            if (after) after();
        }
    } followed{afterRename};
    if (const int err = shell::RenameNoReplace(oldNative, newNative)) throw catalog::Error(failed(oldPath, newPath, err));
    if (hasDescription) {
        if (const int err = shell::RenameNoReplace(oldNative + ".txt", newNative + ".txt")) {
            // The file goes back to its old name, so it keeps its description file; only when
            // that fails too does the row follow the file, and the user learns where each is.
            const int back = shell::RenameNoReplace(newNative, oldNative);
            if (back == 0) throw catalog::Error(failed(oldPath + ".txt", newPath + ".txt", err));
            files_.SetRowTexts(row, newName, entry.label, entry.description);
            throw catalog::Error(
                Sentence(failed(oldPath + ".txt", newPath + ".txt", err)) +
                Cp(QStringLiteral(" Вернуть файлу прежнее имя тоже не удалось (")) + catalog::SystemErrorText(back) +
                Cp(QStringLiteral("). Файл теперь ")) + Quoted(newPath) + Cp(QStringLiteral(", его файл описания — ")) +
                Quoted(oldPath + ".txt"));
        }
    }
    files_.SetRowTexts(row, newName, entry.label, entry.description);
}

void ShowArchivedProperties(const ArchiveModel& archive, TfOptions& options)
{
    const std::vector<char>& flags = archive.SelectedFlags();
    if (std::count(flags.begin(), flags.end(), 1) != 1) return;
    const auto row = static_cast<std::size_t>(std::find(flags.begin(), flags.end(), 1) - flags.begin());
    const catalog::ArchiveEntry& entry = archive.row(row);
    TfOptions::Shown shown;
    shown.name = entry.name;
    shown.sizeText = entry.sizeText;
    // An archived entry keeps no folder: the path line says where the entry is kept.
    shown.folder = *shell::ToCp1251(QStringLiteral("В архиве"));
    shown.lines = catalog::DecodeDescriptionText(entry.description);
    options.ShowArchived(shown);
}
