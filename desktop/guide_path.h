#pragma once
#include <QString>

// Where the user's guide (docs/guide.ru.md) is for a program in programDir: an installed program
// (<prefix>/lib/polochnik) has it in <prefix>/share/doc/polochnik; one run from its build folder
// has it in the source tree it was built from.
QString GuidePath(const QString& programDir);
