/*
 * Holds a tree of named nodes with text attributes and attached objects, and an index from NodeId
 * to node. Child lists and parent pointers change together: inserting a node detaches it from its
 * former parent first, and deleting one runs the destructor, which leaves the index, frees the
 * subtree and then leaves the parent. An attribute bound to a living register is read from that
 * register, otherwise from its stored text.
 */
#include "opcua/ua_xml_node.h"

#include "core/model_services.h"

#include <QRegularExpression>

#include <algorithm>

namespace norva {

bool TUA_NodeMap::Insert(const TUA_NodeId& id, tUA_XML_NODE* node)
{
    // QHash::insert would replace the value under an existing key, so the first node registered
    // keeps the id.
    if (nodes_.contains(id))
        return false;
    nodes_.insert(id, node);
    return true;
}

void TUA_NodeMap::Remove(const TUA_NodeId& id, const tUA_XML_NODE* node)
{
    auto it = nodes_.find(id);
    // The pointer is compared because the id may by now belong to another node, whose entry must
    // survive.
    if (it != nodes_.end() && it.value() == node)
        nodes_.erase(it);
}

TRegisterRef::TRegisterRef(IRegisterValue* reg) : bound_(reg != nullptr)
{
    if (reg)
        ref_ = reg->WeakRef();
}

tUA_XML_NODE::tUA_XML_NODE(const QString& name) : name_(name) {}

void tUA_XML_NODE::Remove()
{
    // This deletes the node itself, so nothing may touch its members afterwards.
    if (parent_)
        parent_->DeleteChildNode(this);
    else
        Clear();
}

tUA_XML_NODE::~tUA_XML_NODE()
{
    // The map is used here, so it must outlive the node unless SetMap has replaced the pointer.
    if (map_)
        map_->Remove(mapId_, this);
    FreeChildren();
    if (parent_)
        parent_->Detach(this);
}

void tUA_XML_NODE::FreeChildren()
{
    // Each child is taken off the list and loses its parent pointer before the delete; otherwise
    // its destructor would call Detach on the list being emptied.
    while (!children_.empty()) {
        tUA_XML_NODE* last = children_.back();
        children_.pop_back();
        last->parent_ = nullptr;
        delete last;
    }
}

void tUA_XML_NODE::Detach(tUA_XML_NODE* child)
{
    auto it = std::find(children_.begin(), children_.end(), child);
    if (it != children_.end())
        children_.erase(it);
}

void tUA_XML_NODE::AddChild(tUA_XML_NODE* node)
{
    InsertChild(ChildCount(), node);
}

tUA_XML_NODE* tUA_XML_NODE::AddChildNamed(const QString& name)
{
    auto* node = new tUA_XML_NODE(name);
    AddChild(node);
    return node;
}

tUA_XML_NODE* tUA_XML_NODE::ChildAt(int index) const
{
    return index >= 0 && index < ChildCount() ? children_[size_t(index)] : nullptr;
}

tUA_XML_NODE* tUA_XML_NODE::FindChild(const QString& name, int index) const
{
    tUA_XML_NODE* child = ChildAt(index);
    return child && child->name_ == name ? child : nullptr;
}

int tUA_XML_NODE::InsertChild(int index, tUA_XML_NODE* node)
{
    if (!node)
        return 0;
    // Detaching comes before the range check because a move within one parent shortens the list:
    // moving A of A, B, C to index 3 leaves two children, so 3 becomes 2 and the order is B, C, A.
    if (node->parent_)
        node->parent_->Detach(node);
    if (index < 0 || index > ChildCount())
        index = ChildCount();
    children_.insert(children_.begin() + index, node);
    node->parent_ = this;
    return index;
}

tUA_XML_NODE* tUA_XML_NODE::InsertChildNamed(int index, const QString& name)
{
    auto* node = new tUA_XML_NODE(name);
    InsertChild(index, node);
    return node;
}

void tUA_XML_NODE::DeleteChild(int index)
{
    // An index out of range gives null, whose delete does nothing; the destructor takes a real
    // child out of the list.
    delete ChildAt(index);
}

void tUA_XML_NODE::DeleteChildNode(tUA_XML_NODE* node)
{
    if (node && node->parent_ == this)
        delete node;
}

void tUA_XML_NODE::DeleteChildrenNamed(const QString& name)
{
    // Runs backwards, since a deletion shifts the later children down by one.
    for (int i = ChildCount() - 1; i >= 0; --i) {
        if (children_[size_t(i)]->name_ == name)
            DeleteChild(i);
    }
}

tUA_XML_NODE* tUA_XML_NODE::FindChildByAttr(const QString& attrName, const QString& text) const
{
    for (tUA_XML_NODE* child : children_) {
        for (const tUA_XML_ATTR& a : child->attrs_) {
            if (a.name == attrName) {
                if (a.text == text)
                    return child;
                break;
            }
        }
    }
    return nullptr;
}

tUA_XML_NODE* tUA_XML_NODE::Root()
{
    tUA_XML_NODE* node = this;
    while (node->parent_)
        node = node->parent_;
    return node;
}

tUA_XML_NODE* tUA_XML_NODE::SetText(const QString& text)
{
    value_ = text;
    return this;
}

QString tUA_XML_NODE::GetAttr(const QString& name)
{
    for (const tUA_XML_ATTR& a : attrs_) {
        if (a.name != name)
            continue;
        // A register that is gone tests false as well, so the last stored text is returned.
        if (!a.reg)
            return a.text;
        try {
            a.reg->Request();
            return QString::number(a.reg->GetValue());
        } catch (...) {
            return QStringLiteral("fault");
        }
    }
    return {};
}

tUA_XML_NODE* tUA_XML_NODE::SetAttr(const QString& name, const QString& text, IRegisterValue* bound)
{
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    for (tUA_XML_ATTR& a : attrs_) {
        if (a.name != name)
            continue;
        a.text = text;
        // The bound argument is ignored for an existing attribute. A text such as 3000000000
        // matches the pattern but does not fit an int, so the register is left alone and only the
        // text changes.
        if (a.reg && decimal.match(text).hasMatch()) {
            bool ok = false;
            const int v = text.toInt(&ok);
            if (ok) {
                try {
                    a.reg->SetValue(v);
                } catch (...) {
                    // A register that fails keeps its value; the text is stored all the same.
                }
            }
        }
        return this;
    }
    attrs_.push_back({name, text, bound});
    return this;
}

tUA_XML_NODE* tUA_XML_NODE::RemoveAttr(const QString& name)
{
    auto it = std::find_if(attrs_.begin(), attrs_.end(), [&](const tUA_XML_ATTR& a) { return a.name == name; });
    if (it != attrs_.end())
        attrs_.erase(it);
    return this;
}

void tUA_XML_NODE::AttrNames(QStringList* names) const
{
    if (!names)
        return;
    names->clear();
    for (const tUA_XML_ATTR& a : attrs_)
        names->append(a.name);
}

void tUA_XML_NODE::ClearAttrs()
{
    attrs_.clear();
}

tUA_XML_NODE* tUA_XML_NODE::AddObject(TUA_ExtensionObject* object)
{
    if (object)
        objects_.emplace_back(object);
    return this;
}

tUA_XML_NODE* tUA_XML_NODE::Clear()
{
    // Attached objects are not freed here; they stay until the node is destroyed.
    FreeChildren();
    attrs_.clear();
    value_.clear();
    return this;
}

void tUA_XML_NODE::SetMap(TUA_NodeMap* map, const TUA_NodeId& id)
{
    map_ = map;
    mapId_ = id;
}

}  // namespace norva
