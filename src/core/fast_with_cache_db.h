#pragma once

#include <QString>

namespace norva {

// The one object through which SQL on the working configuration database runs.
// Created with an empty file name when the database is missing; nothing is
// opened until the first query.
class TfastWithCacheDB {
public:
    explicit TfastWithCacheDB(QString fileName) : fileName_(std::move(fileName)) {}

    const QString& FileName() const { return fileName_; }
    bool HasFile() const { return !fileName_.isEmpty(); }

private:
    QString fileName_;
};

}  // namespace norva
