#pragma once

#include <clocale>
#include <locale.h>

namespace ozmarel {

// libarchive turns the UTF-16 names of 7z and RAR 4 archives into the character
// set of LC_CTYPE, and under the "C" locale fails on every name beyond ASCII.
// While one of these lives, the calling thread alone reads with a UTF-8
// LC_CTYPE; every call into a libarchive reader runs under one, so that each
// reader meets the same character set throughout.
class Utf8Ctype {
public:
    Utf8Ctype()
    {
        if (utf8() != locale_t(nullptr))
            previous_ = uselocale(utf8());
    }
    ~Utf8Ctype()
    {
        if (previous_ != locale_t(nullptr))
            uselocale(previous_);
    }
    Utf8Ctype(const Utf8Ctype &) = delete;
    Utf8Ctype &operator=(const Utf8Ctype &) = delete;

private:
    // Made once and kept for the life of the process, as uselocale() requires.
    static locale_t utf8()
    {
        static const locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(nullptr));
        return made;
    }

    locale_t previous_ = locale_t(nullptr);
};

} // namespace ozmarel
