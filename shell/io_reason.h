#pragma once
#include <string>

typedef struct _GError GError;

// The Russian reasons (Windows-1251) that sending files gives for what the system reports.
namespace shell {

// For a GIO error code (GIOErrorEnum, -1 for none of them) and the system's own text.
std::string IoReason(int gioCode, const char* systemText);
std::string IoReason(const GError* error);
std::string ErrnoReason(int error);

} // namespace shell
