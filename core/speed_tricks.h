#pragma once

#include <cstdlib>
#include <string>

namespace ozmarel {

// Every speed trick can be turned off for one run, to see what it still gains:
// OZMAREL_TRICK_OFF=name[,name] names the ones left out (see the README's
// section on measuring). The variable is read once, at the first question.
inline bool trick_on(const char *name)
{
    static const std::string off = [] {
        const char *value = std::getenv("OZMAREL_TRICK_OFF");
        return ',' + std::string(value ? value : "") + ',';
    }();
    return off.find(',' + std::string(name) + ',') == std::string::npos;
}

} // namespace ozmarel
