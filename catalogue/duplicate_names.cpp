/*
 * Finds rows whose name an earlier row already has, and words the message about them. One pass
 * flags every repeat, but only repeats from another folder are counted and named for the user.
 */
#include "catalogue/duplicate_names.h"

#include "catalogue/list_models.h"
#include "shell/native_path.h"

#include <string_view>
#include <unordered_map>

namespace {
constexpr std::size_t kNamed = 10;
}

RepeatedNames FindRepeatedNames(const FilesModel& files)
{
    RepeatedNames out;
    const std::size_t n = files.size();
    out.repeated.assign(n, 0);
    if (n < 2) return out;
    // Each name, and the row that keeps it.
    std::unordered_map<std::string_view, std::size_t> first;
    first.reserve(n);
    for (std::size_t r = 0; r < n; ++r) {
        // The keys are views: the names must stay put during the pass.
        const auto [at, isNew] = first.try_emplace(files.Name(r), r);
        if (isNew) continue;
        out.repeated[r] = 1;
        out.any = true;
        const std::size_t kept = at->second;
        // Names a, a, a in folders X, X, Z flag rows 1 and 2, but otherFiles is 1.
        if (files.Folder(r) == files.Folder(kept)) continue; // the same file met again
        ++out.otherFiles;
        if (out.named.size() < kNamed) out.named.emplace_back(files.FullPath(r), files.FullPath(kept));
    }
    return out;
}

QString RepeatedNamesMessage(const RepeatedNames& found)
{
    if (found.otherFiles == 0) return {};
    QString text = QStringLiteral("Эти строки убраны из списка, потому что файл с тем же именем уже есть в списке "
                                  "(%1); сами файлы не тронуты:")
                       .arg(found.otherFiles);
    // One arg call fills both places, so a "%2" in a file name stays text.
    for (const auto& [removed, kept] : found.named)
        text += QStringLiteral("\n%1 (остаётся %2)").arg(shell::FromCp1251(removed), shell::FromCp1251(kept));
    if (found.otherFiles > found.named.size())
        text += QStringLiteral("\n…и ещё %1").arg(found.otherFiles - found.named.size());
    return text;
}
