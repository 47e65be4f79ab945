#include "forms/list_fillers.h"

#include "core/fast_with_cache_db.h"
#include "devices/archive_manager.h"

#include <QComboBox>
#include <QListWidget>

namespace norva {

bool FillComboBox(TfastWithCacheDB& db, const QString& sql, QComboBox* box, const QVariantList& params)
{
    QStringList values;
    const bool ok = db.SelectColumn(sql, &values, params);
    box->clear();
    box->addItems(values);
    box->addItem(QStringLiteral("-Отмена-"));
    return ok;
}

bool FillListBox(TfastWithCacheDB& db, const QString& sql, QListWidget* box, const QVariantList& params)
{
    QStringList values;
    const bool ok = db.SelectColumn(sql, &values, params);
    box->clear();
    box->addItems(values);
    return ok;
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
