#pragma once

#include <QString>

#include <deque>
#include <vector>

namespace norva {

struct TArchiveRow;

// Rows the archive could not write before the program ended, kept in one
// small file beside the archive until the next start writes them. The file
// is replaced whole (written aside, flushed, renamed over it, the folder
// flushed), so a power cut leaves the old list or the new one. A reserve
// file of the list's size is held beside it, its blocks really taken: a list
// is written into the reserve's own blocks and the reserve renamed into
// place, so a full disk still takes it; the reserve is made again at once in
// the room the old list leaves. Without a reserve, the rows not yet in the
// list are added after its last row, in the room it already holds, never
// over a row it has.
//
// Each list carries a number of its own; the writer stores that number in
// the archive in the transaction that commits the list's rows, so a cut
// between that commit and the list's removal does not write them twice.
class TArchiveSpill {
public:
    // Bytes of rows one list holds; rows past it are not kept.
    static constexpr qint64 kLimit = 1024 * 1024;
    // A list file's largest size: the rows, its header and its end.
    static constexpr qint64 kFileSize = kLimit + 4096;

    explicit TArchiveSpill(const QString& archiveFileName);

    const QString& FileName() const { return fileName_; }
    const QString& ReserveName() const { return reserveName_; }

    // Replaces the list with `rows`, in order, as many as the bound holds;
    // `kept` gets that number. False with the reason when no list was written.
    // `avoid`: a number the new list must not take (the archive's mark).
    // `id` gets the new list's number.
    bool Save(const std::deque<TArchiveRow>& rows, int* kept, QString* why, quint32 avoid = 0,
              quint32* id = nullptr);
    // When the list on disk holds the head of `rows` (minus rows set aside
    // since), adds the rest after its last row, as many as its room takes.
    // `kept` gets the rows of `rows` the list holds afterwards, also on failure.
    bool Append(const std::deque<TArchiveRow>& rows, int* kept, QString* why);
    // The list's rows; none when there is no list. False with the reason when
    // the file is not a list this class wrote. `id` gets the list's number
    // (for a list of the earlier format, which has none, one made of its bytes).
    bool Load(std::vector<TArchiveRow>* rows, QString* why, quint32* id = nullptr) const;
    // The list is gone once its rows are in the archive.
    bool Remove(QString* why);
    bool Exists() const;

    // Makes the reserve when it is missing; false with the reason when the
    // disk has no room for it.
    bool HoldReserve(QString* why);

private:
    bool WriteList(const QByteArray& bytes, QString* why);
    bool WriteIntoReserve(const QByteArray& bytes, QString* why);

    const QString fileName_;
    const QString reserveName_;
    const QString folder_;
};

}  // namespace norva
