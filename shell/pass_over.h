#pragma once
#include <QString>

#include <optional>
#include <string_view>

namespace shell {

// Why a path met while adding files cannot become a Files row, where the user must be told.
// Kept short on purpose: what can become a row changes with what the catalogue can hold.
enum class PassOver {
    InvalidBytes, // bytes that are no text in the file system's encoding
    LineBreak,    // a line break in the name, which a catalog line cannot hold
    Unreadable,   // something is there, but the file cannot be reached (a broken link, a loop)
};

// Why a path from the file system (native bytes) cannot become an entry; nothing when it can.
std::optional<PassOver> WhyNotEntry(std::string_view nativePath);
// The same for a path the desktop handed over (a drop, the file-open dialog).
std::optional<PassOver> WhyNotEntry(const QString& path);

// The reason in the user's words, for the message that names the files passed over.
QString PassOverText(PassOver why);

} // namespace shell
