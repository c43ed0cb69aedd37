#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace catalog {

// Each distinct text kept once and named by a small number: a million rows share a few
// thousand folders and labels. Texts are never removed, so numbers stay valid.
class TextPool {
public:
    TextPool() { Intern({}); } // 0 is the empty text

    // The number of the text, adding it when new.
    std::uint32_t Intern(std::string_view text)
    {
        if (!texts_.empty() && texts_[last_] == text) return last_; // runs of one folder
        const auto it = index_.find(text);
        if (it != index_.end()) return last_ = it->second;
        const auto id = static_cast<std::uint32_t>(texts_.size());
        texts_.emplace_back(text);
        index_.emplace(texts_.back(), id);
        return last_ = id;
    }
    // The number of the text when it is kept; nothing otherwise.
    bool Find(std::string_view text, std::uint32_t& id) const
    {
        const auto it = index_.find(text);
        if (it == index_.end()) return false;
        id = it->second;
        return true;
    }
    const std::string& operator[](std::uint32_t id) const { return texts_[id]; }
    std::size_t size() const { return texts_.size(); }

private:
    std::deque<std::string> texts_; // stable addresses for the index's keys
    std::unordered_map<std::string_view, std::uint32_t> index_;
    std::uint32_t last_ = 0;
};

} // namespace catalog
