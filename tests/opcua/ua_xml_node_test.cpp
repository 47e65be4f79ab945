/*
 * Exercises the node tree behind the UA address space: attributes that can be bound to a register,
 * children reached by index or name, and the links that must be undone when something is freed. A
 * node that is freed takes its children along, leaves its parent and removes its id from the node
 * map. Bindings and owner handles notice when their target has gone, so registers, nodes and
 * owners can disappear in different orders. Some checks rely on an address sanitizer to notice a
 * use after free or a leak.
 */
#include "opcua/ua_xml_node.h"

#include "core/model_services.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace norva {
namespace {

// A register that counts the reads it is asked for and can be made to fail.
class TFakeRegister : public IRegisterValue {
public:
    void Request() override
    {
        // Counted before the throw, so a failed read still shows up as a request.
        ++requests;
        if (failing)
            throw std::runtime_error("owner gone");
    }
    std::int32_t GetValue() const override { return value; }
    void SetValue(std::int32_t v) override { value = v; }

    std::int32_t value = 0;
    int requests = 0;
    bool failing = false;
};

TEST(UaXmlNode, BoundAttributeReadsAndWritesTheRegister)
{
    TFakeRegister r;
    tUA_XML_NODE node(QStringLiteral("60012"));
    node.SetAttr(QStringLiteral("Value"), QStringLiteral("5"), &r);
    r.value = 5;
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "5");
    // Binding and one read together make a single request.
    EXPECT_EQ(r.requests, 1);

    // A later set without a register keeps the binding and sets the value.
    node.SetAttr(QStringLiteral("Value"), QStringLiteral("7"));
    EXPECT_EQ(r.value, 7);
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "7");

    // Texts that are not decimal integers leave the register alone.
    for (const char* text : {"abc", "$10", "0x10", "99999999999", ""}) {
        node.SetAttr(QStringLiteral("Value"), QString::fromUtf8(text));
        // 99999999999 is decimal but does not fit into 32 bits, so it is refused like the other
        // texts instead of being cut down.
        EXPECT_EQ(r.value, 7) << text;
    }
    node.SetAttr(QStringLiteral("Value"), QStringLiteral("-12"));
    EXPECT_EQ(r.value, -12);

    r.failing = true;
    // GetAttr catches the register's exception and answers with this text, although the register
    // still holds -12.
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "fault");
}

TEST(UaXmlNode, AttributesByExactName)
{
    tUA_XML_NODE node;
    // SetAttr returns the node, which allows chaining, and the attributes keep the order in which
    // they were added.
    node.SetAttr(QStringLiteral("Value"), QStringLiteral("1"))->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    EXPECT_EQ(node.GetAttr(QStringLiteral("value")), "");
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "1");
    QStringList names;
    node.AttrNames(&names);
    EXPECT_EQ(names, (QStringList{"Value", "DataType"}));
    node.RemoveAttr(QStringLiteral("Value"));
    // The list passed in still holds both names, so this also shows that it is replaced rather
    // than added to.
    node.AttrNames(&names);
    EXPECT_EQ(names, QStringList{"DataType"});
    node.ClearAttrs();
    EXPECT_TRUE(node.Attrs().empty());
}

TEST(UaXmlNode, ChildrenByIndexAndName)
{
    tUA_XML_NODE root(QStringLiteral("root"));
    root.AddChildNamed(QStringLiteral("a"));
    root.AddChildNamed(QStringLiteral("b"));
    tUA_XML_NODE* select = root.AddChildNamed(QStringLiteral("select"));
    // Index and name must both match. Index 1 holds "b", so asking for "select" there gives null
    // instead of searching on.
    EXPECT_EQ(root.FindChild(QStringLiteral("select"), 2), select);
    EXPECT_EQ(root.FindChild(QStringLiteral("select"), 1), nullptr);
    EXPECT_EQ(root.ChildAt(3), nullptr);
    EXPECT_EQ(root.ChildAt(-1), nullptr);
    EXPECT_EQ(select->Root(), &root);

    // Deleting moves the later children down by one, and an index out of range is ignored.
    root.DeleteChild(0);
    ASSERT_EQ(root.ChildCount(), 2);
    EXPECT_EQ(root.ChildAt(0)->Name(), "b");
    EXPECT_EQ(root.ChildAt(1), select);
    root.DeleteChild(7);
    EXPECT_EQ(root.ChildCount(), 2);

    // An index past the end appends, and the index really used comes back. With the next insert
    // the order is first, b, select, b, so removing both "b" leaves two.
    EXPECT_EQ(root.InsertChild(99, new tUA_XML_NODE(QStringLiteral("b"))), 2);
    root.InsertChildNamed(0, QStringLiteral("first"));
    EXPECT_EQ(root.ChildAt(0)->Name(), "first");
    root.DeleteChildrenNamed(QStringLiteral("b"));
    EXPECT_EQ(root.ChildCount(), 2);
    select->SetAttr(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(root.FindChildByAttr(QStringLiteral("k"), QStringLiteral("v")), select);
    EXPECT_EQ(root.FindChildByAttr(QStringLiteral("k"), QStringLiteral("w")), nullptr);

    // Freeing a child directly takes it out of its parent.
    delete select;
    EXPECT_EQ(root.ChildCount(), 1);
}

TEST(UaXmlNode, FreeingUnregistersTheNodeAndItsDescendants)
{
    // Declared before root, so it outlives the nodes that root frees, which need it to unregister.
    TUA_NodeMap map;
    auto* parent = new tUA_XML_NODE(QStringLiteral("60012"));
    tUA_XML_NODE* child = parent->AddChildNamed(QStringLiteral("60013"));
    const TUA_NodeId p = TUA_NodeId::CreateNumeric(60012), c = TUA_NodeId::CreateNumeric(60013);
    map.Insert(p, parent);
    // Insert makes the id findable, and SetMap tells the node which map and id to clear when it is
    // freed; a node needs both.
    parent->SetMap(&map, p);
    map.Insert(c, child);
    child->SetMap(&map, c);
    tUA_XML_NODE root(QStringLiteral("root"));
    root.AddChild(parent);
    // An id already taken keeps its first node, so the count stays at 2.
    EXPECT_FALSE(map.Insert(p, child));
    EXPECT_EQ(map.Count(), 2);

    // Three links have to go at once: the parent's map entry, the child's, and the parent's place
    // in root.
    delete parent;
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(root.ChildCount(), 0);
}

TEST(UaXmlNode, ABindingOutlivedByItsNodeNeitherReadsNorWritesTheFreedRegister)
{
    tUA_XML_NODE node(QStringLiteral("60012"));
    {
        TFakeRegister r;
        r.value = 5;
        node.SetAttr(QStringLiteral("Value"), QStringLiteral("5"), &r);
        EXPECT_FALSE(node.Attrs()[0].reg.Gone());
    }
    // Looked at after the register's scope has closed. Get gives null, and the attribute falls
    // back on its last text.
    const TRegisterRef& ref = node.Attrs()[0].reg;
    EXPECT_TRUE(ref.Gone());
    EXPECT_EQ(ref.Get(), nullptr);
    // ASan: neither touches the freed register.
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "5");
    node.SetAttr(QStringLiteral("Value"), QStringLiteral("9"));
    EXPECT_EQ(node.GetAttr(QStringLiteral("Value")), "9");
    EXPECT_FALSE(tUA_XML_ATTR().reg.Gone());  // never bound is not gone
}

// A panel object that made a node for itself.
struct TNodeOwner {
    // Deletes the node it holds when it is destroyed, unless the node went first.
    TOwnedUaNode node;
};

TEST(UaXmlNode, AnObjectThatGoesTakesItsNodeOutOfTheAddressSpace)
{
    TUA_NodeMap map;
    tUA_XML_NODE root(QStringLiteral("root"));
    const auto add = [&map](tUA_XML_NODE* parent, std::uint32_t id) {
        tUA_XML_NODE* n = parent->AddChildNamed(QString::number(id));
        map.Insert(TUA_NodeId::CreateNumeric(id), n);
        n->SetMap(&map, TUA_NodeId::CreateNumeric(id));
        return n;
    };
    tUA_XML_NODE* folder = add(&root, 60000);
    auto owner = std::make_unique<TNodeOwner>();
    tUA_XML_NODE* own = add(folder, 60001);
    owner->node.Set(own);
    add(own, 60002);
    EXPECT_EQ(owner->node.Get(), own);
    // Three ids are registered by now. Deleting 60001 takes 60002 along and leaves only the
    // folder's.
    owner.reset();
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(folder->ChildCount(), 0);

    // The address space emptied first: the object going later touches nothing.
    owner = std::make_unique<TNodeOwner>();
    owner->node.Set(add(folder, 60003));
    // This frees the folder too, so that pointer must not be used from here on. The owner's handle
    // turns null, which prevents a second delete below.
    root.Clear();
    EXPECT_EQ(owner->node.Get(), nullptr);
    owner.reset();
    EXPECT_EQ(map.Count(), 0);
}

TEST(UaXmlNode, ClearKeepsNameAndMapAndOwnsAttachedObjects)
{
    tUA_XML_NODE node(QStringLiteral("84"));
    node.SetText(QStringLiteral("x"))->SetAttr(QStringLiteral("a"), QStringLiteral("1"));
    node.AddChildNamed(QStringLiteral("85"));
    // release() hands the object to the node, which owns it from now on; Clear leaves it in place.
    node.AddObject(TUA_ExtensionObject::Create(QStringLiteral("298\\1\\A\\6\\0\\-1\\0\\d")).release());
    node.Clear();
    EXPECT_EQ(node.Name(), "84");
    EXPECT_EQ(node.GetText(), "");
    EXPECT_EQ(node.ChildCount(), 0);
    EXPECT_TRUE(node.Attrs().empty());
    EXPECT_EQ(node.Objects().size(), 1u);  // freed with the node, as ASan checks
}

}  // namespace
}  // namespace norva
