// The item list combo boxes and list boxes share: the items with their data, the selection, the
// top item, and the messages both answer under their own codes.
#pragma once
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {

struct ListItem {
    std::string text;
    LPARAM data = 0;
};

class ItemList {
public:
    // Adds at the sorted place (sorted lists, no letter case) or at the end.
    int Add(const std::string& text, bool sorted) {
        size_t at = items_.size();
        if (sorted)
            at = static_cast<size_t>(std::upper_bound(items_.begin(), items_.end(), text,
                                                      [](const std::string& t, const ListItem& i) {
                                                          return CompareNoCase(t, i.text) < 0;
                                                      }) -
                                     items_.begin());
        return Insert(static_cast<int>(at), text);
    }
    // -1 inserts at the end; an index past the end fails.
    int Insert(int index, const std::string& text) {
        if (index < -1 || index > Count())
            return -1;
        size_t at = index == -1 ? items_.size() : static_cast<size_t>(index);
        items_.insert(items_.begin() + static_cast<long>(at), ListItem{text, 0});
        if (sel_ >= static_cast<int>(at))
            ++sel_;
        return static_cast<int>(at);
    }
    // Answers the count left, or -1.
    int Delete(int index) {
        if (!Valid(index))
            return -1;
        items_.erase(items_.begin() + index);
        if (sel_ == index)
            sel_ = -1;
        else if (sel_ > index)
            --sel_;
        return Count();
    }
    void Clear() {
        items_.clear();
        sel_ = -1;
        top_ = 0;
    }
    // Exact (no letter case) or prefix search, starting after `start` and wrapping around.
    int Find(int start, const std::string& text, bool exact) const {
        int n = Count();
        if (n == 0)
            return -1;
        int first = start < -1 || start >= n ? 0 : start + 1;
        for (int k = 0; k < n; ++k) {
            int i = (first + k) % n;
            const std::string& t = items_[static_cast<size_t>(i)].text;
            bool hit = exact ? CompareNoCase(t, text) == 0
                             : t.size() >= text.size() &&
                                   CompareNoCase(t.substr(0, text.size()), text) == 0;
            if (hit)
                return i;
        }
        return -1;
    }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    int Count() const { return static_cast<int>(items_.size()); }
    ListItem& At(int i) { return items_[static_cast<size_t>(i)]; }
    const ListItem& At(int i) const { return items_[static_cast<size_t>(i)]; }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (auto& i : items_)
            out.push_back(i.text);
        return out;
    }

    // The messages both boxes answer alike, by their own numbers.
    struct Codes {
        UINT add, insert, remove, reset, count, setSel, getSel, getText, getTextLen, findExact,
            find, select, setData, getData;
        LRESULT err;
    };
    // Handles a list message; `selected` reports a selection the message changed.
    bool Message(const Codes& c, bool sorted, UINT msg, WPARAM wParam, LPARAM lParam,
                 LRESULT* result, bool* selected) {
        const char* text = reinterpret_cast<const char*>(lParam);
        int index = static_cast<int>(wParam);
        auto answer = [&](long long v) {
            *result = static_cast<LRESULT>(v);
            return true;
        };
        if (msg == c.add) {
            int i = Add(ReadText(text), sorted);
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.insert) {
            int i = Insert(index, ReadText(text));
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.remove) {
            int left = Delete(index);
            return answer(left < 0 ? c.err : left);
        }
        if (msg == c.reset) {
            Clear();
            *selected = true;
            return answer(0);
        }
        if (msg == c.count)
            return answer(Count());
        if (msg == c.setSel) {
            // -1 clears the selection; an index out of range clears it and answers the error.
            sel_ = Valid(index) ? index : -1;
            *selected = true;
            return answer(Valid(index) ? index : c.err);
        }
        if (msg == c.getSel)
            return answer(sel_);
        if (msg == c.getText) {
            if (!Valid(index) || !text)
                return answer(c.err);
            // The caller's buffer must hold the whole text: its size is not passed.
            const std::string& t = At(index).text;
            memcpy(reinterpret_cast<char*>(lParam), t.c_str(), t.size() + 1);
            return answer(static_cast<long long>(t.size()));
        }
        if (msg == c.getTextLen)
            return answer(Valid(index) ? static_cast<long long>(At(index).text.size()) : c.err);
        if (msg == c.findExact || msg == c.find) {
            int i = Find(index, ReadText(text), msg == c.findExact);
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.select) {
            int i = Find(index, ReadText(text), false);
            if (i >= 0) {
                sel_ = i;
                *selected = true;
            }
            return answer(i < 0 ? c.err : i);
        }
        if (msg == c.setData) {
            if (!Valid(index))
                return answer(c.err);
            At(index).data = lParam;
            return answer(0);
        }
        if (msg == c.getData)
            return answer(Valid(index) ? static_cast<long long>(At(index).data) : c.err);
        return false;
    }

    int sel_ = -1;
    int top_ = 0;

private:
    std::vector<ListItem> items_;
};

} // namespace qxhost
