#include "catalogue/passed_over_files.h"

void PassedOverFiles::Add(QString path, shell::PassOver why)
{
    ++count_;
    // A line break in a name would split its line of the message: it is shown as a mark.
    path.replace(QLatin1Char('\n'), QChar(0x21B5)).replace(QLatin1Char('\r'), QChar(0x21B5));
    if (named_.size() < kNamed) named_.emplace_back(std::move(path), why);
}

QString PassedOverFiles::Message() const
{
    if (count_ == 0) return {};
    QString text = QStringLiteral("Эти файлы не добавлены в список (%1):").arg(count_);
    for (const auto& [path, why] : named_) text += QStringLiteral("\n%1 — %2").arg(path, shell::PassOverText(why));
    if (count_ > named_.size()) text += QStringLiteral("\n…и ещё %1").arg(count_ - named_.size());
    return text;
}

void PassedOverFiles::Clear()
{
    count_ = 0;
    named_.clear();
}
