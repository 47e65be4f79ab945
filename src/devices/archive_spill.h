#pragma once

#include <QString>

#include <deque>
#include <vector>

namespace norva {

struct TArchiveRow;

// Rows the archive could not write before the program ended, kept in one
// small file beside the archive until the next start writes them. The file
// is replaced whole (a temporary flushed, renamed over it, the folder
// flushed), so a power cut leaves the old list or the new one. A reserve
// file of the list's bound is held beside it: on a full disk it is given up
// so the list still fits.
class TArchiveSpill {
public:
    // Bytes of rows one list holds; rows past it are not kept.
    static constexpr qint64 kLimit = 1024 * 1024;

    explicit TArchiveSpill(const QString& archiveFileName);

    const QString& FileName() const { return fileName_; }
    const QString& ReserveName() const { return reserveName_; }

    // Replaces the list with `rows`, in order, as many as the bound holds;
    // `kept` gets that number. False with the reason when no list was written.
    bool Save(const std::deque<TArchiveRow>& rows, int* kept, QString* why);
    // The list's rows; none when there is no list. False with the reason when
    // the file is not a list this class wrote.
    bool Load(std::vector<TArchiveRow>* rows, QString* why) const;
    // The list is gone once its rows are in the archive.
    bool Remove(QString* why);
    bool Exists() const;

    // Makes the reserve when it is missing; false with the reason when the
    // disk has no room for it.
    bool HoldReserve(QString* why);

private:
    bool WriteList(const QByteArray& bytes, QString* why);

    const QString fileName_;
    const QString reserveName_;
    const QString folder_;
};

}  // namespace norva
