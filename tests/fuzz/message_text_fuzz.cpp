// The name=value message text of manager messages, peer texts and event
// contexts. Whatever the writer produces the parser must read back item for
// item: both for the items read from any text and for any list of items.

#include "core/message_text.h"
#include "fuzz_check.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

void CheckRoundTrip(const QStringList& items)
{
    const QString text = WriteMessageText(items);
    NORVA_FUZZ_CHECK(ParseMessageText(text) == items);
}

void CheckNames(const QStringList& items)
{
    for (qsizetype k = 0; k < items.size(); ++k) {
        const QString& item = items[k];
        if (!ItemHasValue(item)) {
            NORVA_FUZZ_CHECK(ItemName(item).isEmpty() && ItemValue(item).isEmpty());
            continue;
        }
        NORVA_FUZZ_CHECK(ItemName(item) + u'=' + ItemValue(item) == item);
        NORVA_FUZZ_CHECK(!ItemName(item).contains(u'='));
        const qsizetype found = IndexOfName(items, ItemName(item));
        NORVA_FUZZ_CHECK(found >= 0 && found <= k);
    }
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // As a text: the items it holds survive a write and a read.
    const QStringList parsed = ParseMessageText(QString::fromUtf8(bytes));
    CheckRoundTrip(parsed);
    CheckNames(parsed);

    // As a list of items, cut at the byte FF that UTF-8 never uses, so an item
    // may hold any character: quotes, ";", blanks and line breaks.
    QStringList items;
    for (const QByteArray& piece : bytes.split('\xFF'))
        items << QString::fromUtf8(piece);
    CheckRoundTrip(items);
    CheckNames(items);
    return 0;
}
