/*
 * Copies the version numbers fixed at build time into an object and shares one read-only instance
 * of it.
 */
#include "core/version_info.h"

#include "version_config.h"

namespace norva {

TAppVersionInfo::TAppVersionInfo() { Load(); }

void TAppVersionInfo::Load()
{
    Major = NORVA_VERSION_MAJOR;
    Minor = NORVA_VERSION_MINOR;
    Revision = NORVA_VERSION_REVISION;
    Build = NORVA_VERSION_BUILD;
}

QString TAppVersionInfo::Text() const
{
    return QStringLiteral("%1.%2.%3.%4").arg(Major).arg(Minor).arg(Revision).arg(Build);
}

const TAppVersionInfo& GetAppVersionInfo()
{
    // Initialised once, even when several threads make the first call together.
    static const TAppVersionInfo info;
    return info;
}

}  // namespace norva
