#pragma once
#include "shell/pass_over.h"

#include <QString>

#include <cstddef>
#include <utility>
#include <vector>

// The files an adding pass could not catalogue, gathered as the pass meets them so that its end
// can say so once: how many, and the first few with the reason.
class PassedOverFiles {
public:
    // How many are named in the message.
    static constexpr std::size_t kNamed = 10;

    void Add(QString path, shell::PassOver why);
    std::size_t Count() const { return count_; }
    // The message for the end of the pass; empty when nothing was passed over.
    QString Message() const;
    void Clear();

private:
    std::size_t count_ = 0;
    std::vector<std::pair<QString, shell::PassOver>> named_;
};
