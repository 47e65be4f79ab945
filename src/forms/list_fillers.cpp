#include "forms/list_fillers.h"

#include "core/fast_with_cache_db.h"
#include "devices/archive_manager.h"

#include <QComboBox>
#include <QListWidget>

namespace norva {

bool FillComboBox(TfastWithCacheDB& db, const QString& sql, QComboBox* box, const QVariantList& params)
{
    QStringList values;
    // A select that fails leaves the control as it was.
    if (!db.SelectColumn(sql, &values, params))
        return false;
    box->clear();
    box->addItems(values);
    box->addItem(QStringLiteral("-Отмена-"));
    return true;
}

bool FillListBox(TfastWithCacheDB& db, const QString& sql, QListWidget* box, const QVariantList& params)
{
    QStringList values;
    if (!db.SelectColumn(sql, &values, params))
        return false;
    box->clear();
    box->addItems(values);
    return true;
}

void FillMemoryList(const TArchiveManager& archive, QListWidget* box)
{
    // One batch, so a long list does not repaint item by item.
    box->setUpdatesEnabled(false);
    box->clear();
    box->addItems(archive.MemoryList());
    box->setUpdatesEnabled(true);
}

}  // namespace norva
