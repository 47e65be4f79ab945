#pragma once

#include <QString>

namespace norva {

// The program's own file version, four numbers, compiled into the executable.
class TAppVersionInfo {
public:
    TAppVersionInfo();
    void Load();

    int Module = -1;  // negative: the running program itself
    int Major = 0;
    int Minor = 0;
    int Revision = 0;
    int Build = 0;

    // major.minor.revision.build, decimal, no leading zeros.
    QString Text() const;
};

// The one shared instance, created on first use.
const TAppVersionInfo& GetAppVersionInfo();

}  // namespace norva
