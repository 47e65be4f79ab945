#pragma once

#include "model/fifi_device.h"

#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace norva {

// The extinguishing devices to command when one zone starts or stops. Its
// members are entries of the automatic manager's device list, which empties
// the scenarios whenever it empties that list.
class TFifiScn {
public:
    explicit TFifiScn(QString name) : Name(std::move(name)) {}

    // False for a text that is no number, a negative one or an id no entry has.
    bool AddById(const TFifiDeviceController& devices, const QString& idText);
    // Sends the command to every eligible member, in order; answers how many
    // commands went out and appends their sub-channels to `sent` when given.
    int Run(const QString& command, const TFifiLog& debug = {}, std::vector<TSubChannel*>* sent = nullptr);

    QString Name;  // the zone number exactly as fifi_scn stores it
    QList<tfifidevice*> Members;
};

class TFifiScnController {
public:
    TFifiScn* Add(const QString& name);
    TFifiScn* GetAt(int index) const;
    // Exact comparison: "05" does not find "5".
    TFifiScn* FindByName(const QString& name) const;
    // False when no scenario has that name (nothing is sent then).
    bool RunByName(const QString& name, const QString& command, const TFifiLog& debug = {},
                   std::vector<TSubChannel*>* sent = nullptr);
    void Clear() { scenarios_.clear(); }
    int Count() const { return static_cast<int>(scenarios_.size()); }

private:
    std::vector<std::unique_ptr<TFifiScn>> scenarios_;
};

}  // namespace norva
