#include "install/fomod/fomod_info.h"

#include "install/fomod/fomod_xml.h"

namespace ozmarel::fomod {

ModuleInfo read_module_info(const QByteArray &bytes)
{
    ModuleInfo info;
    XmlInput in(decode_xml_text(bytes), QStringLiteral("info.xml"));
    if (!in.next_child())
        return info;
    while (in.next_child()) {
        if (in.is("Name"))
            info.name = in.text().trimmed();
        else if (in.is("Author"))
            info.author = in.text().trimmed();
        else if (in.is("Version"))
            info.version = in.text().trimmed();
        else if (in.is("Website"))
            info.website = in.text().trimmed();
        else if (in.is("Description"))
            info.description = in.text().trimmed();
        else
            in.skip();
    }
    return info;
}

} // namespace ozmarel::fomod
