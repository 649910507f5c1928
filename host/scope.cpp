/*
 * Keeps named objects in a hash map keyed by the lower-case name, so find and put reach the same
 * entry whatever case the caller writes, while the object keeps the spelling last given to put.
 * Only A to Z are folded, so the locale and the bytes of UTF-8 letters play no part.
 */
#include "host/scope.h"

#include <algorithm>

#include "host/errors.h"

namespace xophost {

std::string lowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool sameName(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

void checkNameLength(std::string_view name, size_t pos) {
    if (name.size() > kMaxNameLength) throw HostError{kNameTooLong, std::string(name), pos};
}

Object* Scope::find(std::string_view name) {
    auto it = objects_.find(lowerCase(name));
    return it == objects_.end() ? nullptr : &it->second;
}

const Object* Scope::find(std::string_view name) const {
    auto it = objects_.find(lowerCase(name));
    return it == objects_.end() ? nullptr : &it->second;
}

Object& Scope::put(std::string_view name, Object::Kind kind) {
    checkNameLength(name);
    Object& obj = objects_[lowerCase(name)];
    // The old value is destroyed here, so a wave handle taken from it dangles; a new Wave object
    // holds a null wave until the caller fills it.
    obj = Object{kind, std::string(name), std::nullopt, 0, nullptr};
    return obj;
}

}  // namespace xophost
