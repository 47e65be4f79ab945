#pragma once

#include "core/integration_services.h"
#include "opcua/ua_node_id.h"
#include "opcua/ua_types.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace norva {

class tUA_XML_NODE;

// The endpoint's index of the address space: NodeId -> node. It owns nothing;
// a node that is freed takes itself out.
class TUA_NodeMap {
public:
    tUA_XML_NODE* Find(const TUA_NodeId& id) const { return nodes_.value(id, nullptr); }
    // False, and nothing stored, when the id is already taken.
    bool Insert(const TUA_NodeId& id, tUA_XML_NODE* node);
    // Removes the entry only while it still points at that node.
    void Remove(const TUA_NodeId& id, const tUA_XML_NODE* node);
    void Clear() { nodes_.clear(); }
    qsizetype Count() const { return nodes_.size(); }

private:
    QHash<TUA_NodeId, tUA_XML_NODE*> nodes_;
};

// A node's hold on a panel register: the register may be freed (a loop
// re-initialised, a device replaced) while the node still exists, and then
// reads null.
class TRegisterRef {
public:
    TRegisterRef() = default;
    TRegisterRef(IRegisterValue* reg);  // NOLINT: plain assignment from a pointer

    IRegisterValue* Get() const { return ref_.lock().get(); }
    IRegisterValue* operator->() const { return Get(); }
    explicit operator bool() const { return !ref_.expired(); }
    // Bound once, and that register is gone.
    bool Gone() const { return bound_ && ref_.expired(); }

private:
    std::weak_ptr<IRegisterValue> ref_;
    bool bound_ = false;
};

// A named text attribute of a node, optionally bound to a panel register.
struct tUA_XML_ATTR {
    QString name;
    QString text;
    TRegisterRef reg;
};

// A node of the OPC UA address space, also used as a scratch tree by the
// services. A node owns its children, attributes and attached objects; freeing
// it frees them, takes it out of its parent and out of the node map, and its
// descendants out of the map with it.
class tUA_XML_NODE : public IUA_XML_NODE {
public:
    explicit tUA_XML_NODE(const QString& name = QString());
    ~tUA_XML_NODE() override;
    tUA_XML_NODE(const tUA_XML_NODE&) = delete;
    tUA_XML_NODE& operator=(const tUA_XML_NODE&) = delete;

    const QString& Name() const { return name_; }
    tUA_XML_NODE* Parent() const { return parent_; }

    // Takes ownership; the node leaves any former parent first.
    void AddChild(tUA_XML_NODE* node);
    tUA_XML_NODE* AddChildNamed(const QString& name);
    tUA_XML_NODE* ChildAt(int index) const;
    int ChildCount() const { return int(children_.size()); }
    // The child at that index when its name is `name`.
    tUA_XML_NODE* FindChild(const QString& name, int index) const;
    int InsertChild(int index, tUA_XML_NODE* node);
    tUA_XML_NODE* InsertChildNamed(int index, const QString& name);
    void DeleteChild(int index);
    void DeleteChildNode(tUA_XML_NODE* node);
    void DeleteChildrenNamed(const QString& name);
    tUA_XML_NODE* FindChildByAttr(const QString& attrName, const QString& text) const;
    tUA_XML_NODE* Root();

    const QString& GetText() const { return value_; }
    tUA_XML_NODE* SetText(const QString& text);

    // A bound attribute reads its register (asking the hardware first); "fault"
    // when that fails. A missing attribute reads empty.
    QString GetAttr(const QString& name) override;
    // An existing attribute keeps its binding; a decimal text also sets the
    // bound register's value.
    tUA_XML_NODE* SetAttr(const QString& name, const QString& text, IRegisterValue* bound = nullptr) override;
    tUA_XML_NODE* RemoveAttr(const QString& name);
    void AttrNames(QStringList* names) const;
    void ClearAttrs();
    const std::vector<tUA_XML_ATTR>& Attrs() const { return attrs_; }

    // Takes ownership of the object.
    tUA_XML_NODE* AddObject(TUA_ExtensionObject* object) override;
    // A node with a parent is freed by it; one without (a root) is only emptied.
    void Remove() override;
    const std::vector<std::unique_ptr<TUA_ExtensionObject>>& Objects() const { return objects_; }

    // Frees children and attributes and empties the value; name, parent and map stay.
    tUA_XML_NODE* Clear();

    // Records the map in which the node is registered under `id`.
    void SetMap(TUA_NodeMap* map, const TUA_NodeId& id);
    TUA_NodeMap* Map() const { return map_; }

private:
    void Detach(tUA_XML_NODE* child);
    void FreeChildren();

    QString name_;
    QString value_;
    tUA_XML_NODE* parent_ = nullptr;
    TUA_NodeMap* map_ = nullptr;
    TUA_NodeId mapId_;
    std::vector<tUA_XML_NODE*> children_;  // owned
    std::vector<tUA_XML_ATTR> attrs_;
    std::vector<std::unique_ptr<TUA_ExtensionObject>> objects_;
};

}  // namespace norva
