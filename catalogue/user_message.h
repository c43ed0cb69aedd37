#pragma once
#include "catalog/codec.h"
#include "catalog/error.h"
#include "shell/native_path.h"

#include <QString>

#include <exception>
#include <functional>
#include <new>
#include <string>

// The program's error box text: the message with a full stop when it ends above '.'.
inline QString ErrorBoxText(const std::string& message)
{
    std::string text = message;
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return shell::FromCp1251(text);
}

// Runs a command's body; an error that escapes it is told to the user.
template <class F>
void Guarded(const std::function<void(const QString&)>& tell, F&& body)
{
    try {
        body();
    } catch (const catalog::Error& e) {
        tell(ErrorBoxText(e.Message()));
    } catch (const std::bad_alloc&) {
        tell(ErrorBoxText("Out of memory"));
    } catch (const std::exception& e) {
        tell(ErrorBoxText(catalog::Utf8ToCp1251Lossy(e.what())));
    }
}
