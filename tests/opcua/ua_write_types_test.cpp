// Write converts a value to the node's data type or refuses it with
// BadTypeMismatch, changing nothing; the node reads as its type afterwards.

#include "ua_services_fixture.h"

#include "support/qt_print.h"

#include <QHash>

namespace norva::ua_test {
namespace {

// Adds one node for each data type the base fixture lacks and remembers a start value for every
// node under test, so that the table can reset them.
class WriteTypesTest : public TServicesFixture {
protected:
    WriteTypesTest()
    {
        // The type is the DataType attribute as text. Array elements are separated by a backslash
        // and the letter n, two characters, not by a line break.
        const struct {
            std::uint32_t id;
            const char* type;
            const char* value;
        } nodes[] = {
            {6001, "1", "0"},     // Boolean
            {6003, "3", "9"},     // Byte
            {6007, "7", "9"},     // UInt32
            {6011, "11", "0.5"},  // Double
            {6134, "134", "1\\n2"},  // Int32 array
        };
        // These two nodes come from the base fixture; only their start values are recorded here.
        original[5566] = QStringLiteral("55");
        original[5567] = QStringLiteral("тестовые данные");
        for (const auto& n : nodes) {
            original[n.id] = QString::fromLatin1(n.value);
            ep->AddNode(3048, n.id, QStringLiteral("T%1").arg(n.id), 2, 47, 68)
                ->SetAttr(QStringLiteral("Value"), QString::fromLatin1(n.value))
                ->SetAttr(QStringLiteral("DataType"), QString::fromLatin1(n.type));
        }
    }

    // Reads the attribute directly, so a check of what was stored does not depend on the Read
    // service.
    QString Stored(std::uint32_t id) { return ep->FindNode(id)->GetAttr(QStringLiteral("Value")); }

    QHash<std::uint32_t, QString> original;
};

// A Variant that the writers cannot make from a text.
QByteArray RawVariant(std::uint8_t type, int bytes)
{
    // The first byte names the type and the rest is filler. The length must fit the type, 8 for a
    // DateTime and 16 for a Guid, or the request could not be decoded and no status would come
    // back.
    return QByteArray(1, char(type)) + QByteArray(bytes, '\x11');
}

TEST_F(WriteTypesTest, ValueTypesAgainstNodeTypes)
{
    struct Case {
        const char* what;
        std::uint32_t node;
        QString text;         // written with the writers' Variant of `type`...
        std::uint8_t type;
        QByteArray raw;       // ...or these Variant bytes
        std::uint32_t status;
        QString stored;       // what the node holds after it
    };
    // A Variant of one zero byte has no type and no value. It is not empty as a byte array, so the
    // loop takes the raw branch for it.
    const QByteArray null(1, '\0');
    // The value decides, not only its type. A Double 3 fits Int32 but 2.5 does not, 200 fits a
    // Byte but 300 does not, and only 0 and 1 fit a Boolean. A String is not parsed, even when it
    // reads "12". Arrays and scalars do not mix, and one bad element refuses the whole array.
    const Case cases[] = {
        {"Int32 to Int32", 5566, "7", UA_TYPE_INT32, {}, 0, "7"},
        {"whole Double to Int32", 5566, "3", UA_TYPE_DOUBLE, {}, 0, "3"},
        {"Int16 to Int32", 5566, "-4", UA_TYPE_INT16, {}, 0, "-4"},
        {"fraction to Int32", 5566, "2.5", UA_TYPE_DOUBLE, {}, UA_BadTypeMismatch, "55"},
        {"String to Int32", 5566, "12", UA_TYPE_STRING, {}, UA_BadTypeMismatch, "55"},
        {"DateTime to Int32", 5566, {}, 0, RawVariant(UA_TYPE_DATETIME, 8), UA_BadTypeMismatch, "55"},
        {"Guid to Int32", 5566, {}, 0, RawVariant(UA_TYPE_GUID, 16), UA_BadTypeMismatch, "55"},
        {"null to Int32", 5566, {}, 0, null, UA_BadTypeMismatch, "55"},
        {"array to Int32", 5566, "1\\n2", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "55"},
        {"Int32 in range to Byte", 6003, "200", UA_TYPE_INT32, {}, 0, "200"},
        {"Int32 above Byte", 6003, "300", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "9"},
        {"negative to UInt32", 6007, "-1", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "9"},
        {"Int32 to Double", 6011, "7", UA_TYPE_INT32, {}, 0, "7"},
        {"Double to Double", 6011, "2.25", UA_TYPE_DOUBLE, {}, 0, "2.25"},
        {"DateTime to Double", 6011, {}, 0, RawVariant(UA_TYPE_DATETIME, 8), UA_BadTypeMismatch, "0.5"},
        {"Boolean to Boolean", 6001, "1", UA_TYPE_BOOLEAN, {}, 0, "1"},
        {"Int32 1 to Boolean", 6001, "1", UA_TYPE_INT32, {}, 0, "1"},
        {"Int32 2 to Boolean", 6001, "2", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "0"},
        {"String to String", 5567, "другой текст", UA_TYPE_STRING, {}, 0, "другой текст"},
        {"Int32 to String", 5567, "7", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "тестовые данные"},
        {"ByteString to String", 5567, "abc", UA_TYPE_BYTESTRING, {}, UA_BadTypeMismatch, "тестовые данные"},
        {"Guid to String", 5567, {}, 0, RawVariant(UA_TYPE_GUID, 16), UA_BadTypeMismatch, "тестовые данные"},
        {"Int32 array to Int32 array", 6134, "4\\n5\\n6", UA_TYPE_INT32, {}, 0, "4\\n5\\n6"},
        {"Double array to Int32 array", 6134, "4\\n5", UA_TYPE_DOUBLE, {}, 0, "4\\n5"},
        {"fraction in an array", 6134, "4\\n5.5", UA_TYPE_DOUBLE, {}, UA_BadTypeMismatch, "1\\n2"},
        {"scalar to Int32 array", 6134, "4", UA_TYPE_INT32, {}, UA_BadTypeMismatch, "1\\n2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the node's own value.
        ep->FindNode(c.node)->SetAttr(QStringLiteral("Value"), original.value(c.node));
        // Cleared after the reset, so the check at the end of the loop sees only what this case's
        // requests log.
        log.clear();
        TBody b;
        // One item: node, attribute, no index range, then a mask of 1 saying that only the value
        // follows, without status or timestamps.
        b.I32(1).Node(c.node).U32(UA_ATTRIBUTEID_VALUE).NullString().Byte(1);
        if (c.raw.isEmpty())
            b.Variant(c.text, c.type);
        else
            b.Raw(c.raw);
        const TUaResponse r = Send(UA_WriteRequest, b);
        // A type mismatch belongs to the item, so the service itself must still answer normally.
        ASSERT_FALSE(r.IsFault());
        EXPECT_EQ(TAnswer(r.Body).Statuses(), std::vector<std::uint32_t>{c.status});
        // After a refusal this is the start value, which shows that nothing was written in part.
        EXPECT_EQ(Stored(c.node), c.stored);
        // The node keeps its type and still reads as it.
        const QString type = ep->FindNode(c.node)->GetAttr(QStringLiteral("DataType"));
        TBody read;
        // Maximum age 0, no timestamps, one item without index range or data encoding.
        read.Double(0).U32(UA_TIMESTAMPSTORETURN_NEITHER).I32(1).Node(c.node).U32(UA_ATTRIBUTEID_VALUE).NullString().Qualified({});
        TAnswer a(Send(UA_ReadRequest, read).Body);
        const auto values = a.List([&a] { return a.DataValue(); });
        ASSERT_EQ(values.size(), 1u);
        EXPECT_EQ(values[0].status, 0u);
        // The DataType number doubles as the encoding byte of the Variant. For the array node it
        // is 134 = 128 + 6, the array bit plus Int32.
        EXPECT_EQ(values[0].type, std::uint8_t(type.toInt()));
        // Refusing a value must leave no log line, and neither must the read after it. Accepted
        // writes are not checked for this.
        if (c.status != 0) {
            EXPECT_TRUE(log.isEmpty()) << log.join(u'\n').toStdString();
        }
    }
}

TEST_F(WriteTypesTest, ARegisterTakesAConvertedValueAndKeepsItsOwnOnARefusal)
{
    TBody whole;
    whole.I32(1).Node(5570).U32(UA_ATTRIBUTEID_VALUE).NullString().Byte(1).Variant(QStringLiteral("4"), UA_TYPE_DOUBLE);
    EXPECT_EQ(TAnswer(Send(UA_WriteRequest, whole).Body).Statuses(), std::vector<std::uint32_t>{0});
    // The Double arrives in the bound register as the whole number 4, so the conversion applies
    // there as well as to stored attributes.
    EXPECT_EQ(bound.GetValue(), 4);
    TBody text;
    text.I32(1).Node(5570).U32(UA_ATTRIBUTEID_VALUE).NullString().Byte(1).Variant(QStringLiteral("x"), UA_TYPE_STRING);
    EXPECT_EQ(TAnswer(Send(UA_WriteRequest, text).Body).Statuses(), std::vector<std::uint32_t>{UA_BadTypeMismatch});
    // The value is still the one from the first write, so the order of the two writes matters.
    EXPECT_EQ(bound.GetValue(), 4);
}

}  // namespace
}  // namespace norva::ua_test
