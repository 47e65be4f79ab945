#pragma once

#include <QString>
#include <QVariantList>

class QComboBox;
class QListWidget;

namespace norva {

class TArchiveManager;
class TfastWithCacheDB;

// The list controls that forms fill from the configuration database and the
// archive; the back end hands over plain texts and never sees a widget. A
// select that fails leaves its control as it was.

// Replaces the items by the first-column values that are not blank, then adds "-Отмена-".
bool FillComboBox(TfastWithCacheDB& db, const QString& sql, QComboBox* box, const QVariantList& params = {});
// Replaces the items by the first-column values that are not blank.
bool FillListBox(TfastWithCacheDB& db, const QString& sql, QListWidget* box, const QVariantList& params = {});
// The archive's memory list (auto-configuration mode), newest first.
void FillMemoryList(const TArchiveManager& archive, QListWidget* box);

}  // namespace norva
